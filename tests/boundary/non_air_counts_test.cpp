// The non-air count a host reads, whatever the source: one block with water
// beside it is one block in a Schem, an MCStructure and a world; a lazy open
// counts what a full one does; and a structure with no block is refused by
// the command formats rather than written as a file they cannot read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/nbt_bytes.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kShort = 2, kInt = 3, kByteArray = 7, kCompound = 10;
constexpr std::uint32_t kLazyOpenIsCheap = 1u << 4;

// A Sponge file of one row along x, block i of `row` in cell i; version 1
// has no DataVersion.
void write_sponge_row(const fs::path& file, int version, const std::vector<std::string>& row) {
    testkit::NbtBytes nbt;
    nbt.tag(kCompound, "Schematic").tag(kInt, "Version").i32(version);
    if (version > 1) nbt.tag(kInt, "DataVersion").i32(3465);
    nbt.tag(kShort, "Width").i16(static_cast<std::int16_t>(row.size())).tag(kShort, "Height").i16(1);
    nbt.tag(kShort, "Length").i16(1);
    std::vector<std::string> palette;
    std::vector<std::uint8_t> indices;
    for (const std::string& block : row) {
        std::size_t index = 0;
        while (index < palette.size() && palette[index] != block) ++index;
        if (index == palette.size()) palette.push_back(block);
        indices.push_back(static_cast<std::uint8_t>(index));
    }
    nbt.tag(kInt, "PaletteMax").i32(static_cast<std::int32_t>(palette.size()));
    nbt.tag(kCompound, "Palette");
    for (std::size_t i = 0; i < palette.size(); ++i) nbt.tag(kInt, palette[i]).i32(static_cast<std::int32_t>(i));
    nbt.end();
    nbt.tag(kByteArray, "BlockData").i32(static_cast<std::int32_t>(indices.size())).raw(indices);
    nbt.end();
    testkit::write_gzip_file(file, nbt.bytes());
}

// Five blocks, three of them standing in water, and a cell of air.
const std::vector<std::string> kWetRow = {
    "minecraft:stone",
    "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=true]",
    "minecraft:glass",
    "minecraft:oak_fence[east=false,north=false,south=false,waterlogged=true,west=false]",
    "minecraft:air",
    "minecraft:oak_slab[type=bottom,waterlogged=true]",
};
constexpr std::uint64_t kWetRowBlocks = 5;

class NonAirCounts : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    }

    // The count kr_reader_info reports after an open, lazy or full.
    std::uint64_t count_of(const fs::path& file, int lazy) {
        kr_reader* reader = kr_reader_open_ex(context, file.string().c_str(), lazy, 0);
        EXPECT_NE(reader, nullptr) << kr_last_error(context);
        if (reader == nullptr) return UINT64_MAX;
        kr_structure_info info{};
        EXPECT_EQ(kr_reader_info(reader, &info), 1) << kr_last_error(context);
        kr_reader_close(reader);
        return info.non_air_blocks;
    }

    fs::path converted(const fs::path& input, const char* target, const std::string& name) {
        const fs::path output = dir / name;
        EXPECT_EQ(kr_convert(context, input.string().c_str(), target, output.string().c_str(), 0), 1)
            << kr_last_error(context);
        return output;
    }

    // A new world folder holding only the input's blocks.
    fs::path placed(const fs::path& input, const std::string& name) {
        const fs::path world = dir / name;
        EXPECT_EQ(kr_to_world(context, input.string().c_str(), world.string().c_str(), 0, 0, 0), 1)
            << kr_last_error(context);
        return world;
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
};

TEST_F(NonAirCounts, ABlockInWaterIsOneBlockInEverySource) {
    const fs::path schem = dir / "wet.schem";
    write_sponge_row(schem, 2, kWetRow);
    const fs::path game_export = testkit::fixtures_dir() / "mcstructure" / "waterlogged.mcstructure";
    KORVEL_REQUIRE_FIXTURE(game_export);
    // The game's export: birch stairs with water in the second layer.
    const std::uint64_t exported = count_of(game_export, 0);
    EXPECT_GT(exported, 0u);
    const fs::path mcstructure = converted(schem, "MCStructure", "wet.mcstructure");
    const struct {
        const char* source;
        fs::path file;
        std::uint64_t blocks;
    } cases[] = {
        {"the Schem", schem, kWetRowBlocks},
        {"its MCStructure", mcstructure, kWetRowBlocks},
        {"a world the Schem was placed into", placed(schem, "from_schem"), kWetRowBlocks},
        {"a world its MCStructure was placed into", placed(mcstructure, "from_mcstructure"), kWetRowBlocks},
        {"a world the game's export was placed into", placed(game_export, "from_export"), exported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(count_of(c.file, 0), c.blocks);
    }
}

TEST_F(NonAirCounts, ALazyOpenCountsWhatAFullOneDoes) {
    const fs::path schem_v1 = dir / "wet_v1.schem";
    write_sponge_row(schem_v1, 1, kWetRow);
    const fs::path schem_v2 = dir / "wet_v2.schem";
    write_sponge_row(schem_v2, 2, kWetRow);
    const std::string make_constructions =
        "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
        (testkit::source_dir() / "tests" / "construction" / "make_constructions.js").string() + "' '" +
        dir.path().string() + "'";
    ASSERT_EQ(testkit::run_command(make_constructions), 0);
    const struct {
        const char* format;
        fs::path file;
    } cases[] = {
        {"SchemV1", schem_v1},
        {"SchemV2", schem_v2},
        {"BDX", converted(schem_v2, "BDX", "wet.bdx")},
        {"MCWorld", placed(schem_v2, "world")},
        // Sections that cross chunk borders, some of them clipped by the selection.
        {"Construction", dir / "crossing.construction"},
    };
    // Every format whose lazy open is cheap has its row.
    std::set<std::string> lazy_formats;
    for (unsigned id = 1; id <= kr_format_count(); ++id) {
        if ((kr_format_capabilities(id) & kLazyOpenIsCheap) != 0) lazy_formats.insert(kr_format_name(id));
    }
    std::set<std::string> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        covered.insert(c.format);
        const std::uint64_t full = count_of(c.file, 0);
        EXPECT_GT(full, 0u);
        EXPECT_EQ(count_of(c.file, 1), full);
    }
    EXPECT_EQ(covered, lazy_formats);
}

TEST_F(NonAirCounts, ACommandFormatRefusesAStructureWithoutBlocks) {
    const fs::path air = dir / "air.schem";
    write_sponge_row(air, 2, {"minecraft:air", "minecraft:air"});
    const struct {
        const char* target;
        const char* name;
        const char* message;
    } cases[] = {
        {"MCFunction", "air.mcfunction", "MCFunction writer: 结构不含非空气方块，没有 setblock 或 fill 命令可写"},
        {"IBImport", "air.ibi", "IBImport writer: 结构不含非空气方块，没有 setblock 或 fill 命令可写"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path output = dir / c.name;
        // Without the air fills that clear the box first.
        EXPECT_EQ(kr_convert_ex(context, air.string().c_str(), c.target, output.string().c_str(), 0, 0), 0);
        EXPECT_EQ(std::string(kr_last_error(context)), c.message);
        EXPECT_FALSE(fs::exists(output));
    }
    // With them (kr_convert's default) the file has its commands: the air reads back, its box whole.
    const fs::path cleared = dir / "cleared.mcfunction";
    ASSERT_EQ(kr_convert(context, air.string().c_str(), "MCFunction", cleared.string().c_str(), 0), 1)
        << kr_last_error(context);
    kr_reader* reader = kr_reader_open(context, cleared.string().c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    ASSERT_EQ(kr_reader_info(reader, &info), 1) << kr_last_error(context);
    kr_reader_close(reader);
    EXPECT_EQ(info.non_air_blocks, 0u);
    EXPECT_EQ(info.size_x, 2);
    EXPECT_EQ(info.size_y, 1);
    EXPECT_EQ(info.size_z, 1);
}

}  // namespace
}  // namespace korvel
