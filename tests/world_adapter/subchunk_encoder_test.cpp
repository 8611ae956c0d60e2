// Parallel subchunk encoding: worker rules, slices, order, the layer-1 rule
// and out-of-range subchunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_encoder.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;
using testkit::OpenWorld;

// Drives the encoding of column batches from the choice of worker count to the decoded payload.
// The rules for worker count and slice sizes are called directly; the other tests go through an
// adapter, mostly on an open world, and look at its payloads, errors and counters. A ChunkWrite
// holds only a pointer to its column, so every test keeps its columns alive and in place until the
// encode or save returns. The thread setting lives in the process environment, so it is changed
// only through a scoped guard that puts the former value back.
constexpr const char* kThreadsVariable = "KORVEL_WORLD_ENCODE_THREADS";

// Sets or clears the variable for one scope.
class ScopedEnv {
public:
    // Copies the old value before changing anything, because the text getenv returns may be
    // overwritten by setenv. An empty optional removes the variable, which is a different state
    // from setting it to an empty string. Only the pointer to the name is kept, so the name must
    // outlive the guard, as a literal does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was unset before is removed again rather than left empty, so later tests see
    // the same environment. Guards in one scope undo themselves in reverse order.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(EncodeWorkers, SettingComesFromThreadsThenTheEnvironment) {
    struct Case {
        std::optional<std::string> env;
        std::size_t records;
        std::size_t workers;
    };
    // The setting is capped by the record count ("64" with 5 records gives 5) and by 16 ("17" with
    // 40 records gives 16), and never falls below one ("0" gives 1). Text that is not wholly a
    // plain number, such as "4x", " 4" or "-4", counts as unset and gives the default of 2. So
    // does the twenty-digit number, which does not fit in 64 bits: it is not cut down to 16.
    const std::vector<Case> cases = {
        {"0", 3, 1},  {"64", 5, 5},  {"4x", 10, 2},   {" 4", 10, 2},   {"-4", 10, 2},
        {"", 10, 2},  {std::nullopt, 10, 2}, {"3", 10, 3}, {"99999999999999999999", 10, 2}, {"16", 40, 16},
        {"17", 40, 16}, {"8", 1, 1},
    };
    for (const Case& c : cases) {
        ScopedEnv env(kThreadsVariable, c.env);
        EXPECT_EQ(encode_worker_count(encode_thread_setting(0), c.records), c.workers)
            << "env=" << c.env.value_or("<unset>") << " records=" << c.records;
    }
    // A nonzero thread count given by the caller wins over the environment: 3 is used although the
    // variable says 7.
    ScopedEnv env(kThreadsVariable, "7");
    EXPECT_EQ(encode_worker_count(encode_thread_setting(3), 10), 3u);
}

TEST(EncodeWorkers, SlicesAreConsecutiveWithTheLongerOnesFirst) {
    // 10 records over 3 workers are 3 each with 1 left over, and the remainder goes to the front
    // slices one by one: 4, 3, 3.
    EXPECT_EQ(encode_slice_sizes(10, 3), (std::vector<std::size_t>{4, 3, 3}));
    EXPECT_EQ(encode_slice_sizes(5, 5), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(encode_slice_sizes(17, 4), (std::vector<std::size_t>{5, 4, 4, 4}));
}

TEST(EncodeWorkers, PoolFollowsTheWorkerCountAndResultsKeepRecordOrder) {
    InstalledRegistry registry;
    OpenWorld world;
    const std::vector<std::uint32_t> ids = {registry.id_of("minecraft:stone"), registry.id_of("minecraft:dirt")};
    std::vector<ChunkData> columns;
    for (int i = 0; i < 10; ++i) columns.push_back(testkit::make_column({i % 3}, ids, registry.air(), i));
    std::vector<ChunkWrite> writes;
    // Pointers into the columns are taken only after the last push_back, since growth would move
    // the elements. Position and subchunk height both depend on i, so a result out of order shows
    // up below.
    for (int i = 0; i < 10; ++i) writes.push_back({{i, -i}, &columns[i]});

    {
        // One worker means the caller encodes by itself: no pool is built, and the recorded worker
        // count is 0, not 1.
        ScopedEnv env(kThreadsVariable, "0");
        const auto encoded = world.adapter.encode_chunks(std::span(writes).first(3));
        ASSERT_TRUE(encoded.ok) << encoded.error;
        EXPECT_EQ(world.adapter.encode_pool_workers, 0u);
        EXPECT_EQ(world.adapter.encode_pool, nullptr);
    }
    {
        ScopedEnv env(kThreadsVariable, "64");
        ASSERT_TRUE(world.adapter.encode_chunks(std::span(writes).first(5)).ok);
        EXPECT_EQ(world.adapter.encode_pool_workers, 5u);
    }
    // The same adapter now goes from five workers to the default two, so the pool has to follow
    // each batch's count rather than keep its first size.
    ScopedEnv env(kThreadsVariable, std::nullopt);
    const auto encoded = world.adapter.encode_chunks(writes);
    ASSERT_TRUE(encoded.ok) << encoded.error;
    EXPECT_EQ(world.adapter.encode_pool_workers, 2u);
    ASSERT_EQ(encoded.value.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(encoded.value[i].x, i);
        EXPECT_EQ(encoded.value[i].z, -i);
        EXPECT_EQ(encoded.value[i].y, i % 3);
        EXPECT_EQ(encoded.value[i].payload[0], 9);
    }
    // Commit ends the pool as well, so no worker threads remain with the adapter after the
    // placement.
    ASSERT_TRUE(world.adapter.commit().ok);
    EXPECT_EQ(world.adapter.encode_pool, nullptr);
    EXPECT_EQ(world.adapter.encode_pool_workers, 0u);
}

TEST(EncodeWorkers, ConcurrentCallsShareThePoolSafely) {
    InstalledRegistry registry;
    OpenWorld world;
    const std::vector<std::uint32_t> ids = {registry.id_of("minecraft:stone"), registry.id_of("minecraft:glass")};
    std::vector<ChunkData> columns;
    for (int i = 0; i < 12; ++i) columns.push_back(testkit::make_column({0, 1}, ids, registry.air(), i));
    std::vector<ChunkWrite> writes;
    for (int i = 0; i < 12; ++i) writes.push_back({{i, 0}, &columns[i]});
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    // The callers encode 2, 5, 8 and 11 records, so batches of different sizes meet on one
    // adapter. With two subchunks per column they expect 4, 10, 16 and 22 payloads. Failures are
    // gathered in an atomic and checked after the join, which also keeps the columns alive for as
    // long as a thread reads them.
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            Delvane::BoundBlockResolver bound(registry.registry.dlv_resolver());
            world.adapter.threads = 0;
            const std::size_t count = 2 + static_cast<std::size_t>(t) * 3;
            for (int round = 0; round < 5; ++round) {
                const auto encoded = world.adapter.encode_chunks(std::span(writes).first(count));
                if (!encoded.ok || encoded.value.size() != count * 2) ++failures;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(EncodeLayout, FrameIndex561LandsAtLibraryIndex291AndNativeColumnsStay) {
    InstalledRegistry registry;
    OpenWorld world;
    const std::uint32_t stone = registry.id_of("minecraft:stone");
    // Air as the world stores it, so it decodes to the same identifier.
    const std::uint32_t air = registry.id_of("minecraft:air");
    // Both numbers name the same cell (1, 2, 3) in two orders: 561 is 2*256 + 3*16 + 1, and 291 is
    // 1*256 + 2*16 + 3. A cell whose index were equal in both orders would prove nothing.
    ASSERT_EQ(frame_layer_index(1, 2, 3), 561u);
    ASSERT_EQ(native_layer_index(1, 2, 3), 291u);

    ChunkData frame;
    frame.subchunks[0].layers[0].fill(air);
    frame.subchunks[0].layers[1].fill(registry.air());
    frame.subchunks[0].layers[0][561] = stone;
    // The same cells with only the flag changed, so a difference between the two payloads can come
    // from nothing but the layout.
    ChunkData native = frame;
    native.native_layout = true;

    const ChunkWrite writes[] = {{{0, 0}, &frame}, {{1, 0}, &native}};
    world.adapter.threads = 1;
    const auto encoded = world.adapter.encode_chunks(writes);
    ASSERT_TRUE(encoded.ok) << encoded.error;
    ASSERT_EQ(encoded.value.size(), 2u);
    const auto from_frame = world.adapter.decode_subchunk({0, 0, 0}, encoded.value[0].payload);
    ASSERT_TRUE(from_frame.ok) << from_frame.error;
    EXPECT_EQ(from_frame.value.layers[0][291], stone);
    // The old index must hold air again: the stone is moved, not written twice.
    EXPECT_EQ(from_frame.value.layers[0][561], air);
    const auto from_native = world.adapter.decode_subchunk({0, 0, 0}, encoded.value[1].payload);
    ASSERT_TRUE(from_native.ok) << from_native.error;
    EXPECT_EQ(from_native.value.layers[0][561], stone);

    // And back: the source side puts library index 291 at frame index 561.
    ASSERT_TRUE(world.adapter.save_chunk({0, 0}, frame).ok);
    // Read back through the same adapter before any commit. Saving takes the stone from 561 to
    // 291, and loading has to undo exactly that.
    const auto loaded = world.adapter.load_chunk({0, 0});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.value.subchunks.at(0).layers[0][561], stone);
}

TEST(EncodeLayout, SecondLayerIsWrittenOnlyWhenItHoldsSomethingButAir) {
    InstalledRegistry registry;
    OpenWorld world;
    ChunkData column = testkit::make_column({0, 1}, {registry.id_of("minecraft:stone")}, registry.air(), 4);
    // A single cell of water is enough for subchunk 1 to keep its second layer, while subchunk 0
    // has only air there and is stored with one.
    column.subchunks.at(1).layers[1][100] = registry.id_of("minecraft:water");
    world.adapter.threads = 1;
    const ChunkWrite write{{0, 0}, &column};
    const auto encoded = world.adapter.encode_chunks(std::span(&write, 1));
    ASSERT_TRUE(encoded.ok) << encoded.error;
    for (const EncodedSubChunkData& item : encoded.value) {
        // Decoded by the library itself, whose layer list shows how many layers the payload really
        // stores.
        const auto decoded = Delvane::decodeSubChunkPayload(item.payload, Delvane::SubChunkEncoding::disk,
                                                            korvel::kLowestBlockY, korvel::kHighestBlockY);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.value.layers().size(), item.y == 1 ? 2u : 1u) << "y " << item.y;
    }
}

TEST(EncodeFailures, OutOfRangeSubchunkFailsTheWholeBatch) {
    InstalledRegistry registry;
    OpenWorld world;
    const std::vector<std::uint32_t> ids = {registry.id_of("minecraft:stone")};
    // The nearest heights outside the Overworld's subchunks, which run from -4 (block -64) to 19
    // (block 319).
    for (const std::int32_t bad : {20, -5}) {
        const ChunkData good = testkit::make_column({0}, ids, registry.air(), 1);
        const ChunkData wrong = testkit::make_column({bad}, ids, registry.air(), 2);
        // The bad record stands between two good ones, so neither the column before it nor the one
        // after it may reach the world.
        const ChunkWrite writes[] = {{{0, 0}, &good}, {{1, 0}, &wrong}, {{2, 0}, &good}};
        const Result<void> saved = world.adapter.save_chunks(writes);
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.error, "subchunk Y 超出 Overworld 范围: " + std::to_string(bad));
        EXPECT_TRUE(world.adapter.load_chunk({0, 0}).value.subchunks.empty());
        EXPECT_TRUE(world.adapter.load_chunk({2, 0}).value.subchunks.empty());
    }
    // A batch that failed to encode is not counted as saved.
    EXPECT_EQ(world.adapter.save_batches, 0u);
}

TEST(EncodeFailures, LowestFailedSliceWinsAfterEveryTaskFinished) {
    InstalledRegistry registry;
    OpenWorld world;
    const std::vector<std::uint32_t> ids = {registry.id_of("minecraft:stone")};
    const ChunkData good = testkit::make_column({0, 1}, ids, registry.air(), 1);
    const ChunkData high = testkit::make_column({25}, ids, registry.air(), 2);
    const ChunkData low = testkit::make_column({-7}, ids, registry.air(), 3);
    // Two workers get the slices {good, high} and {good, low}, and both fail. The error reported
    // must be that of the first slice, height 25, whichever task ends first; the rounds repeat
    // this because timing varies.
    const ChunkWrite writes[] = {{{0, 0}, &good}, {{1, 0}, &high}, {{2, 0}, &good}, {{3, 0}, &low}};
    world.adapter.threads = 2;
    for (int round = 0; round < 3; ++round) {
        const auto encoded = world.adapter.encode_chunks(writes);
        EXPECT_FALSE(encoded.ok);
        EXPECT_EQ(encoded.error, "subchunk Y 超出 Overworld 范围: 25");
    }
    // The pool and its buffers stay usable after failures.
    const auto fine = world.adapter.encode_chunks(std::span(writes).first(1));
    EXPECT_TRUE(fine.ok) << fine.error;
}

TEST(EncodeFailures, EmptyRecordsAndEmptyBatches) {
    InstalledRegistry registry;
    OpenWorld world;
    const ChunkWrite empty_record{{0, 0}, nullptr};
    const auto refused = world.adapter.encode_chunks(std::span(&empty_record, 1));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "chunk write is empty");

    // An empty batch succeeds and counts as one save although it stores nothing, unlike the null
    // column above, which is refused.
    const Result<void> saved = world.adapter.save_chunks({});
    EXPECT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(world.adapter.save_batches, 1u);
    EXPECT_EQ(world.adapter.payload_bytes, 0u);
    const auto listed = world.adapter.world->listSubChunks();
    ASSERT_TRUE(listed.ok);
    EXPECT_TRUE(listed.value.empty());
}

TEST(EncodeFailures, OperationsOnAClosedWorldSayItIsNotOpen) {
    // Never opened, so it has no world behind it. An empty batch and an empty payload get this
    // same message, though an open world accepts the one and names its decoder for the other: the
    // check for an open world comes before any look at the arguments.
    BedrockWorldAdapter closed;
    const std::string message = "世界未打开";
    EXPECT_EQ(closed.encode_chunks({}).error, message);
    EXPECT_EQ(closed.save_chunks({}).error, message);
    EXPECT_EQ(closed.save_block_entities({0, 0}, {}).error, message);
    EXPECT_EQ(closed.save_subchunk_payloads({}).error, message);
    EXPECT_EQ(closed.decode_subchunk({0, 0, 0}, {}).error, message);
    EXPECT_EQ(closed.load_subchunk_payload({0, 0, 0}).error, message);
    EXPECT_EQ(closed.load_chunk({0, 0}).error, message);
    EXPECT_EQ(closed.load_block_entities({0, 0}).error, message);
    EXPECT_EQ(closed.subchunk_bounds().error, message);
    EXPECT_EQ(closed.load_subchunk_palettes({0, 0}, -4, 19).error, message);
}

TEST(EncodeFailures, DecodeOfAnEmptyPayloadNamesTheDecoder) {
    InstalledRegistry registry;
    OpenWorld world;
    // Three different coordinates make a mix-up visible: the message groups x and z as the chunk
    // (1,3) and gives y by itself as -2.
    const auto decoded = world.adapter.decode_subchunk({1, -2, 3}, {});
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.error, "解码 subchunk 失败: chunk=(1,3),subY=-2: decodeSubChunkPayload: empty payload");
}

TEST(EncodeProfile, DetailLineIsWrittenWhenAsked) {
    InstalledRegistry registry;
    OpenWorld world;
    const ChunkData column = testkit::make_column({0, 1, 2}, {registry.id_of("minecraft:stone")}, registry.air(), 5);
    // Set after the world is open, so it is the save that has to look at the variable.
    ScopedEnv env("KORVEL_PROFILE_DETAIL", "1");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(world.adapter.save_chunk({3, 3}, column).ok);
    const std::string captured = testing::internal::GetCapturedStderr();
    // Only the start of the line and the name of a later field are compared, since the measured
    // times differ from run to run.
    EXPECT_EQ(captured.rfind("world_save_chunks_profile chunks=1 subchunks=3 encode_ms=", 0), 0u) << captured;
    EXPECT_NE(captured.find(" leveldb_ms="), std::string::npos);
    EXPECT_EQ(world.adapter.save_batches, 1u);
    EXPECT_GT(world.adapter.payload_bytes, 0u);
}

}  // namespace
}  // namespace korvel
