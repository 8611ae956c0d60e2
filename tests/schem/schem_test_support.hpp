#pragma once
// Builders of small Schem and Schematic documents and a hand-made registry,
// so each test shows the bytes that matter to it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"

namespace korvel::schem_test {

// Big-endian NBT bytes written tag by tag.
class NbtBytes {
public:
    NbtBytes& tag(std::uint8_t type, const std::string& name);
    NbtBytes& u8(std::uint8_t v);
    NbtBytes& i16(std::int16_t v);
    NbtBytes& i32(std::int32_t v);
    NbtBytes& i64(std::int64_t v);
    NbtBytes& text(const std::string& v);
    NbtBytes& raw(const std::vector<std::uint8_t>& bytes);
    NbtBytes& end() { return u8(0); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

std::string gzip_bytes(const std::string& raw);
void write_gzip_file(const std::filesystem::path& file, const std::string& raw);

// LEB128 varints of the indices.
std::vector<std::uint8_t> varints(const std::vector<std::uint32_t>& values);

// A Schem document body: sizes, palette (text -> index), block data, in the
// given layout (v2 nests Palette and Data in Blocks).
struct SchemDoc {
    std::int32_t width = 1, height = 1, length = 1;
    std::vector<std::pair<std::string, std::int32_t>> palette;
    std::vector<std::uint8_t> block_data;
    bool nested = false;
};
std::string schem_document(const SchemDoc& doc);

// Air 0, stone 5, dirt 6, glass 7; Schematic pairs (1,0) stone, (3,0) dirt, (20,0) glass.
std::unique_ptr<RuntimeRegistry> make_small_registry();
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7;

}  // namespace korvel::schem_test
