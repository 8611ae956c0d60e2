#pragma once
// CRC-32C (Castagnoli), the checksum of LevelDB's log records and table
// blocks, as LevelDB extends it: `crc` is the checksum of the bytes before.
#include <cstddef>
#include <cstdint>

namespace Delvane::crc32c {

// By the processor's CRC instruction where it has one, else by tables.
std::uint32_t extend(std::uint32_t crc, const void* data, std::size_t size);

// The two ways, apart, so that each can be checked against the other.
std::uint32_t extendByTables(std::uint32_t crc, const void* data, std::size_t size);
bool instructionAvailable();
// Only where instructionAvailable().
std::uint32_t extendByInstruction(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace Delvane::crc32c
