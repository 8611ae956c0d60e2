// Chunk columns from the stored boxes: later lines win, air fills, wide fills
// beside the index, the offset, the request bound and the non-air count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "formats/common/box_cell_count.hpp"
#include "formats/common/materialisation_bound.hpp"
#include "mcfunction/mcfunction_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

// Drives McFunctionStructure with small scripts and checks its chunk columns, occupied column list
// and non-air count; count_non_air_cells and SubchunkAllowance are also tested on their own. A
// test calls load(), which writes the script, replaces the held structure and reads the file, and
// then asks for columns through chunks() or calls the structure directly. The structure is null
// until the first load(), so that order matters. The registry member is declared before the
// structure, so it outlives the structure built from it.
class ChunksTest : public ::testing::Test {
protected:
    McFunctionStructure& load(const std::string& text) {
        structure = std::make_unique<McFunctionStructure>(*registry);
        const Result<void> r = read_script(*structure, dir / "s.mcfunction", text);
        EXPECT_TRUE(r.ok) << r.error;
        return *structure;
    }
    ChunkDataMap chunks(const std::vector<ChunkPos>& positions) {
        auto r = structure->get_chunks(positions);
        EXPECT_TRUE(r.ok) << r.error;
        return std::move(r.value);
    }
    std::vector<ChunkPos> all_columns() const {
        std::vector<ChunkPos> positions;
        for (int z = 0; z < chunk_count_z(structure->size()); ++z)
            for (int x = 0; x < chunk_count_x(structure->size()); ++x) positions.push_back({x, z});
        return positions;
    }
    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    std::unique_ptr<McFunctionStructure> structure;
    testkit::TempDir dir;
};

TEST_F(ChunksTest, ABlockLandsInItsSubchunkEntry) {
    load("setblock 0 0 0 glass\nsetblock 3 0 5 stone\nsetblock 3 64 5 dirt\n");
    const ChunkDataMap map = chunks({{0, 0}});
    const ChunkData& column = map.at({0, 0});
    ASSERT_EQ(column.subchunks.size(), 2u);
    // Heights 0 and 64 are four subchunks apart, hence keys -4 and 0. Both blocks have local
    // height 0, so the slot is just z * 16 + x.
    EXPECT_EQ(column.subchunks.at(-4).layers[0][5 * 16 + 3], kStone);
    EXPECT_EQ(column.subchunks.at(0).layers[0][5 * 16 + 3], kDirt);
    for (const auto& [key, blocks] : column.subchunks)
        EXPECT_TRUE(std::ranges::all_of(blocks.layers[1], [](std::uint32_t v) { return v == kAir; }));
    EXPECT_EQ(structure->count_non_air_blocks().value, 3u);
}

TEST_F(ChunksTest, LaterLinesWinAndAirLeavesAirSubchunks) {
    load("fill 0 0 0 9 40 9 stone\nfill 2 0 2 4 40 4 glass\nfill 0 0 0 9 9 9 air\nfill 0 100 0 0 120 0 air\n"
         "setblock 0 0 0 stone\nsetblock 0 0 0 dirt\n");
    // Column (0, 0) is requested twice but takes one map entry, and (5, 5), outside the boxes,
    // still gets an entry with no subchunks.
    const ChunkDataMap map = chunks({{0, 0}, {0, 0}, {5, 5}});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.at({5, 5}).subchunks.empty());
    EXPECT_EQ(block_at(map, 0, 0, 0, kAir), kDirt);
    EXPECT_EQ(block_at(map, 5, 5, 5, kAir), kAir);
    EXPECT_EQ(block_at(map, 3, 20, 3, kAir), kGlass);
    EXPECT_EQ(block_at(map, 8, 20, 8, kAir), kStone);
    // The air fill of y 100..120 creates its subchunks, all air.
    const ChunkData& column = map.at({0, 0});
    EXPECT_TRUE(column.subchunks.contains(subchunk_key_of_height(100)));
    EXPECT_TRUE(column.subchunks.contains(subchunk_key_of_height(120)));
    // The stone box has 4100 cells, and the glass replaces some of them without changing the
    // total. The air fill clears 1000 and the two setblocks at one cell put back one, giving 3101.
    const std::uint64_t expected = 10 * 41 * 10 - 10 * 10 * 10 + 1;
    EXPECT_EQ(structure->count_non_air_blocks().value, expected);
}

TEST_F(ChunksTest, AnAirOnlyStructureCountsNothing) {
    load("fill 0 0 0 40 3 40 air\n");
    EXPECT_EQ(structure->count_non_air_blocks().value, 0u);
    load("setblock 0 0 0 no_such_block\n");
    // A name that the registry does not list still counts as a block.
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
}

// Both scripts describe the same 1040 by 1040 by 2 volume, one as a single fill and the other as
// 13 * 13 = 169 fills of 80 by 80. The 65 * 65 columns must match, so the way a fill is stored
// must not show in the result.
TEST_F(ChunksTest, AWideFillEqualsItsTiles) {
    McFunctionStructure wide(*registry);
    ASSERT_TRUE(read_script(wide, dir / "wide.mcfunction", "fill 0 0 0 1039 1 1039 stone\nsetblock 500 1 500 glass\n").ok);
    std::string tiles;
    for (int z = 0; z < 1040; z += 80)
        for (int x = 0; x < 1040; x += 80)
            tiles += "fill " + std::to_string(x) + " 0 " + std::to_string(z) + " " + std::to_string(x + 79) + " 1 " +
                     std::to_string(z + 79) + " stone\n";
    McFunctionStructure tiled(*registry);
    ASSERT_TRUE(read_script(tiled, dir / "tiles.mcfunction", tiles + "setblock 500 1 500 glass\n").ok);
    for (int z = 0; z < 65; ++z) {
        std::vector<ChunkPos> row;
        for (int x = 0; x < 65; ++x) row.push_back({x, z});
        const ChunkDataMap a = wide.get_chunks(row).value;
        const ChunkDataMap b = tiled.get_chunks(row).value;
        ASSERT_EQ(a.size(), 65u);
        for (const auto& [pos, column] : a) {
            ASSERT_EQ(column.subchunks.size(), 1u);
            EXPECT_EQ(column.subchunks.at(-4).layers, b.at(pos).subchunks.at(-4).layers);
        }
    }
    EXPECT_EQ(wide.count_non_air_blocks().value, 1040u * 1040u * 2u);
    EXPECT_EQ(tiled.count_non_air_blocks().value, 1040u * 1040u * 2u);
}

TEST_F(ChunksTest, AnOffsetMovesTheColumnsAndRebuildsTheIndex) {
    load("setblock 0 0 0 stone\nsetblock 17 0 3 dirt\n");
    // Columns are requested before the move, so anything the structure prepared for the old
    // position already exists and would give wrong answers below if it were reused.
    EXPECT_EQ(block_at(chunks({{1, 0}}), 17, 0, 3, kAir), kDirt);
    structure->set_offset({16, 0, 0});
    // The size includes the offset: the dirt moves from x 17 to 33, so the extent is 0 to 33,
    // which is 34 wide.
    EXPECT_EQ(structure->size(), (Size{34, 1, 4}));
    const ChunkDataMap moved = chunks({{1, 0}, {2, 0}});
    EXPECT_EQ(block_at(moved, 16, 0, 0, kAir), kStone);
    EXPECT_EQ(block_at(moved, 33, 0, 3, kAir), kDirt);
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
}

TEST_F(ChunksTest, ManyThreadsGetEqualColumns) {
    std::string script;
    // Every fourth fill is air, so overlapping boxes both add and clear blocks, and the order in
    // which they apply affects the result.
    for (int i = 0; i < 200; ++i)
        script += "fill " + std::to_string(i) + " 0 " + std::to_string(i % 37) + " " + std::to_string(i + 20) + " " +
                  std::to_string(i % 50) + " " + std::to_string(i % 37 + 9) + (i % 4 ? " stone\n" : " air\n");
    load(script);
    const std::vector<ChunkPos> positions = all_columns();
    std::vector<ChunkDataMap> results(6);
    std::vector<std::thread> threads;
    // These are the first column requests on this structure, so any state it sets up on demand is
    // set up while six threads compete. The results vector already has its final size, so each
    // thread writes its own element and none moves.
    for (auto& result : results) threads.emplace_back([&] { result = structure->get_chunks(positions).value; });
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), positions.size());
        for (const auto& [pos, column] : result) {
            ASSERT_EQ(column.subchunks.size(), results[0].at(pos).subchunks.size());
            for (const auto& [key, blocks] : column.subchunks)
                EXPECT_EQ(blocks.layers[0], results[0].at(pos).subchunks.at(key).layers[0]);
        }
    }
}

TEST_F(ChunksTest, FarApartBlocksCountWithoutWalkingTheGap) {
    load("setblock 0 0 0 stone\nsetblock 2147483640 0 2147483640 dirt\nsetblock 2147483640 0 0 glass\n");
    EXPECT_EQ(structure->count_non_air_blocks().value, 3u);
    // 2147483640 / 16 rounds down to 134217727. The list is ordered by position, not by script
    // line: the glass column comes second although its line is last.
    const std::vector<ChunkPos> occupied{{0, 0}, {134217727, 0}, {134217727, 134217727}};
    EXPECT_EQ(structure->occupied_columns(3), occupied);
    // With three occupied columns, a limit of 2 gives no list at all rather than a shortened one.
    EXPECT_EQ(structure->occupied_columns(2), std::nullopt);
    EXPECT_EQ(block_at(chunks({{134217727, 134217727}}), 2147483640, 0, 2147483640, kAir), kDirt);
}

TEST_F(ChunksTest, WideFillsCountFromTheirBoxes) {
    load("fill 0 0 0 99999 0 99999 stone\n");
    EXPECT_EQ(structure->count_non_air_blocks().value, std::size_t{100000} * 100000);
    // Later boxes win over earlier ones, narrow or wide, inside and outside the wide fills.
    load("fill 0 0 0 99999 3 99999 stone\nsetblock 5 1 5 air\nsetblock 200000 0 0 dirt\n"
         "fill 0 0 0 99999 0 99999 air\nsetblock 7 0 7 glass\n");
    // Four layers hold 4 * 10^10 stone. The air at height 1 takes one away, the dirt outside the
    // fill adds one, the last fill clears the whole bottom layer and the glass adds one there: 3 *
    // 10^10 - 1 + 1 + 1.
    EXPECT_EQ(structure->count_non_air_blocks().value, std::size_t{100000} * 100000 * 3 + 1);
}

// The grid of box faces against every block of random small scripts.
TEST(BoxCellCount, AgreesWithBlockByBlockPlacement) {
    // A fixed seed and wrapping unsigned arithmetic repeat the same 200 rounds on each run, so the
    // round number printed on failure is enough to find the boxes again.
    std::uint32_t seed = 12345;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::int64_t>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<CountedBox> boxes;
        int cells[8][8][8] = {};
        const int count = 1 + static_cast<int>(next(6));
        for (int i = 0; i < count; ++i) {
            const std::int64_t x = next(8), y = next(8), z = next(8);
            // Each end is drawn from what is left of the grid: with x = 5, next(3) adds 0 to 2, so
            // the box ends at 7 at most. Both ends are inclusive.
            const WorldBox box{x, x + next(8 - static_cast<int>(x)), y, y + next(8 - static_cast<int>(y)),
                               z, z + next(8 - static_cast<int>(z))};
            const bool non_air = next(3) != 0;
            boxes.push_back({box, non_air});
            for (std::int64_t a = box.x0; a <= box.x1; ++a)
                for (std::int64_t b = box.y0; b <= box.y1; ++b)
                    for (std::int64_t c = box.z0; c <= box.z1; ++c) cells[a][b][c] = non_air ? 1 : 0;
        }
        // The clip can trim x from below and y from above, and it drops z = 0, so boxes that stick
        // out must be cut before they are counted.
        const WorldBox clip{next(4), 7, 0, 7 - next(4), 1, 7};
        unsigned expected = 0;
        for (std::int64_t a = clip.x0; a <= clip.x1; ++a)
            for (std::int64_t b = clip.y0; b <= clip.y1; ++b)
                for (std::int64_t c = clip.z0; c <= clip.z1; ++c) expected += static_cast<unsigned>(cells[a][b][c]);
        EXPECT_EQ(static_cast<unsigned>(count_non_air_cells(boxes, clip)), expected) << round;
    }
}

TEST_F(ChunksTest, ATallFillFailsInsteadOfExhaustingMemory) {
    load("fill 0 0 0 0 2000000000 0 stone\n");
    const ChunkPos origin{0, 0};
    // Heights 0 to 2000000000 touch 125000001 subchunks in a single column, far past the bound, so
    // the request has to end in an error.
    EXPECT_EQ(structure->get_chunks(std::span(&origin, 1)).error, "MCFunction 请求展开量超过限制 32768");
    EXPECT_EQ(structure->count_non_air_blocks().error, "MCFunction 请求展开量超过限制 32768");
    SubchunkAllowance allowance;
    EXPECT_FALSE(allowance.take(kMaxSubchunksPerRequest + 1));
    // The refused take above must leave the allowance untouched: this one uses all but one, the
    // next uses the last, and then nothing is left.
    EXPECT_TRUE(allowance.take(kMaxSubchunksPerRequest - 1));
    EXPECT_TRUE(allowance.take());
    EXPECT_FALSE(allowance.take());
}

TEST_F(ChunksTest, VisitChunksHandsOverEachColumn) {
    load("setblock 0 0 0 stone\nsetblock 16 0 0 dirt\n");
    std::vector<ChunkPos> seen;
    // Unlike the map from get_chunks, visits follow the request order and repeat a position that
    // is listed twice.
    const std::vector<ChunkPos> positions = {{1, 0}, {0, 0}, {1, 0}};
    ASSERT_TRUE(structure->visit_chunks(positions, [&](ChunkPos pos, const ChunkData& column) {
        seen.push_back(pos);
        EXPECT_EQ(column.subchunks.size(), 1u);
        return make_ok();
    }).ok);
    EXPECT_EQ(seen, positions);
    EXPECT_EQ(structure->visit_chunks(positions, ChunkVisitor()).error, "chunk visitor is empty");
    EXPECT_EQ(structure->visit_chunks(positions, [](ChunkPos, const ChunkData&) { return make_error("stop"); }).error,
              "stop");
}

}  // namespace
}  // namespace korvel::mcfunction_test
