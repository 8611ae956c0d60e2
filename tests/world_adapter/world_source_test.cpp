// The adapter as world source: ranges, palettes, bounds, conversions of
// world-library states, and game-saved worlds read through a spool.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <tuple>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;
using testkit::OpenWorld;

TEST(WorldSourceRead, RangesAreClampedAndEmptyRangesReadNothing) {
    InstalledRegistry registry;
    OpenWorld world;
    // Only heights 0 and 3 are stored, so each range below can be judged by which of these two it
    // returns.
    const ChunkData column =
        testkit::make_column({0, 3}, {registry.id_of("minecraft:stone")}, registry.air(), 1);
    ASSERT_TRUE(world.adapter.save_chunk({1, 1}, column).ok);

    const auto whole = world.adapter.load_chunk({1, 1});
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.value.subchunks.size(), 2u);
    EXPECT_TRUE(whole.value.subchunks.contains(0) && whole.value.subchunks.contains(3));
    // A chunk that was never saved loads as a column without subchunks.
    EXPECT_TRUE(world.adapter.load_chunk({5, 5}).value.subchunks.empty());

    EXPECT_EQ(world.adapter.load_chunk_range({1, 1}, -10, 40, true).value.subchunks.size(), 2u);
    // The extreme limits must give the same two subchunks as the modest range above, without the
    // loop over heights overflowing or running through the whole int32 range.
    EXPECT_EQ(world.adapter.load_chunk_range({1, 1}, INT32_MIN, INT32_MAX, true).value.subchunks.size(), 2u);
    // A minimum above the maximum is an empty range, not an error.
    const auto inverted = world.adapter.load_chunk_range({1, 1}, 5, 2, true);
    ASSERT_TRUE(inverted.ok);
    EXPECT_TRUE(inverted.value.subchunks.empty());

    // The last argument decides what the second layer holds when nothing was stored for it: the
    // registry's air with true, plain 0 with false.
    const auto with_air = world.adapter.load_chunk_range({1, 1}, 0, 0, true);
    const auto without = world.adapter.load_chunk_range({1, 1}, 0, 0, false);
    for (std::size_t i = 0; i < kSubChunkVolume; ++i) {
        ASSERT_EQ(with_air.value.subchunks.at(0).layers[1][i], registry.air());
        ASSERT_EQ(without.value.subchunks.at(0).layers[1][i], 0u);
    }
}

TEST(WorldSourceRead, PalettesCoverOnlyStorableHeights) {
    InstalledRegistry registry;
    OpenWorld world;
    const ChunkData column = testkit::make_column(
        {-4, 7}, {registry.id_of("minecraft:stone"), registry.id_of("minecraft:dirt")}, registry.air(), 2);
    ASSERT_TRUE(world.adapter.save_chunk({0, 0}, column).ok);

    const auto full = world.adapter.load_subchunk_palettes({0, 0}, -4, 19);
    ASSERT_TRUE(full.ok) << full.error;
    // Unlike load_chunk_range, this call returns an element for each height asked for, stored or
    // not: -4 to 19 makes 24.
    ASSERT_EQ(full.value.size(), 24u);
    for (std::size_t i = 0; i < full.value.size(); ++i) {
        const StoredSubChunkPalette& element = full.value[i];
        // Elements are in rising height without gaps, so index 11 is height 7.
        EXPECT_EQ(element.y, -4 + static_cast<std::int32_t>(i));
        const bool stored = element.y == -4 || element.y == 7;
        EXPECT_EQ(element.indices.has_value(), stored) << element.y;
        // Heights without a subchunk have no indices, so the optional must not be dereferenced for
        // them.
        if (!stored) continue;
        ASSERT_EQ(element.indices->size(), kSubChunkVolume);
        EXPECT_EQ(element.palette.size(), 2u);
        for (const BlockState& state : element.palette) EXPECT_TRUE(state.name == "minecraft:stone" || state.name == "minecraft:dirt");
    }
    // Hostile ranges never ask for more than the 24 heights a world stores.
    const auto wild = world.adapter.load_subchunk_palettes({0, 0}, INT32_MIN, INT32_MAX);
    ASSERT_TRUE(wild.ok) << wild.error;
    ASSERT_EQ(wild.value.size(), 24u);
    EXPECT_EQ(wild.value.front().y, -4);
    EXPECT_TRUE(wild.value.front().indices.has_value());
    // The range is cut to 5 to 19, which leaves 15 elements. Index 2 is then height 7, the stored
    // one.
    const auto partial = world.adapter.load_subchunk_palettes({0, 0}, 5, 40);
    ASSERT_EQ(partial.value.size(), 15u);
    EXPECT_TRUE(partial.value[2].indices.has_value());
    // A range wholly above the top height gives an empty list, just as an inverted one does.
    EXPECT_TRUE(world.adapter.load_subchunk_palettes({0, 0}, 20, 30).value.empty());
    EXPECT_TRUE(world.adapter.load_subchunk_palettes({0, 0}, 3, 2).value.empty());
}

TEST(WorldSourceRead, BoundsOfStoredSubchunks) {
    InstalledRegistry registry;
    {
        OpenWorld world;
        // An empty world is a success without a value, which callers must tell apart from a failed
        // read.
        const auto none = world.adapter.subchunk_bounds();
        ASSERT_TRUE(none.ok) << none.error;
        EXPECT_FALSE(none.value.has_value());
        const ChunkData column = testkit::make_column({-4}, {registry.id_of("minecraft:stone")}, registry.air(), 3);
        ASSERT_TRUE(world.adapter.save_chunk({-2, 5}, column).ok);
        const auto one = world.adapter.subchunk_bounds();
        ASSERT_TRUE(one.ok) << one.error;
        // Chunk x -2 covers blocks -32 to -17, chunk z 5 covers 80 to 95, and height -4 covers -64
        // to -49.
        EXPECT_EQ(one.value, (BlockBox{-32, -64, 80, -17, -49, 95}));
    }
    // Each position leaves the int32 block range: 134217728 * 16 is 2147483648, one above the
    // maximum, and -134217729 * 16 is 16 below the minimum. Each gets a fresh world, so no other
    // chunk can cause the refusal.
    for (const ChunkPos far : {ChunkPos{134217728, 0}, ChunkPos{0, -134217729}, ChunkPos{INT32_MIN, INT32_MAX}}) {
        OpenWorld world;
        const ChunkData column = testkit::make_column({0}, {registry.id_of("minecraft:stone")}, registry.air(), 3);
        // Saving so far out still works; only the bounds, which are counted in blocks, cannot be
        // expressed.
        ASSERT_TRUE(world.adapter.save_chunk(far, column).ok);
        const auto refused = world.adapter.subchunk_bounds();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, "世界 subchunk 边界超出 int32 坐标范围");
    }
    OpenWorld edge;
    const ChunkData column = testkit::make_column({19}, {registry.id_of("minecraft:stone")}, registry.air(), 3);
    // These are the outermost chunks that still fit. 134217727 * 16 + 15 is exactly 2147483647,
    // and -134217728 * 16 is exactly -2147483648.
    ASSERT_TRUE(edge.adapter.save_chunk({134217727, -134217728}, column).ok);
    EXPECT_EQ(edge.adapter.subchunk_bounds().value,
              (BlockBox{2147483632, 304, -2147483648, 2147483647, 319, -2147483633}));
}

TEST(WorldSourceRead, WorldLibraryStatesConvertWithTheirTypes) {
    Delvane::BlockState state;
    state.name = "minecraft:test";
    state.version = 17959425;
    // Numbers arrive in one wide field and are narrowed by their type code: 255 as a byte, 65535
    // as a short and 0xFFFFFFFF as an int all become -1. Code 4 takes the text instead. Code 9 is
    // none of the known ones and is treated as an int, so 0x1'0000'0007 keeps its low 32 bits and
    // becomes 7.
    state.states = {{"b", 0, "", 255},  {"s", 1, "", 65535},         {"i", 2, "", 0xFFFFFFFFll},
                    {"l", 3, "", 5000000000ll}, {"t", 4, "oak", 0}, {"u", 9, "", 0x1'0000'0007ll}};
    const BlockState converted = from_dlv_block_state(state);
    EXPECT_EQ(converted.name, "minecraft:test");
    EXPECT_EQ(converted.version, 17959425);
    const std::vector<BlockStateProperty> expected = {
        {"b", BlockStatePropertyType::byte_value, "-1"},  {"s", BlockStatePropertyType::short_value, "-1"},
        {"i", BlockStatePropertyType::int_value, "-1"},   {"l", BlockStatePropertyType::long_value, "5000000000"},
        {"t", BlockStatePropertyType::string_value, "oak"}, {"u", BlockStatePropertyType::int_value, "7"}};
    // Comparing the vectors also fixes the order of the properties.
    EXPECT_EQ(converted.states, expected);
    EXPECT_EQ(subchunk_read_error("方块数量不是 4096"), "读取 subchunk 失败: 方块数量不是 4096");
}

// A world saved by the game and the block entities an independent reader counts
// in it (0: not counted).
struct GameWorldCase {
    // File name below the worlds folder of the fixtures.
    const char* name;
    std::size_t block_entities;
};

class GameWorldSource : public testing::TestWithParam<GameWorldCase> {};

TEST_P(GameWorldSource, OpensThroughASpoolAndIsNeverWritten) {
    const fs::path archive = testkit::fixtures_dir() / "worlds" / GetParam().name;
    KORVEL_REQUIRE_FIXTURE(archive);
    InstalledRegistry registry;
    testkit::TempDir temp;
    // Taken before the adapter opens the archive and compared after the adapter is gone, so a
    // write at any point in between is noticed.
    const auto before = testkit::read_file_bytes(archive);
    // The totals live outside the block below because they are judged after the adapter has been
    // destroyed.
    std::size_t columns = 0;
    std::size_t entities = 0;
    std::set<std::tuple<int, int, int>> positions;
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        BedrockWorldAdapter& adapter = opened.value;
        EXPECT_FALSE(adapter.spool_directory.empty());
        // A spool alone does not mean packing: a read-only archive is unpacked to be read, but
        // commit must not write it back.
        EXPECT_FALSE(adapter.pack_on_commit);
        const auto bounds = adapter.subchunk_bounds();
        ASSERT_TRUE(bounds.ok) << bounds.error;
        ASSERT_TRUE(bounds.value.has_value());
        const BlockBox box = *bounds.value;
        // min_x is a multiple of 16, so plain division is exact below zero too: -32 / 16 is -2.
        // The limit of 400 columns is tested only between rows of x, so a row that was begun is
        // read to its end.
        for (std::int32_t cx = box.min_x / 16; cx <= box.max_x / 16 && columns < 400; ++cx) {
            for (std::int32_t cz = box.min_z / 16; cz <= box.max_z / 16; ++cz) {
                const auto column = adapter.load_chunk({cx, cz});
                ASSERT_TRUE(column.ok) << column.error;
                // The box is a rectangle around chunks that may lie scattered, so some positions
                // in it can be empty and are not counted.
                columns += column.value.subchunks.empty() ? 0 : 1;
                const auto palettes = adapter.load_subchunk_palettes({cx, cz}, -4, 19);
                ASSERT_TRUE(palettes.ok) << palettes.error;
                const auto found = adapter.load_block_entities({cx, cz});
                ASSERT_TRUE(found.ok) << found.error;
                entities += found.value.size();
                for (const BlockEntity& entity : found.value) {
                    positions.emplace(entity.position.x, entity.position.y, entity.position.z);
                    // floor_div16 is needed for negative blocks: x -15 belongs to chunk -1, while
                    // -15 / 16 would give 0.
                    EXPECT_EQ(floor_div16(entity.position.x), cx);
                    EXPECT_EQ(floor_div16(entity.position.z), cz);
                    EXPECT_NO_THROW((void)testkit::parse_le_compound(entity.nbt));
                }
            }
        }
    }
    EXPECT_GT(columns, 0u);
    // The set drops duplicates, so equal counts prove that no two block entities share a position,
    // within a chunk or across chunks.
    EXPECT_EQ(positions.size(), entities);
    if (GetParam().block_entities != 0) EXPECT_EQ(entities, GetParam().block_entities);
    EXPECT_EQ(testkit::read_file_bytes(archive), before);
    // No commit was made here, so destroying the adapter has to remove the spool by itself.
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
}

// The first world has no independent count, so for it only the checks on position, NBT and
// duplicates apply.
INSTANTIATE_TEST_SUITE_P(Fixtures, GameWorldSource,
                         testing::Values(GameWorldCase{"game-1.16.100-v8.mcworld", 0},
                                         GameWorldCase{"game-1.21.72-v9.mcworld", 120},
                                         GameWorldCase{"game-1.21.0-all-blocks.mcworld", 827}));

}  // namespace
}  // namespace korvel
