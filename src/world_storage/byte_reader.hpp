#pragma once
// A bounded little-endian cursor over bytes owned by someone else. Every read
// checks the remaining length first and throws std::runtime_error on a short
// buffer; only then does the position advance.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Delvane::detail {

class ByteReader {
public:
    ByteReader(const std::uint8_t* bytes, std::uint64_t length) : data(bytes), size(length) {}
    explicit ByteReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::uint64_t readU64();
    std::vector<std::uint8_t> readBytes(std::uint64_t count);
    void skip(std::uint64_t count);

    std::uint64_t remaining() const { return position <= size ? size - position : 0; }
    // The bytes from `from` up to the current position.
    std::span<const std::uint8_t> consumedSince(std::uint64_t from) const {
        return {data + from, static_cast<std::size_t>(position - from)};
    }

    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position = 0;

private:
    bool has(std::uint64_t count) const { return position <= size && size - position >= count; }
};

}  // namespace Delvane::detail
