#include "world_storage/byte_reader.hpp"

#include <stdexcept>

namespace Delvane::detail {

namespace {

[[noreturn]] void throwEndOfBuffer() { throw std::runtime_error("unexpected end of buffer"); }

}  // namespace

std::uint8_t ByteReader::readU8() {
    if (!has(1)) throwEndOfBuffer();
    return data[position++];
}

std::uint16_t ByteReader::readU16() {
    if (!has(2)) throwEndOfBuffer();
    const std::uint8_t* p = data + position;
    position += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ByteReader::readU32() {
    if (!has(4)) throwEndOfBuffer();
    const std::uint8_t* p = data + position;
    position += 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ByteReader::readU64() {
    if (!has(8)) throwEndOfBuffer();
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | data[position + static_cast<std::uint64_t>(i)];
    position += 8;
    return value;
}

std::vector<std::uint8_t> ByteReader::readBytes(std::uint64_t count) {
    if (!has(count)) throw std::runtime_error("bytes out of range");
    const std::uint8_t* first = data + position;
    position += count;
    return std::vector<std::uint8_t>(first, first + count);
}

void ByteReader::skip(std::uint64_t count) {
    if (!has(count)) throw std::runtime_error("skip out of range");
    position += count;
}

}  // namespace Delvane::detail
