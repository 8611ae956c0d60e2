#include "world_storage/block_entity_nbt.hpp"

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "nbt/io/stream_writer.hpp"
#include "nbt/tag.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

// Counts the bytes written through it and keeps none.
class ByteCounter final : public std::streambuf {
public:
    std::uint64_t count() const { return count_; }

protected:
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

void write_le_tag(const nbt::tag& tag, std::streambuf& target) {
    std::ostream stream(&target);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
}

}  // namespace

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag) {
    std::ostringstream stream(std::ios::binary);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
    const std::string bytes = std::move(stream).str();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag, nbt::TreeAllowance& allowance) {
    ByteCounter counter;
    write_le_tag(tag, counter);
    allowance.take(nbt::allocation_bytes(counter.count()));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(counter.count());
    ByteAppender appender(bytes);
    write_le_tag(tag, appender);
    return bytes;
}

}  // namespace korvel
