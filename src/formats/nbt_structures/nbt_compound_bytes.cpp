/*
 * Wraps the caller's bytes in a read-only stream buffer, so the NBT stream reader works on them in
 * place; only the parsed tree is allocated.
 */
#include "formats/nbt_structures/nbt_compound_bytes.hpp"

#include <istream>
#include <streambuf>
#include <utility>

#include "nbt/io/stream_reader.hpp"

namespace korvel {
namespace {

// Reads straight from the caller's bytes; inflated documents may be large.
class ByteViewBuffer final : public std::streambuf {
public:
    explicit ByteViewBuffer(std::span<const std::uint8_t> bytes) {
        // setg wants mutable pointers, but nothing here writes through them. The bytes must
        // outlive the buffer.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};

}  // namespace

nbt::tag_compound parse_nbt_compound_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_tree_bytes) {
    ByteViewBuffer buffer(bytes);
    std::istream in(&buffer);
    auto root = nbt::io::stream_reader(in, endian::big, max_tree_bytes).read_compound();
    return std::move(*root.second);
}

}  // namespace korvel
