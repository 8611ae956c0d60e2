// Schem world streaming against a recording target: slabs and rows, path
// choice, limits, messages, the thread count and the verification checksum.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_world_stream.hpp"
#include "schem_file_builder.hpp"
#include "schem_world_support.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class SchemStream : public ::testing::Test {
protected:
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
        air = registry->air_runtime_id;
        stone = *registry->resolve_runtime_id("minecraft:stone");
        dirt = *registry->resolve_runtime_id("minecraft:dirt");
    }

    // Palette 0 air, 1 stone, 2 dirt.
    RawSchem make(Size size, std::vector<std::uint32_t> indices) {
        RawSchem schem;
        schem.size = size;
        schem.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}, {"minecraft:dirt", 2}};
        schem.indices = std::move(indices);
        return schem;
    }

    std::unique_ptr<SchemStructure> open(const RawSchem& schem, bool world_stream = true, bool single_pass = false) {
        const fs::path file = dir / ("in" + std::to_string(files++) + ".schem");
        write_raw_schem(file, schem);
        auto structure = std::make_unique<SchemStructure>(*registry, schem.nested ? 3 : 2);
        structure->set_open_mode(world_stream, world_stream, single_pass);
        const Result<void> read = structure->read(file);
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }

    std::uint32_t runtime_of(std::uint32_t index) const { return index == 1 ? stone : index == 2 ? dirt : air; }

    RuntimeRegistry* registry = nullptr;
    std::uint32_t air = 0, stone = 0, dirt = 0;
    testkit::TempDir dir;
    int files = 0;
};

// Block of a recorded native-order subchunk.
std::uint32_t native_at(const ChunkData& chunk, std::int32_t key, int x, int y, int z) {
    return chunk.subchunks.at(key).layers[0][native_layer_index(x, y, z)];
}

TEST_F(SchemStream, TwoSlabsAndTwoColumns) {
    const Size size{17, 17, 1};
    std::vector<std::uint32_t> indices(17 * 17, 1);
    indices[16 * 17 + 16] = 2;  // x 16, y 16: the only block of the second column's top slab
    auto structure = open(make(size, indices));
    ASSERT_TRUE(structure->block_data_is_deferred());
    RecordingTarget target;
    std::uint64_t total = 0;
    int done = 0;
    WorldWriteOptions callbacks;
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { ++done; };
    ASSERT_TRUE(structure->write_to_world(target, {5, 2, -7}, callbacks).ok);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(done, 2);
    ASSERT_EQ(target.calls.size(), 2u);
    const auto& bottom = target.calls[0].chunks;
    ASSERT_EQ(bottom.size(), 2u);
    EXPECT_EQ(bottom[0].first, (ChunkPos{5, -7}));
    EXPECT_EQ(bottom[1].first, (ChunkPos{6, -7}));
    EXPECT_TRUE(bottom[0].second.native_layout);
    EXPECT_EQ(native_at(bottom[0].second, 2, 15, 15, 0), stone);
    EXPECT_EQ(native_at(bottom[1].second, 2, 0, 0, 0), stone);
    EXPECT_EQ(native_at(bottom[1].second, 2, 1, 0, 0), air);
    const auto& top = target.calls[1].chunks;
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(native_at(top[0].second, 3, 0, 0, 0), stone);
    EXPECT_EQ(native_at(top[0].second, 3, 0, 1, 0), air);
    EXPECT_EQ(native_at(top[1].second, 3, 0, 0, 0), dirt);
    EXPECT_EQ(top[1].second.subchunks.at(3).layers[1][0], air);
}

// Waterlogged palette entries put still water in the second layer, on the
// direct road from the source and from the spool and on the generic road;
// columns and subchunks reused from slab to slab and row to row keep no
// water of an earlier one, and dry blocks and air stand in none.
TEST_F(SchemStream, WaterloggedEntriesPlaceStillWater) {
    const std::uint32_t water = still_water_runtime_id(*registry).value();
    RawSchem schem = make(Size{17, 17, 17}, std::vector<std::uint32_t>(17 * 17 * 17, 0));
    schem.palette.emplace_back("minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=true]", 3);
    schem.palette.emplace_back("minecraft:oak_stairs[facing=east,half=bottom,shape=straight,waterlogged=false]", 4);
    const auto at = [](int x, int y, int z) { return static_cast<std::size_t>((y * 17 + z) * 17 + x); };
    // Wet cells in the first slab and row only, dry stairs where a reused
    // column of a later slab or row stands.
    const std::vector<std::array<int, 3>> wet = {{0, 0, 0}, {15, 15, 15}, {16, 0, 3}, {16, 15, 15}};
    for (const auto& [x, y, z] : wet) schem.indices[at(x, y, z)] = 3;
    for (const auto& [x, y, z] : std::vector<std::array<int, 3>>{{0, 16, 0}, {15, 16, 15}, {0, 0, 16}, {16, 16, 16}})
        schem.indices[at(x, y, z)] = 4;
    schem.indices[at(5, 5, 5)] = 1;
    std::map<testkit::BlockPosition, std::uint32_t> expected;
    for (const auto& [x, y, z] : wet) expected[{x, y, z}] = water;
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "from the source" : "from the spool");
        auto structure = open(schem, deferred);
        EXPECT_EQ(structure->block_data_is_deferred(), deferred);
        RecordingTarget target;
        ASSERT_TRUE(structure->write_to_world(target, {0, 4, 0}, {}).ok);
        std::map<testkit::BlockPosition, std::uint32_t> placed;
        for (const auto& call : target.calls) {
            for (const auto& [pos, chunk] : call.chunks) {
                for (const auto& [key, blocks] : chunk.subchunks) {
                    for (int i = 0; i < 4096; ++i) {
                        if (blocks.layers[1][i] == air) continue;
                        // Native order: x * 256 + y * 16 + z.
                        placed[{pos.x * 16 + i / 256, (key - 4) * 16 + (i / 16) % 16, pos.z * 16 + i % 16}] =
                            blocks.layers[1][i];
                    }
                }
            }
        }
        EXPECT_EQ(placed, expected);
    }
    auto spooled = open(schem, false);
    EXPECT_EQ(testkit::structure_chunk_blocks(*spooled, air, 1), expected);
}

// Slabs read ahead on their own thread (a budget for two slab windows) and
// one at a time (a budget for one), with one and with several workers: the
// same saves, each column's subchunk holding exactly its blocks, although
// columns and subchunks are reused from row to row and slab to slab (a
// column full in one slab and empty in the next, ragged edges on every axis).
TEST_F(SchemStream, ReadAheadAndReusedColumnsPlaceEveryBlock) {
    const Size size{37, 50, 21};
    std::vector<std::uint32_t> indices(std::size_t(size.x) * size.y * size.z);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t y = i / (std::size_t(size.x) * size.z);
        const std::size_t x = i % std::size_t(size.x);
        // Slab 1 leaves the first chunk column empty; slab 2 holds blocks only there.
        const bool empty = (y / 16 == 1 && x < 16) || (y / 16 == 2 && x >= 16);
        indices[i] = empty ? 0 : (state >> 24) % 3;
    }
    const RawSchem schem = make(size, indices);
    const std::uint64_t plane = std::uint64_t(size.x) * size.z;
    const std::uint64_t one_window = plane * 16 * 2 + 3 * 40'960 + 33'554'432;
    struct Case {
        std::uint64_t budget;
        std::uint64_t threads;
    };
    std::vector<RecordingTarget::Call> first;
    for (const Case c : {Case{one_window, 1}, Case{one_window + plane * 32, 1}, Case{one_window + plane * 32, 8},
                         Case{one_window, 3}}) {
        SCOPED_TRACE(c.budget - one_window + c.threads);
        auto structure = open(schem);
        RecordingTarget target;
        WorldWriteOptions callbacks;
        callbacks.limits.soft_memory_budget = c.budget;
        callbacks.limits.threads = c.threads;
        const SubChunkPos origin{2, -3, 4};
        ASSERT_TRUE(structure->write_to_world(target, origin, callbacks).ok);
        ASSERT_EQ(target.calls.size(), 4u * 2u);  // four slabs of two chunk rows
        for (std::size_t call = 0; call < target.calls.size(); ++call) {
            const std::int32_t slab = static_cast<std::int32_t>(call / 2);
            const std::int32_t cz = static_cast<std::int32_t>(call % 2);
            for (const auto& [pos, chunk] : target.calls[call].chunks) {
                ASSERT_EQ(chunk.subchunks.size(), 1u);
                const std::int32_t key = origin.y + slab;
                const SubChunkBlocks& blocks = chunk.subchunks.at(key);
                for (int x = 0; x < 16; ++x) {
                    for (int y = 0; y < 16; ++y) {
                        for (int z = 0; z < 16; ++z) {
                            const int sx = (pos.x - origin.x) * 16 + x, sy = slab * 16 + y, sz = cz * 16 + z;
                            const bool inside = sx < size.x && sy < size.y && sz < size.z;
                            const std::uint32_t expected =
                                inside ? runtime_of(indices[(std::size_t(sy) * size.z + sz) * size.x + sx]) : air;
                            ASSERT_EQ(blocks.layers[0][native_layer_index(x, y, z)], expected)
                                << sx << "," << sy << "," << sz;
                            ASSERT_EQ(blocks.layers[1][native_layer_index(x, y, z)], air);
                        }
                    }
                }
            }
        }
        // Slab 1 leaves out the first of the three columns, slab 2 the other two.
        EXPECT_EQ(target.calls[2].chunks.size(), 2u);
        EXPECT_EQ(target.calls[2].chunks[0].first.x, origin.x + 1);
        EXPECT_EQ(target.calls[4].chunks.size(), 1u);
        EXPECT_EQ(target.calls[4].chunks[0].first.x, origin.x);
        if (first.empty()) {
            first = target.calls;
            continue;
        }
        for (std::size_t call = 0; call < first.size(); ++call) {
            ASSERT_EQ(target.calls[call].chunks.size(), first[call].chunks.size());
            for (std::size_t i = 0; i < first[call].chunks.size(); ++i) {
                EXPECT_EQ(target.calls[call].chunks[i].first, first[call].chunks[i].first);
                const auto& ours = *target.calls[call].chunks[i].second.subchunks.begin();
                const auto& theirs = *first[call].chunks[i].second.subchunks.begin();
                EXPECT_EQ(ours.first, theirs.first);
                EXPECT_TRUE(ours.second.layers == theirs.second.layers);
            }
        }
    }
}

TEST_F(SchemStream, ThrowingProgressCallbackFailsAsTheCallbacksFailure) {
    struct Case {
        bool throw_in_total;
        std::string message;
    };
    const Case cases[] = {{true, "on_total 回调抛出异常: host refused"},
                          {false, "on_chunk 回调抛出异常: host refused"}};
    for (const Case& c : cases) {
        auto structure = open(make({2, 2, 2}, std::vector<std::uint32_t>(8, 1)));
        RecordingTarget target;
        WorldWriteOptions callbacks;
        callbacks.on_total = [&](std::uint64_t) {
            if (c.throw_in_total) throw std::runtime_error("host refused");
        };
        callbacks.on_chunk = [] { throw std::runtime_error("host refused"); };
        const Result<void> written = structure->write_to_world(target, {}, callbacks);
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.error, c.message);
    }
}

TEST_F(SchemStream, AirOnlyWritesEmptyBatchesAndStillCounts) {
    auto structure = open(make({20, 20, 20}, std::vector<std::uint32_t>(8000, 0)));
    RecordingTarget target;
    std::uint64_t total = 0;
    int done = 0;
    WorldWriteOptions callbacks;
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { ++done; };
    ASSERT_TRUE(structure->write_to_world(target, {}, callbacks).ok);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(done, 4);
    ASSERT_EQ(target.calls.size(), 4u);  // 2 slabs x 2 rows
    for (const auto& call : target.calls) EXPECT_TRUE(call.chunks.empty());
}

// Four columns four slabs tall: each saved slab ticks off a quarter of the
// row, so the host's count moves with every save, not all at the last slab.
TEST_F(SchemStream, ChunkTicksFollowTheSavedSlabs) {
    auto structure = open(make({64, 64, 1}, std::vector<std::uint32_t>(64 * 64, 1)));
    RecordingTarget target;
    std::uint64_t total = 0;
    std::vector<std::size_t> saves_at_tick;
    WorldWriteOptions callbacks;
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { saves_at_tick.push_back(target.calls.size()); };
    ASSERT_TRUE(structure->write_to_world(target, {}, callbacks).ok);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(saves_at_tick, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST_F(SchemStream, ColumnOfTheFirstRowOnly) {
    std::vector<std::uint32_t> indices(1 * 1 * 32, 0);
    indices[3] = 1;  // z 3: first chunk row
    auto structure = open(make({1, 1, 32}, indices));
    RecordingTarget target;
    ASSERT_TRUE(structure->write_to_world(target, {}, {}).ok);
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[0].chunks.size(), 1u);
    EXPECT_TRUE(target.calls[1].chunks.empty());
}

TEST_F(SchemStream, SubchunkAboveTheOverworldFailsAfterTheFirstSlab) {
    auto structure = open(make({1, 17, 1}, std::vector<std::uint32_t>(17, 1)));
    RecordingTarget target;
    const Result<void> result = structure->write_to_world(target, {0, 19, 0}, {});
    EXPECT_EQ(result.error, "目标 subchunk 超出 Overworld 高度范围: subY=20");
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_TRUE(target.calls[0].chunks[0].second.subchunks.contains(19));
}

// Rows of a slab start while the last rows of the slab before it are still
// being materialised, yet a failure stops the placement in row order: a
// failed save is reported and nothing after it is saved or ticked off, and a
// slab that cannot be placed fails only after every row before it is saved.
TEST_F(SchemStream, FailuresKeepRowOrderAcrossSlabs) {
    struct FailingTarget : RecordingTarget {
        std::size_t fail_at = 0;
        Result<void> save_chunks(std::span<const ChunkWrite> chunks) override {
            if (calls.size() + 1 == fail_at) return make_error("save refused");
            return RecordingTarget::save_chunks(chunks);
        }
    };
    struct Case {
        std::size_t fail_at;
        std::int32_t origin_y;
        const char* error;
        std::size_t saved;
    };
    const Case cases[] = {
        {4, 0, "save refused", 3},  // the first row of the second slab
        {6, 0, "save refused", 5},  // its last row, the third slab's rows in flight
        {0, 18, "目标 subchunk 超出 Overworld 高度范围: subY=20", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_at);
        // Three chunk rows of three columns in each of three slabs.
        auto structure = open(make({40, 40, 40}, std::vector<std::uint32_t>(40 * 40 * 40, 1)));
        FailingTarget target;
        target.fail_at = c.fail_at;
        std::size_t ticks = 0;
        WorldWriteOptions callbacks;
        callbacks.limits.threads = 3;
        callbacks.on_chunk = [&] { ++ticks; };
        const Result<void> placed = structure->write_to_world(target, {0, c.origin_y, 0}, callbacks);
        EXPECT_EQ(placed.error, c.error);
        ASSERT_EQ(target.calls.size(), c.saved);
        EXPECT_EQ(ticks, c.saved);  // one column's share of the height per saved row
        for (std::size_t call = 0; call < c.saved; ++call) {
            const auto& chunks = target.calls[call].chunks;
            ASSERT_EQ(chunks.size(), 3u);
            EXPECT_EQ(chunks[0].first.z, static_cast<std::int32_t>(call % 3));
            EXPECT_TRUE(chunks[0].second.subchunks.contains(c.origin_y + static_cast<std::int32_t>(call / 3)));
        }
    }
}

TEST_F(SchemStream, EntryCountMismatches) {
    RecordingTarget target;
    // One entry too many: every slab is saved, then the trailing entry fails.
    auto more = open(make({1, 17, 1}, std::vector<std::uint32_t>(18, 1)));
    EXPECT_EQ(more->write_to_world(target, {}, {}).error, "Schem BlockData 方块数超过 size");
    EXPECT_EQ(target.calls.size(), 2u);
    // One too few: the reader's check that the payload holds enough bytes is
    // passed by a two-byte varint; the last slab's read fails.
    std::vector<std::uint32_t> fewer(16, 1);
    fewer.push_back(200);
    auto short_data = open(make({1, 18, 1}, fewer));
    target.calls.clear();
    EXPECT_EQ(short_data->write_to_world(target, {}, {}).error,
              "Schem BlockData varint 读取失败或 palette 索引越界");
    EXPECT_EQ(target.calls.size(), 1u);  // the first slab was whole
}

TEST_F(SchemStream, BudgetBoundary) {
    // plane 40 x 20 = 800: window 25,600 bytes; reserve 3 x 40,960 + 32 MiB.
    const std::uint64_t need = 800ull * 16 * 2 + 3 * 40'960 + 33'554'432;
    for (const std::uint64_t budget : {need, need - 1}) {
        auto structure = open(make({40, 1, 20}, std::vector<std::uint32_t>(800, 1)));
        RecordingTarget target;
        bool total_called = false;
        WorldWriteOptions callbacks;
        callbacks.limits.soft_memory_budget = budget;
        callbacks.on_total = [&](std::uint64_t) { total_called = true; };
        const Result<void> result = structure->write_to_world(target, {}, callbacks);
        EXPECT_TRUE(total_called);
        if (budget == need) {
            EXPECT_TRUE(result.ok) << result.error;
        } else {
            EXPECT_EQ(result.error, "Schem 直接世界流的 16 层 slab 超过 soft_memory_budget (需要 " +
                                        std::to_string(need) + " bytes，预算 " + std::to_string(budget) +
                                        " bytes)；请提高 soft_memory_budget (korvel --budget)");
            EXPECT_TRUE(target.calls.empty());
        }
    }
}

TEST_F(SchemStream, OffsetOrWidePaletteTakesTheGenericRoad) {
    // Highest index 65535 streams directly.
    RawSchem direct = make({2, 1, 1}, {1, 65535});
    direct.palette.emplace_back("minecraft:dirt", 65535);
    direct.palette.erase(direct.palette.begin() + 2);
    auto narrow = open(direct);
    RecordingTarget target;
    ASSERT_TRUE(narrow->write_to_world(target, {}, {}).ok);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_TRUE(target.calls[0].chunks[0].second.native_layout);

    // 65536, with the palette after the data so the data is deferred first.
    RawSchem wide = make({2, 1, 1}, {1, 65536});
    wide.palette.emplace_back("minecraft:dirt", 65536);
    wide.palette.erase(wide.palette.begin() + 2);
    wide.palette_after_data = true;
    auto refused = open(wide);
    ASSERT_TRUE(refused->block_data_is_deferred());
    WorldWriteOptions no_spool;
    no_spool.limits.allow_temporary_spool = false;
    EXPECT_EQ(refused->write_to_world(target, {}, no_spool).error,
              "capability error: Schem palette 索引超过 uint16，世界流式写入需要临时 BlockData spool，但 "
              "allow_temporary_spool=false");

    WorldWriteOptions spool;
    spool.limits.temporary_directory = dir / "spool";
    target.calls.clear();
    ASSERT_TRUE(refused->write_to_world(target, {1, 0, 1}, spool).ok);
    EXPECT_FALSE(refused->block_data_is_deferred());
    EXPECT_EQ(refused->block_data_spool_path().parent_path(), dir / "spool");
    ASSERT_FALSE(target.calls.empty());
    const ChunkData& chunk = target.calls[0].chunks.at(0).second;
    EXPECT_FALSE(chunk.native_layout);
    EXPECT_EQ(chunk.subchunks.at(0).layers[0][frame_layer_index(0, 0, 0)], stone);
    EXPECT_EQ(chunk.subchunks.at(0).layers[0][frame_layer_index(1, 0, 0)], dirt);

    // Any offset, deferred data included.
    auto shifted = open(make({2, 1, 1}, {1, 2}));
    shifted->set_offset({1, 0, 0});
    target.calls.clear();
    ASSERT_TRUE(shifted->write_to_world(target, {}, spool).ok);
    ASSERT_FALSE(target.calls.empty());
    const ChunkData& moved = target.calls[0].chunks.at(0).second;
    EXPECT_FALSE(moved.native_layout);
    EXPECT_EQ(moved.subchunks.at(0).layers[0][frame_layer_index(1, 0, 0)], stone);
}

TEST_F(SchemStream, FallbackSpoolHonoursTheFileLimit) {
    RawSchem wide = make({64, 1, 1}, std::vector<std::uint32_t>(64, 65536));
    wide.palette.emplace_back("minecraft:gold_block", 65536);
    wide.palette_after_data = true;
    auto structure = open(wide);
    RecordingTarget target;
    WorldWriteOptions callbacks;
    callbacks.limits.temporary_directory = dir / "limited";
    callbacks.limits.temporary_file_limit_bytes = 100;
    EXPECT_EQ(structure->write_to_world(target, {}, callbacks).error,
              "Schem 临时 BlockData spool 超过 temporary_file_limit_bytes");
    EXPECT_TRUE(structure->block_data_is_deferred());
    EXPECT_TRUE(fs::is_empty(dir / "limited"));
    callbacks.limits.temporary_file_limit_bytes = 192;
    EXPECT_TRUE(structure->write_to_world(target, {}, callbacks).ok);
    EXPECT_EQ(structure->block_data_length(), 192u);
}

struct ThreadCase {
    const char* env;  // null: unset
    std::uint64_t tasks;
    std::uint64_t requested;
    std::uint64_t expected;
};

TEST(SchemMaterializeThreads, CountRule) {
    const ThreadCase cases[] = {
        {"4", 3, 0, 3},   {"0", 5, 0, 1},  {"3x", 5, 0, 2}, {"", 5, 0, 2},   {nullptr, 5, 0, 2},
        {"4", 10, 6, 6},  {"64", 20, 0, 8}, {nullptr, 20, 12, 8}, {"4", 1, 6, 1}, {"+4", 5, 0, 2},
    };
    for (const ThreadCase& c : cases) {
        ScopedEnv env("KORVEL_SCHEM_MATERIALIZE_THREADS", c.env);
        EXPECT_EQ(schem_materialize_thread_count(c.tasks, c.requested), c.expected)
            << (c.env ? c.env : "(unset)") << " tasks " << c.tasks << " requested " << c.requested;
    }
}

// The checksum recomputed from the indices alone: grid terms, then for every
// slab and column holding a non-air block (s - 4) plus its 4,096 primary and
// 4,096 secondary identifiers, air filling what the structure does not cover.
std::uint64_t expected_checksum(const Size& size, const std::vector<std::uint32_t>& indices,
                                const std::function<std::uint32_t(std::uint32_t)>& runtime, std::uint32_t air) {
    const int nx = (size.x + 15) / 16, nz = (size.z + 15) / 16;
    std::uint64_t sum = 0;
    for (int cx = 0; cx < nx; ++cx)
        for (int cz = 0; cz < nz; ++cz) sum += static_cast<std::uint64_t>(cx + cz);
    for (int s = 0; s * 16 < size.y; ++s) {
        for (int cz = 0; cz < nz; ++cz) {
            for (int cx = 0; cx < nx; ++cx) {
                std::uint64_t term = static_cast<std::uint64_t>(static_cast<std::int64_t>(s - 4)) + 4096ull * air;
                bool any = false;
                for (int y = 0; y < 16; ++y)
                    for (int z = 0; z < 16; ++z)
                        for (int x = 0; x < 16; ++x) {
                            const int wx = cx * 16 + x, wy = s * 16 + y, wz = cz * 16 + z;
                            std::uint32_t id = air;
                            if (wx < size.x && wy < size.y && wz < size.z) {
                                id = runtime(indices[(static_cast<std::size_t>(wy) * size.z + wz) * size.x + wx]);
                            }
                            any = any || id != air;
                            term += id;
                        }
                if (any) sum += term;
            }
        }
    }
    return sum;
}

TEST_F(SchemStream, VerifyChecksumAndProfileLines) {
    const Size size{37, 21, 19};
    std::vector<std::uint32_t> indices(static_cast<std::size_t>(size.x) * size.y * size.z);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = (i * 2654435761u >> 7) % 7 == 0 ? 2 : (i % 11 == 0);
    auto structure = open(make(size, indices));
    ScopedEnv verify("KORVEL_VERIFY", "1");
    ScopedEnv profile("KORVEL_PROFILE", "1");
    RecordingTarget target;
    ::testing::internal::CaptureStderr();
    const Result<void> result = structure->write_to_world(target, {}, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok) << result.error;
    const std::uint64_t expected =
        expected_checksum(size, indices, [this](std::uint32_t i) { return runtime_of(i); }, air);
    EXPECT_NE(err.find("schem_world_checksum=" + std::to_string(expected) + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("schem_world_profile source=gzip_direct decode_ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" non_air_scan_ms="), std::string::npos);
    EXPECT_NE(err.find(" save_ms="), std::string::npos);
    // Spooled in a conversion-mode read, the same structure streams from its spool file.
    auto spooled = open(make(size, indices), false);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(spooled->write_to_world(target, {}, {}).ok);
    const std::string err2 = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err2.find("schem_world_profile source=temp_file "), std::string::npos) << err2;
    EXPECT_NE(err2.find("schem_world_checksum=" + std::to_string(expected) + "\n"), std::string::npos) << err2;
}

// Three pieces and a half of varints, one of them cut by every piece's end,
// read through the read-ahead source: every value in order, then the end,
// with the inner reader consumed to its last byte.
TEST(SchemReadAhead, HandsOutEveryPieceOfTheInnerReader) {
    std::string bytes(1, '\x05');
    std::vector<std::uint32_t> values{5};
    for (std::uint32_t i = 0; bytes.size() < 3 * schem::kLargeReadBufferBytes + 12'345; ++i) {
        const std::uint32_t value = 128 + (i * 7919u) % 300;
        bytes += static_cast<char>((value & 0x7F) | 0x80);
        bytes += static_cast<char>(value >> 7);
        values.push_back(value);
    }
    std::istringstream input(bytes);
    schem::LimitedEncodedReader inner(input, bytes.size());
    ASSERT_EQ(inner.capacity(), schem::kLargeReadBufferBytes);
    std::size_t read = 0;
    {
        schem::ReadAheadSource ahead(inner);
        EXPECT_TRUE(ahead.read_values(values.size(), 427, [&](std::uint32_t v) {
            if (read < values.size() && v == values[read]) ++read;
        }));
        std::uint8_t extra = 0;
        EXPECT_FALSE(ahead.read_byte(extra));
    }
    EXPECT_EQ(read, values.size());
    EXPECT_TRUE(inner.consumed_completely());
}

// Pieces of 1,000 single-byte values, counted as they are loaded; the piece
// numbered `failing` throws instead.
class CountedPieces final : public schem::VarintSource {
public:
    CountedPieces(int pieces, int failing) : VarintSource(1'000), pieces_(pieces), failing_(failing) {}

    bool refill() override {
        position_ = 0;
        filled_ = 0;
        if (loaded == pieces_) return false;
        if (loaded == failing_) throw std::runtime_error("inflate failed");
        std::memset(buffer_, loaded % 100, capacity_);
        filled_ = capacity_;
        ++loaded;
        return true;
    }

    std::atomic<int> loaded{0};

private:
    int pieces_;
    int failing_;
};

// The loader keeps at most its pieces ahead of the reading, stops when the
// reading ends early, and a failing load reaches the reader after every
// piece loaded before it.
TEST(SchemReadAhead, LoadsABoundedNumberOfPiecesAheadAndHandsOnAFailure) {
    {
        CountedPieces inner(100, -1);
        schem::ReadAheadSource ahead(inner);
        std::uint8_t first = 99;
        ASSERT_TRUE(ahead.read_byte(first));
        EXPECT_EQ(first, 0);
        // Waits (a minute at most) for the loader to fill its queue, then
        // gives it time to go past it if it would.
        for (int i = 0; i < 12'000 && inner.loaded < 1 + int(schem::ReadAheadSource::kPiecesAhead); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(inner.loaded, 1 + int(schem::ReadAheadSource::kPiecesAhead));
    }
    CountedPieces inner(100, 3);
    schem::ReadAheadSource ahead(inner);
    std::uint64_t read = 0;
    const auto read_all = [&] {
        std::uint8_t byte = 0;
        while (ahead.read_byte(byte)) {
            EXPECT_EQ(byte, read / 1'000);
            ++read;
        }
    };
    EXPECT_THROW(read_all(), std::runtime_error);
    EXPECT_EQ(read, 3'000u);
}

// The number of subchunk records and a hash over every key and value of a
// world folder's database, read by plyvel.
std::string database_digest(const fs::path& world) {
    const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_digest.py").string();
    std::string output;
    EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + world.string() + "'", &output), 0)
        << output;
    return output;
}

// The line KORVEL_VERIFY adds to standard error, empty when there is none.
std::string checksum_line(const std::string& err) {
    const std::size_t at = err.find("schem_world_checksum=");
    return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
}

// Into the world adapter the workers encode the columns themselves and the
// inflating reads ahead on its own thread: the database holds the same
// records, key for key and byte for byte, with one worker or eight, from the
// source or from the spool file, as the generic pipeline writes them, and an
// archive holds that database too. The verification sum agrees with the
// road of materialised rows.
TEST_F(SchemStream, EncodingRoadWritesTheSameDatabaseWithAnyWorkerCount) {
    const Size size{45, 40, 37};
    std::vector<std::uint32_t> indices(std::size_t(size.x) * size.y * size.z);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t y = i / (std::size_t(size.x) * size.z);
        const std::size_t x = i % std::size_t(size.x);
        // Slab 1 leaves the middle chunk column empty.
        indices[i] = y / 16 == 1 && x >= 16 && x < 32 ? 0 : (state >> 24) % 3;
    }
    const RawSchem schem = make(size, indices);
    const SubChunkPos origin{-2, -4, 3};
    ScopedEnv verify("KORVEL_VERIFY", "1");
    const auto place = [&](const fs::path& world, std::uint64_t threads, bool world_stream) {
        auto structure = open(schem, world_stream);
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
        EXPECT_TRUE(adapter.ok) << adapter.error;
        WorldWriteOptions callbacks;
        callbacks.limits.threads = threads;
        ::testing::internal::CaptureStderr();
        const Result<void> placed = structure->write_to_world(adapter.value, origin, callbacks);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(placed.ok) << placed.error;
        EXPECT_TRUE(adapter.value.commit().ok);
        return checksum_line(err);
    };
    const std::string sum = place(dir / "one", 1, true);
    ASSERT_FALSE(sum.empty());
    EXPECT_EQ(place(dir / "eight", 8, true), sum);
    EXPECT_EQ(place(dir / "spooled", 3, false), sum);
    EXPECT_EQ(place(dir / "archive.mcworld", 8, true), sum);
    RecordingTarget recorded;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open(schem)->write_to_world(recorded, origin, {}).ok);
    EXPECT_EQ(checksum_line(::testing::internal::GetCapturedStderr()), sum);
    {
        auto structure = open(schem, false);
        auto adapter = BedrockWorldAdapter::open(dir / "generic", WorldOpenOptions{true, true, dir.path(), 0});
        ASSERT_TRUE(adapter.ok) << adapter.error;
        ASSERT_TRUE(write_structure_to_world(*structure, adapter.value, origin, {}).ok);
        ASSERT_TRUE(adapter.value.commit().ok);
    }
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 -c 'import sys, zipfile; "
                                   "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" +
                                   (dir / "archive.mcworld").string() + "' '" + (dir / "unpacked").string() + "'"),
              0);
    const std::string one = database_digest(dir / "one");
    ASSERT_EQ(one.rfind("0 ", 0), std::string::npos) << one;
    EXPECT_EQ(database_digest(dir / "eight"), one);
    EXPECT_EQ(database_digest(dir / "spooled"), one);
    EXPECT_EQ(database_digest(dir / "generic"), one);
    EXPECT_EQ(database_digest(dir / "unpacked"), one);
}

// Into the world adapter with several workers the rows are written on a
// thread of their own: every column is still ticked off, after its rows are
// in the database, and a host refusing a tick fails the placement with the
// callback's message.
TEST_F(SchemStream, RowsWrittenOnTheirOwnThreadAreTickedOffInOrder) {
    const Size size{70, 40, 50};
    std::vector<std::uint32_t> indices(std::size_t(size.x) * size.y * size.z);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i % 5 == 0 ? 0 : 1 + i % 2;
    const RawSchem schem = make(size, indices);
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "host refuses" : "host counts");
        auto structure = open(schem);
        const fs::path world = dir / (refuse ? "refused" : "counted");
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
        ASSERT_TRUE(adapter.ok) << adapter.error;
        std::uint64_t total = 0;
        std::uint64_t done = 0;
        WorldWriteOptions callbacks;
        callbacks.limits.threads = 8;
        callbacks.on_total = [&](std::uint64_t n) { total = n; };
        callbacks.on_chunk = [&] {
            if (refuse && done == 7) throw std::runtime_error("host refused");
            ++done;
        };
        const Result<void> placed = structure->write_to_world(adapter.value, {0, -4, 0}, callbacks);
        if (refuse) {
            EXPECT_FALSE(placed.ok);
            EXPECT_EQ(placed.error, "on_chunk 回调抛出异常: host refused");
            EXPECT_TRUE(adapter.value.discard().ok);
            continue;
        }
        ASSERT_TRUE(placed.ok) << placed.error;
        ASSERT_TRUE(adapter.value.commit().ok);
        EXPECT_EQ(total, 20u);
        EXPECT_EQ(done, 20u);
        const std::string digest = database_digest(world);
        EXPECT_EQ(digest.rfind("60 ", 0), 0u) << digest;
    }
}

// A single-pass read stops at the block data (size and palette came first)
// and the placement reads it from there: the database is the one the two
// passes write, for both layouts and any worker count, and a second
// placement of the same structure reads the file again. Five columns a row:
// two workers encode them in a run of three and a last one of two.
TEST_F(SchemStream, SinglePassPlacesWhatTwoPassesPlace) {
    const Size size{70, 18, 33};
    std::vector<std::uint32_t> indices(std::size_t(size.x) * size.y * size.z);
    std::uint32_t state = 11;
    for (std::uint32_t& index : indices) {
        state = state * 1664525u + 1013904223u;
        index = (state >> 24) % 3;
    }
    const SubChunkPos origin{3, -2, -1};
    const auto place = [&](SchemStructure& structure, const fs::path& world, std::uint64_t threads) {
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
        ASSERT_TRUE(adapter.ok) << adapter.error;
        WorldWriteOptions callbacks;
        callbacks.limits.threads = threads;
        const Result<void> placed = structure.write_to_world(adapter.value, origin, callbacks);
        ASSERT_TRUE(placed.ok) << placed.error;
        ASSERT_TRUE(adapter.value.commit().ok);
    };
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested);
        RawSchem schem = make(size, indices);
        schem.nested = nested;
        const std::string tag = nested ? "nested" : "flat";
        place(*open(schem), dir / ("two_" + tag), 2);
        auto single = open(schem, true, true);
        EXPECT_TRUE(single->block_data_read_pending());
        EXPECT_EQ(single->size(), size);
        place(*single, dir / ("one_" + tag), 8);
        EXPECT_FALSE(single->block_data_read_pending());
        place(*single, dir / ("again_" + tag), 1);
        const std::string two = database_digest(dir / ("two_" + tag));
        ASSERT_EQ(two.rfind("0 ", 0), std::string::npos) << two;
        EXPECT_EQ(database_digest(dir / ("one_" + tag)), two);
        EXPECT_EQ(database_digest(dir / ("again_" + tag)), two);
    }
    // A palette after the block data: the read walks the whole file.
    RawSchem late = make(size, indices);
    late.palette_after_data = true;
    EXPECT_FALSE(open(late, true, true)->block_data_read_pending());
}

// Named NBT tag bytes: type, big-endian name length, name, payload.
std::string tag_bytes(char type, const std::string& name, const std::string& payload) {
    return std::string(1, type) + char(name.size() >> 8) + char(name.size() & 0xFF) + name + payload;
}

// The tags after the block data are checked once it is placed, with the
// read's rules and messages; a size tag may only repeat the size placed with
// and no palette may follow, since the blocks were placed by the first ones.
TEST_F(SchemStream, SinglePassChecksTheTagsAfterTheBlockData) {
    struct Case {
        const char* what;
        std::string after_data;
        bool unterminated;
        std::string error;
    };
    const std::string short_3("\x00\x03", 2);
    const std::string short_4("\x00\x04", 2);
    const std::string stone_3 = tag_bytes(3, "minecraft:stone", std::string("\x00\x00\x00\x03", 4)) + '\0';
    const std::string mismatch = "Schem BlockData 之后的尺寸或 Palette 与写入时不一致";
    const Case cases[] = {
        {"size repeated", tag_bytes(2, "Width", short_3) + tag_bytes(1, "Extra", "x"), false, ""},
        {"size changed", tag_bytes(2, "Width", short_4), false, mismatch},
        {"size not a number", tag_bytes(8, "Height", short_3 + "abc"), false, "Schem 尺寸标签不是整数"},
        {"palette", tag_bytes(10, "Palette", stone_3), false, mismatch},
        {"block data again", tag_bytes(7, "BlockData", std::string(4, '\0')), false, "Schem 包含重复 BlockData/Data"},
        {"cut short", tag_bytes(2, "Wid", ""), true, "解析 SchemV1 失败: NBT 数据意外结束"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSchem schem = make({3, 2, 1}, {1, 0, 2, 2, 0, 1});
        schem.after_data = c.after_data;
        schem.unterminated = c.unterminated;
        auto structure = open(schem, true, true);
        ASSERT_TRUE(structure->block_data_read_pending());
        RecordingTarget target;
        const Result<void> placed = structure->write_to_world(target, {}, {});
        EXPECT_EQ(placed.error, c.error);
        EXPECT_EQ(target.calls.size(), 1u);  // the block data was placed first
    }
}

}  // namespace
}  // namespace korvel::schem_world_test
