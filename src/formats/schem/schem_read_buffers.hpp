#pragma once
// Buffer sizes of a Schem read, chosen by the data behind them: large buffers
// pay off on large files, while small data gains nothing from them and every
// read would still pay for large allocations.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace korvel::schem {

inline constexpr std::size_t kLargeReadBufferBytes = std::size_t{1} << 20;
inline constexpr std::size_t kSmallReadBufferBytes = std::size_t{1} << 12;

// The data's size rounded up to a power of two, from 4 KiB to 1 MiB.
inline std::size_t read_buffer_bytes(std::uintmax_t data_bytes) {
    const auto bounded = std::clamp<std::uintmax_t>(data_bytes, kSmallReadBufferBytes, kLargeReadBufferBytes);
    return std::bit_ceil(static_cast<std::size_t>(bounded));
}

// For a file; the large size when its size cannot be told.
inline std::size_t file_read_buffer_bytes(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(file, error);
    return read_buffer_bytes(error ? kLargeReadBufferBytes : bytes);
}

}  // namespace korvel::schem
