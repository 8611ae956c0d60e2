// The BCF reader over files written field by field by make_bcf.py: the
// header and table checks with their messages, palette resolution, box
// geometry, limits (up to four million regions), offsets, and a random file
// of over 4,096 sections checked block by block against the boxes painted
// independently.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "blocks/state_text.hpp"
#include "formats/nbt_structures/bcf_structure.hpp"
#include "korvel_shared.h"
#include "support/structure_checks.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// Cyan terracotta takes id 0, so that a block of id 0 must survive as a block.
enum : std::uint32_t {
    // Ids are set by hand with a gap between 3 and 10, so a runtime id here is a key and not an
    // index into the list of states.
    kCyanTerracotta = 0,
    // Air is 1, not 0. A test on the id must compare with this value, since a test for zero would
    // drop cyan terracotta and keep air.
    kAir = 1,
    kStone = 2,
    kGlass = 3,
    kStairs = 10,
    kStairsTop2 = 11,
    kStairsJava = 12,
    kCustomJava = 13,
};

// Builds the eight states the tests resolve to. Six are found by their Bedrock name or state; the
// two Java ids are reached through the java_ids table, so a block that gets one of them shows that
// the table was consulted.
std::unique_ptr<RuntimeRegistry> make_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    // Property values are text even for byte and int types, so callers pass "1" and not 1.
    const auto stairs = [](const char* upside_down, const char* direction) {
        return BlockState{"minecraft:oak_stairs",
                          {{"upside_down_bit", BlockStatePropertyType::byte_value, upside_down},
                           {"weirdo_direction", BlockStatePropertyType::int_value, direction}},
                          0};
    };
    wanted.states = {{kCyanTerracotta, plain_state("minecraft:cyan_terracotta")},
                   {kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kStairs, stairs("0", "0")},
                   {kStairsTop2, stairs("1", "2")},
                   {kStairsJava, plain_state("minecraft:oak_stairs_java")},
                   {kCustomJava, plain_state("minecraft:custom_java")}};
    wanted.air = kAir;
    // Direction 3 upside down is not among the registered oak_stairs states, which are 0/0 and
    // 1/2, so this text can only resolve through the table. The key goes through
    // canonical_state_text, so the table holds that function's form and not the spelling typed
    // here.
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:oak_stairs[upside_down_bit=true,weirdo_direction=3]"),
                                 kStairsJava);
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:custom[flavour=false]"), kCustomJava);
    return testkit::build_small_registry(std::move(wanted));
}

using Position = std::array<std::int32_t, 3>;
using Blocks = std::map<Position, std::uint32_t>;

// Layer-0 blocks other than air of the requested columns, at structure
// positions (offset removed), checking that layer 1 is all air when asked for.
Blocks blocks_of(const ChunkDataMap& chunks, BlockPos offset, std::uint32_t air, bool second_layer) {
    Blocks blocks;
    for (const auto& [pos, chunk] : chunks) {
        for (const auto& [key, sub] : chunk.subchunks) {
            // Cells run along x first, then z, then y. Index 291 is 1 * 256 + 2 * 16 + 3, so it is
            // x 3, z 2, y 1 within the subchunk.
            for (std::uint32_t i = 0; i < kSubChunkVolume; ++i) {
                if (second_layer) EXPECT_EQ(sub.layers[1][i], air);
                // The map leaves air out, so a missing position means air, and two maps are equal
                // only if their solid cells are.
                if (sub.layers[0][i] == air) continue;
                const std::int32_t lx = i % 16, lz = (i / 16) % 16, ly = i / 256;
                // Subchunk -4 holds structure y 0, hence the + 4. With offset (-5, 20, 17), the
                // cell at x 11, y 4, z 1 of chunk (-1, 1), subchunk -3, becomes x -16 + 11 + 5 =
                // 0, y 16 + 4 - 20 = 0 and z 16 + 1 - 17 = 0.
                blocks[{pos.x * 16 + lx - offset.x, (key + 4) * 16 + ly - offset.y, pos.z * 16 + lz - offset.z}] =
                    sub.layers[0][i];
            }
        }
    }
    return blocks;
}

// The size's columns, and those that a negative offset moves blocks into.
std::vector<ChunkPos> all_columns(const IStructure& structure) {
    const Size size = structure.size();
    const BlockPos offset = structure.offset();
    std::vector<ChunkPos> columns;
    // The division must round down: an offset of -21 starts at chunk -2, where rounding toward
    // zero would give -1 and miss blocks. A positive offset still starts at chunk 0. The upper
    // bound comes from a size that already includes the offset.
    for (auto cz = static_cast<std::int32_t>(floor_div16(std::min(0, offset.z))); cz < chunk_count_z(size); ++cz) {
        for (auto cx = static_cast<std::int32_t>(floor_div16(std::min(0, offset.x))); cx < chunk_count_x(size); ++cx) {
            columns.push_back({cx, cz});
        }
    }
    return columns;
}

// Every column in batches of three, both chunk forms, compared with each other.
Blocks structure_blocks(const IStructure& structure, std::uint32_t air) {
    const std::vector<ChunkPos> columns = all_columns(structure);
    Blocks blocks;
    for (std::size_t first = 0; first < columns.size(); first += 3) {
        // The last batch may be shorter: seven columns are asked for as 3, 3 and 1.
        const auto batch = std::span(columns).subspan(first, std::min<std::size_t>(3, columns.size() - first));
        const auto full = structure.get_chunks(batch);
        const auto primary = structure.get_chunks_primary_layer(batch);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(full.ok && primary.ok) << full.error << primary.error;
        Blocks part = blocks_of(full.value, structure.offset(), air, true);
        // Only layer 0 is compared, as the primary form is not asked about layer 1. The full form
        // has had its second layer checked for air one line earlier.
        EXPECT_EQ(blocks_of(primary.value, structure.offset(), air, false), part);
        // merge keeps an entry already present, but the batches cover different columns, so no
        // position comes up twice and nothing is left behind in part.
        blocks.merge(part);
    }
    return blocks;
}

// Fills a box whose corners are both included: (0, 0, 0) to (2, 1, 1) gives 3 * 2 * 2 = 12 blocks.
// The low corner must not exceed the high one on any axis, or the map comes back empty; unlike the
// reader, this helper does not swap corners.
Blocks box(Position low, Position high, std::uint32_t id) {
    Blocks blocks;
    for (std::int32_t x = low[0]; x <= high[0]; ++x) {
        for (std::int32_t y = low[1]; y <= high[1]; ++y) {
            for (std::int32_t z = low[2]; z <= high[2]; ++z) blocks[{x, y, z}] = id;
        }
    }
    return blocks;
}

// The generated files and the registry are static and made once for the suite, so the script runs
// a single time. Tests share them and build their own BcfStructure, which keeps offsets set in one
// test out of the others.
class BcfTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new testkit::TempDir();
        const std::string command = "/usr/bin/python3 '" +
                                    (testkit::source_dir() / "tests" / "bcf" / "make_bcf.py").string() + "' '" +
                                    files->path().string() + "'";
        std::string output;
        // A failing script ends the setup here, with its output as the message, and registry stays
        // null. The teardown copes with that, since delete accepts a null pointer.
        ASSERT_EQ(testkit::run_command(command, &output), 0) << output;
        // release hands ownership to the raw static pointer, so TearDownTestSuite has to delete
        // it.
        registry = make_registry().release();
    }
    static void TearDownTestSuite() {
        delete files;
        delete registry;
        files = nullptr;
        registry = nullptr;
    }

    // Only builds the path and does not look whether the file exists, which the missing_file case
    // relies on.
    static std::filesystem::path file(const std::string& name) { return files->path() / (name + ".bcf"); }

    // Returns the structure even if the read failed, so the failure is reported with the file's
    // name and the caller's own checks still run.
    std::unique_ptr<BcfStructure> read_ok(const std::string& name) {
        auto structure = std::make_unique<BcfStructure>(*registry);
        const Result<void> read = structure->read(file(name));
        EXPECT_TRUE(read.ok) << name << ": " << read.error;
        return structure;
    }

    static testkit::TempDir* files;
    static RuntimeRegistry* registry;
};

testkit::TempDir* BcfTest::files = nullptr;
RuntimeRegistry* BcfTest::registry = nullptr;

TEST_F(BcfTest, RefusedFilesSayWhy) {
    const std::string failed = "parse BCF failed: ";
    // Messages are compared whole, prefix included. A truncation message gives the position where
    // the unfinished field begins: the magic is reported at 0 and the palette pointer at 27. The
    // missing file's message contains the temporary directory, so it is put together at run time.
    const std::pair<const char*, std::string> cases[] = {
        {"two_bytes", failed + "BCF magic truncated at offset 0"},
        {"bad_magic", failed + "invalid BCF magic"},
        {"short_header", failed + "BCF palette pointer truncated at offset 27"},
        {"table_pointer_zero", failed + "BCF offset table pointer is invalid"},
        {"offset_count_over", failed + "BCF offset count exceeds limit"},
        {"offset_table_short", failed + "BCF offset table is truncated"},
        {"no_palette", failed + "BCF has no non-air regions"},
        {"one_block_too_many", failed + "section index 1: expanded block count exceeds limit"},
        {"region_count_over", failed + "section index 0: region count exceeds limit"},
        {"truncated_region", failed + "section index 2: BCF region x1 truncated at offset 323"},
        {"missing_file", failed + "cannot open BCF file: " + file("missing_file").string()},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // A new structure for each file keeps an earlier refusal from influencing the next one.
        BcfStructure structure(*registry);
        const Result<void> read = structure.read(file(name));
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, message);
    }
}

TEST_F(BcfTest, BoxesBecomeBlocks) {
    // The non-air count is listed apart from the blocks because the reader works it out from box
    // volumes and not from painted cells, so the two can differ where boxes overlap.
    struct Case {
        const char* name;
        Size size;
        std::uint64_t non_air;
        Blocks blocks;
    };
    // The later box wins where two overlap: stone covers x 0 to 3, glass then covers 2 to 5, and
    // stone remains at 0 and 1 only.
    Blocks overlap = box({0, 0, 0}, {3, 0, 0}, kStone);
    for (auto& [pos, id] : box({2, 0, 0}, {5, 0, 0}, kGlass)) overlap[pos] = id;
    // Positions are relative to the lowest corner of all boxes. In section_origins that corner is
    // (-3, 0, 0), so stone moves from x 0 to 3 and glass from x -3 to 0, and the size is 4 by 3 by
    // 2.
    const Case cases[] = {
        // Type 99 is no block name, so its entry reads as air and its box is dropped.
        {"missing_type", {1, 1, 1}, 1, box({0, 0, 0}, {0, 0, 0}, kStone)},
        {"swapped_corners", {3, 2, 2}, 12, box({0, 0, 0}, {2, 1, 1}, kStone)},
        // Volumes of 4 and 4 sum past the 6 cells: the count stops at the volume.
        {"overlap", {6, 1, 1}, 6, overlap},
        {"corner", {3, 3, 3}, 27, box({0, 0, 0}, {2, 2, 2}, kStone)},
        // Stone at (0, 0, 0), glass at (-3, 2, 1): the section positions move both.
        {"section_origins", {4, 3, 2}, 2, {{{3, 0, 0}, kStone}, {{0, 2, 1}, kGlass}}},
        {"cyan_terracotta", {1, 1, 1}, 1, {{{0, 0, 0}, kCyanTerracotta}}},
        {"repeated_ids", {2, 1, 1}, 2, {{{0, 0, 0}, kGlass}, {{1, 0, 0}, kGlass}}},
        {"states", {5, 1, 1}, 5,
         {{{0, 0, 0}, kStairsTop2}, {{1, 0, 0}, kStairs}, {{2, 0, 0}, kStairsJava}, {{3, 0, 0}, kCustomJava},
          {{4, 0, 0}, kStairs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto structure = read_ok(c.name);
        EXPECT_EQ(structure->size(), c.size);
        // The shift to the lowest corner is not reported as an offset: after a read the offset is
        // zero even where section positions were negative.
        EXPECT_EQ(structure->offset(), BlockPos{});
        EXPECT_EQ(structure->count_non_air_blocks().value, c.non_air);
        EXPECT_EQ(structure_blocks(*structure, kAir), c.blocks);
    }
}

TEST_F(BcfTest, CornerLandsInTheLowestSubchunk) {
    const auto structure = read_ok("corner");
    const ChunkPos origin{0, 0};
    const auto chunks = structure->get_chunks(std::span(&origin, 1));
    ASSERT_TRUE(chunks.ok) << chunks.error;
    const ChunkData& chunk = chunks.value.at(origin);
    // Subchunks that hold only air are left out, so a structure three blocks high yields exactly
    // one.
    ASSERT_EQ(chunk.subchunks.size(), 1u);
    // This pins the frame that blocks_of undoes with its + 4: structure y 0 is the bottom of
    // subchunk -4.
    EXPECT_EQ(chunk.subchunks.begin()->first, -4);
}

TEST_F(BcfTest, LargestExpansionIsAccepted) {
    const auto structure = read_ok("largest");
    // 512 * 1024 * 512 is 268,435,456, the full count expected below. The test asks for no chunks,
    // so these blocks are never painted here.
    EXPECT_EQ(structure->size(), (Size{512, 1024, 512}));
    EXPECT_EQ(structure->count_non_air_blocks().value, 268'435'456u);
    // The whole volume is held as one box; its size does not add stored regions.
    ASSERT_EQ(structure->stored_regions().size(), 1u);
}

// 4,000,001 boxes of one section, all at the origin: the one air box leaves
// exactly as many solid ones as are kept; 4,000,001 solid ones are refused.
TEST_F(BcfTest, FourMillionRegionsAreTheMost) {
    const auto structure = read_ok("regions_4000000");
    EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u) << "four million boxes of one cell fill one cell";
    // Boxes that cover the same cell are not merged, so the stored list keeps its full length
    // although only one cell is filled.
    EXPECT_EQ(structure->stored_regions().size(), 4'000'000u);

    BcfStructure over(*registry);
    // This is a separate check from the "region count exceeds limit" message of the refused files:
    // it counts non-air boxes only, so the air box in the accepted file did not use up a place.
    EXPECT_EQ(over.read(file("regions_4000001")).error,
              "parse BCF failed: section index 0: BCF non-air region count exceeds limit");
}

TEST_F(BcfTest, OffsetMovesBlocksAndGrowsSize) {
    auto structure = read_ok("swapped_corners");
    structure->set_offset(BlockPos{-5, 20, 17});
    // The size grows by the offset's magnitude on each axis, whatever its sign: 3 + 5, 2 + 20 and
    // 2 + 17.
    EXPECT_EQ(structure->size(), (Size{8, 22, 19}));
    // The blocks now lie at x -5 to -3 and z 17 to 18, all in chunk (-1, 1). Chunk (0, 1) is asked
    // for as well and must add nothing.
    const std::vector<ChunkPos> columns{{-1, 1}, {0, 1}};
    const auto chunks = structure->get_chunks(columns);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    EXPECT_EQ(blocks_of(chunks.value, structure->offset(), kAir, true), box({0, 0, 0}, {2, 1, 1}, kStone));

    structure->set_offset(BlockPos{0, 2'147'483'647, 0});
    // 2 + 2,147,483,647 does not fit in 32 bits, so the size stops at the largest value instead of
    // wrapping to a negative one.
    EXPECT_EQ(structure->size().y, 2'147'483'647);
    const ChunkPos origin{0, 0};
    const auto refused = structure->get_chunks(std::span(&origin, 1));
    // The upper layer of blocks would need a y one past the int32 maximum, so the request comes
    // back as a failed Result and not as wrapped positions.
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "BCF offset moves Y outside int32 range");
}

TEST_F(BcfTest, ManySectionsMatchIndependentPainting) {
    std::ifstream in(files->path() / "random.expected.json");
    const nlohmann::json expected = nlohmann::json::parse(in);
    Blocks painted;
    for (const auto& block : expected["blocks"]) {
        // The expected file is taken to hold two block names only: whatever is not stone counts as
        // glass. A third block in the script needs a case here.
        painted[{block[0], block[1], block[2]}] = block[3] == "minecraft:stone" ? kStone : kGlass;
    }
    auto structure = read_ok("random");
    EXPECT_EQ(structure->size(), (Size{expected["size"][0], expected["size"][1], expected["size"][2]}));
    EXPECT_EQ(structure_blocks(*structure, kAir), painted);
    // Signs are mixed on purpose of coverage: y -9 puts the lowest blocks into subchunk -5, and z
    // -21 reaches back to chunk -2. blocks_of takes the offset off again, so the same painted map
    // is expected.
    structure->set_offset(BlockPos{7, -9, -21});
    EXPECT_EQ(structure_blocks(*structure, kAir), painted);
}

TEST_F(BcfTest, RefusesExportFromWorld) {
    BcfStructure structure(*registry);
    EXPECT_EQ(testkit::read_from_world_error(structure), "BCF has no Oxle FromMCWorld capability");
}

// Through detection, the exported reader, a conversion and a placement with
// the generated mapping assets.
TEST_F(BcfTest, OpensConvertsAndPlacesWithAssets) {
    if (!std::filesystem::exists(testkit::assets_dir() / "block_mappings_v1.json")) {
        GTEST_SKIP() << "generated assets are missing";
    }
    kr_context* context = kr_context_create(testkit::assets_dir().string().c_str());
    const std::string input = file("assets").string();
    kr_reader* reader = kr_reader_open(context, input.c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    ASSERT_EQ(kr_reader_info(reader, &info), 1);
    // info holds its own numbers once filled, so the reader can be closed before they are checked.
    kr_reader_close(reader);
    EXPECT_EQ(info.format_id, kBcfId);
    // 1323 + 9 + 1 = 1333, a sum of box volumes that stays below the volume of the structure and
    // so is not capped.
    EXPECT_EQ(info.non_air_blocks, 21u * 3 * 21 + 9 + 1);  // overlapping boxes count twice
    EXPECT_EQ(info.size_x, 31);

    const auto opened = open_structure(file("assets"), context->registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    const RuntimeRegistry& assets = context->registry;
    const Blocks blocks = structure_blocks(*opened.value, assets.air_runtime_id);
    // Air cells are absent from the map, so a position that is not found reads as plain "air",
    // without a namespace.
    const auto name_at = [&](Position pos) {
        const auto found = blocks.find(pos);
        return found == blocks.end() ? std::string("air") : assets.find_block_state(found->second)->name;
    };
    EXPECT_EQ(name_at({0, 0, 0}), "minecraft:stone");
    EXPECT_EQ(name_at({6, 1, 6}), "minecraft:glass");
    const auto stairs = assets.find_block_state(blocks.at({30, 0, 0}));
    ASSERT_TRUE(stairs.has_value());
    EXPECT_EQ(stairs->name, "minecraft:oak_stairs");
    for (const BlockStateProperty& property : stairs->states) {
        if (property.name == "upside_down_bit") EXPECT_EQ(property.value, "1");
        if (property.name == "weirdo_direction") EXPECT_EQ(property.value, "3");
    }

    const auto schem = files->path() / "assets.schem";
    ASSERT_EQ(kr_convert(context, input.c_str(), "SchemV2", schem.string().c_str(), 0), 1) << kr_last_error(context);
    const auto converted = open_structure(schem, context->registry, OpenOptions{});
    ASSERT_TRUE(converted.ok) << converted.error;
    // Both structures resolve their blocks through the same registry, so runtime ids can be
    // compared directly after the round trip.
    EXPECT_EQ(structure_blocks(*converted.value, assets.air_runtime_id), blocks);

    const auto world = files->path() / "assets.world";
    ASSERT_EQ(kr_to_world(context, input.c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(context);
    kr_reader* placed = kr_reader_open(context, world.string().c_str(), 0);
    ASSERT_NE(placed, nullptr) << kr_last_error(context);
    ASSERT_EQ(kr_reader_info(placed, &info), 1);
    kr_reader_close(placed);
    // A world holds one block per cell, so the count must equal the number of painted positions
    // and not the 1333 that the BCF reader reports.
    EXPECT_EQ(info.non_air_blocks, blocks.size());
    kr_context_destroy(context);
}

}  // namespace
}  // namespace korvel
