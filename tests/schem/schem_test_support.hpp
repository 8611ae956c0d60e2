#pragma once
// Builders of small Schem and Schematic documents and a hand-made registry,
// so each test shows the bytes that matter to it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/runtime_registry.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "support/nbt_bytes.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_test {

using testkit::gzip_bytes;
using testkit::NbtBytes;
using testkit::write_gzip_file;

// LEB128 varints of the indices.
std::vector<std::uint8_t> varints(const std::vector<std::uint32_t>& values);

// A Schem document body: sizes, palette (text -> index), block data, in the
// given layout (v2 nests Palette and Data in Blocks); `blocks_tags` are named
// tags written first in Blocks.
struct SchemDoc {
    std::int32_t width = 1, height = 1, length = 1;
    std::vector<std::pair<std::string, std::int32_t>> palette;
    std::vector<std::uint8_t> block_data;
    bool nested = false;
    std::string blocks_tags;
};
std::string schem_document(const SchemDoc& doc);

// A read of a Schematic file within `budget`, on a structure of its own: one
// read again keeps its lists' storage.
struct SchematicRead {
    std::unique_ptr<SchematicStructure> structure;
    Result<void> outcome;
};
SchematicRead read_schematic_within(RuntimeRegistry& registry, const std::filesystem::path& file, std::uint64_t budget);

// Air 0, stone 5, dirt 6, glass 7; Schematic pairs (1,0) stone, (3,0) dirt, (20,0) glass.
std::unique_ptr<RuntimeRegistry> make_small_registry();
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7;

// A Schematic reader over the small registry; `read` writes the document as a
// gzip file first.
class SchematicFileTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
    SchematicStructure structure{*registry};

    Result<void> read(const std::string& raw) {
        write_gzip_file(dir / "t.schematic", raw);
        return structure.read(dir / "t.schematic");
    }
};

}  // namespace korvel::schem_test
