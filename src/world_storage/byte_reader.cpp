/*
 * Holds the cursor's longer reads and the throwing helpers that its inline reads call.
 */
#include "world_storage/byte_reader.hpp"

#include <stdexcept>

namespace Delvane::detail {

void ByteReader::throwEndOfBuffer() { throw std::runtime_error("unexpected end of buffer"); }

void ByteReader::throwSkipOutOfRange() { throw std::runtime_error("skip out of range"); }

std::uint64_t ByteReader::readU64() {
    if (!has(8)) throwEndOfBuffer();
    std::uint64_t value = 0;
    // Starts at the highest byte, so the first byte in the buffer ends up lowest: 01 02 followed
    // by six zeros gives 513.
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

}  // namespace Delvane::detail
