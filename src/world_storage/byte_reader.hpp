#pragma once
// A bounded little-endian cursor over bytes owned by someone else. Every read
// checks the remaining length first and throws std::runtime_error on a short
// buffer; only then does the position advance.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nbt/endian_str.hpp"

namespace Delvane::detail {

class ByteReader {
public:
    ByteReader(const std::uint8_t* bytes, std::uint64_t length) : data(bytes), size(length) {}
    explicit ByteReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

    // The short reads are inline: palette entries are walked byte by byte.
    std::uint8_t readU8() {
        if (!has(1)) throwEndOfBuffer();
        return data[position++];
    }
    std::uint16_t readU16() {
        if (!has(2)) throwEndOfBuffer();
        const std::uint8_t* p = data + position;
        position += 2;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t readU32() {
        if (!has(4)) throwEndOfBuffer();
        const std::uint8_t* p = data + position;
        position += 4;
        return endian::load<std::uint32_t>(p, endian::little);
    }
    std::uint64_t readU64();
    std::vector<std::uint8_t> readBytes(std::uint64_t count);
    void skip(std::uint64_t count) {
        if (!has(count)) throwSkipOutOfRange();
        position += count;
    }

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
    [[noreturn]] static void throwEndOfBuffer();
    [[noreturn]] static void throwSkipOutOfRange();
};

}  // namespace Delvane::detail
