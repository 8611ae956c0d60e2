#pragma once
// Streaming extraction of single-volume ZIP archives (.mcworld, .zip) without
// ZIP64: stored and raw-DEFLATE entries, checked against the central directory,
// their CRC-32 and declared sizes, and never written outside the destination.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/options.hpp"
#include "platform/result.hpp"
#include "world/zip_records.hpp"

namespace korvel {

// Unpacks every entry below the destination folder, which is created when
// missing. A non-zero limit bounds the sum of the declared uncompressed sizes.
// Files extracted before a failure stay; the one being written is removed.
// The progress, when set, counts the entries. A folder entry is one whose
// name ends in a slash and whose data is empty (size 0, CRC-32 0), whatever
// its method. Of entries unpacked to one path the last one stays, as other
// ZIP tools do; the earlier ones are listed in `shadowed`, when given (those of
// one path in archive order).
Result<void> extract_zip_archive(const std::filesystem::path& archive_path,
                                 const std::filesystem::path& destination,
                                 std::uint64_t temporary_file_limit_bytes, const StageProgress& progress = {},
                                 std::vector<zip::EntryBytes>* shadowed = nullptr);

// The uncompressed size the central directory declares for each entry name.
Result<std::map<std::string, std::uint32_t>> list_zip_entry_sizes(const std::filesystem::path& archive_path);

// False for names that could leave the destination: empty, holding a zero
// byte, starting with a slash or backslash, a drive letter, or a ".." part.
bool is_safe_zip_entry_path(std::string_view name);

// Copies a stored entry's data, checking its length and CRC-32. A failed
// write names what with_write_failure tells of the output (for a file
// stream, the file and the system's reason).
Result<void> extract_stored_entry(std::istream& input, std::ostream& output, std::uint32_t compressed_size,
                                  std::uint32_t uncompressed_size, std::uint32_t crc32,
                                  const std::string& entry_name, std::span<unsigned char> input_buffer);

// Inflates a raw-DEFLATE entry's data, never producing more than the declared
// uncompressed size, and checks the compressed length, total and CRC-32.
// Failed writes are named as by extract_stored_entry.
Result<void> inflate_entry(std::istream& input, std::ostream& output, std::uint32_t compressed_size,
                           std::uint32_t uncompressed_size, std::uint32_t crc32, const std::string& entry_name,
                           std::span<unsigned char> input_buffer, std::span<unsigned char> output_buffer);

// Reads the 12- or 16-byte data descriptor that follows an entry's data and
// compares it with the central directory's values; it must end by end_limit.
Result<void> check_data_descriptor(std::istream& input, std::uint64_t end_limit, std::uint32_t crc32,
                                   std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                                   const std::string& entry_name);

// Reads exactly n bytes; true when n is 0 or all n bytes arrived.
bool read_exact(std::istream& input, unsigned char* buffer, std::size_t n);

}  // namespace korvel
