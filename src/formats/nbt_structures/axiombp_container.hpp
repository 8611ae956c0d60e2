#pragma once
// The blueprint container of the Java-edition building mod: a big-endian
// magic, then three length-prefixed parts (NBT metadata, a thumbnail image and
// the gzip-compressed NBT block data), and the inflation of the block data.
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace korvel {

inline constexpr std::uint32_t kAxiomBpMagic = 0x0AE5BB36;
// The inflated block data may reach 2 GiB exactly.
inline constexpr std::uint64_t kAxiomBpMaxInflated = std::uint64_t{1} << 31;

// Exactly n bytes; a short read fails with the label and the file offset where the data ran out.
std::vector<std::uint8_t> read_bytes_exact(std::istream& in, std::uint64_t count, const std::string& label);
std::uint32_t read_u32_be(std::istream& in);
// Reads a part's length, checks it against the file and seeks past the part.
void skip_sized_part(std::istream& in, std::uint64_t file_size, const std::string& label);
// Checks the magic, skips metadata and thumbnail, and returns the compressed block data.
std::vector<std::uint8_t> read_axiombp_block_data(std::istream& in, std::uint64_t file_size);
// Inflates the first gzip member of the bytes; whatever follows it is ignored.
// Output past 2 GiB or past `budget` bytes fails before it is stored.
std::vector<std::uint8_t> inflate_gzip_bytes(std::span<const std::uint8_t> compressed, std::uint64_t budget);

}  // namespace korvel
