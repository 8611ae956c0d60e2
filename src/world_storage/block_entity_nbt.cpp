/*
 * Converts between NBT trees and little-endian bytes by putting small stream buffers under the NBT
 * library's reader and writer. Writing takes two passes through one helper: the first counts the
 * bytes, the second appends them to a vector already given the room. The tree must not change
 * between the passes, or the count no longer fits. Reading runs directly over the caller's bytes.
 */
#include "world_storage/block_entity_nbt.hpp"

#include <algorithm>
#include <exception>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tag.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

// Counts the bytes written through it and keeps none.
class ByteCounter final : public std::streambuf {
public:
    std::uint64_t count() const { return count_; }

protected:
    // Returning eof would tell the stream that the write failed, so not_eof turns even an eof
    // argument into a success value.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count_ += static_cast<std::uint64_t>(n);
        return n;
    }

private:
    std::uint64_t count_ = 0;
};

// Appends the bytes written through it to a vector.
class ByteAppender final : public std::streambuf {
public:
    explicit ByteAppender(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) bytes_.push_back(static_cast<std::uint8_t>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes_.insert(bytes_.end(), reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + n);
        return n;
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

// Measuring and writing both come through here, so the same type byte, empty name and payload are
// produced each time.
void write_le_tag(const nbt::tag& tag, std::streambuf& target) {
    std::ostream stream(&target);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
}

}  // namespace

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag) {
    std::vector<std::uint8_t> bytes;
    append_le_bytes(tag, le_byte_count(tag), bytes);
    return bytes;
}

std::unique_ptr<nbt::tag_compound> le_bytes_to_compound(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t max_tree_bytes) {
    ByteSpanInput buffer(bytes);
    std::istream input(&buffer);
    // Only the tree is kept from the returned pair; the root name is dropped.
    return nbt::io::stream_reader(input, endian::little, max_tree_bytes).read_compound().second;
}

// Any standard exception becomes null, so the caller cannot tell short bytes from a tree past its
// bound.
std::unique_ptr<nbt::tag_compound> readable_le_compound(const std::vector<std::uint8_t>& bytes) {
    try {
        return le_bytes_to_compound(bytes);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag, nbt::TreeAllowance& allowance) {
    const std::uint64_t count = le_byte_count(tag);
    // Taken before the vector exists, so a refusal leaves nothing allocated for the bytes.
    allowance.take(nbt::allocation_bytes(count));
    std::vector<std::uint8_t> bytes;
    append_le_bytes(tag, count, bytes);
    return bytes;
}

std::uint64_t le_byte_count(const nbt::tag& tag) {
    ByteCounter counter;
    write_le_tag(tag, counter);
    return counter.count();
}

void append_le_bytes(const nbt::tag& tag, std::uint64_t count, std::vector<std::uint8_t>& bytes) {
    const std::size_t needed = bytes.size() + static_cast<std::size_t>(count);
    // Room for exactly what a lone tag needs; doubling keeps many small ones cheap.
    if (needed > bytes.capacity()) bytes.reserve(std::max(needed, 2 * bytes.capacity()));
    ByteAppender appender(bytes);
    write_le_tag(tag, appender);
}

}  // namespace korvel
