// Saving a 512x256x512 region (16,384 encoded subchunks) through
// World::saveSubChunkPayloadsBatch, beside raw LevelDB writes of the same
// keys and bytes into a database with the same options, in the same run.
#include <benchmark/benchmark.h>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numbered_resolver.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/subchunk_codec.hpp"
#include "world_storage/world.hpp"
#include "world_storage/world_keys.hpp"

namespace {

constexpr int kChunksPerSide = 32;       // 512 blocks
constexpr int kSubChunksPerColumn = 16;  // 256 blocks
constexpr int kLowestY = -4;
constexpr std::size_t kChunksPerBatch = 16;
constexpr int kDistinctPayloads = 64;

using Bytes = std::vector<std::uint8_t>;

// Payloads as the encoder makes them: 16 distinct blocks in varied runs.
std::vector<Bytes> samplePayloads() {
    korvel::bench::install_numbered_resolver();
    std::mt19937 random(42);
    std::vector<Bytes> payloads;
    for (int i = 0; i < kDistinctPayloads; ++i) {
        std::vector<std::uint32_t> blocks(4096);
        std::uint32_t current = 0;
        for (auto& block : blocks) {
            if (random() % 8 == 0) current = random() % 16;
            block = current;
        }
        Delvane::SubChunk subChunk;
        subChunk.setBlocks(blocks, 0);
        payloads.push_back(Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 0).value);
    }
    return payloads;
}

std::vector<std::vector<Delvane::SubChunkPayloadWrite>> regionBatches() {
    const std::vector<Bytes> payloads = samplePayloads();
    std::vector<std::vector<Delvane::SubChunkPayloadWrite>> batches(1);
    int made = 0;
    for (int x = 0; x < kChunksPerSide; ++x) {
        for (int z = 0; z < kChunksPerSide; ++z) {
            if (batches.back().size() == kChunksPerBatch * kSubChunksPerColumn) batches.emplace_back();
            for (int s = 0; s < kSubChunksPerColumn; ++s) {
                const int y = kLowestY + s;
                Bytes payload = payloads[made++ % kDistinctPayloads];
                payload[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(y));
                batches.back().push_back({x, y, z, 0, std::move(payload)});
            }
        }
    }
    return batches;
}

const std::vector<std::vector<Delvane::SubChunkPayloadWrite>>& region() {
    static const auto batches = regionBatches();
    return batches;
}

std::string keyText(const Delvane::detail::KeyBytes& key) { return std::string(key.begin(), key.end()); }

// The records one batch writes: keys made before timing starts, values
// pointing at the same payload bytes the world path saves.
struct RawBatch {
    std::vector<std::pair<std::string, leveldb::Slice>> records;
};

std::vector<RawBatch> rawRegion() {
    static const std::string version("\x28", 1);
    static const std::string finalized("\x02\0\0\0", 4);
    std::vector<RawBatch> raw;
    for (const auto& batch : region()) {
        RawBatch records;
        for (std::size_t i = 0; i < batch.size(); i += kSubChunksPerColumn) {
            records.records.emplace_back(keyText(Delvane::detail::makeChunkKey(0, batch[i].x, batch[i].z, ",")),
                                         leveldb::Slice(version));
            records.records.emplace_back(keyText(Delvane::detail::makeChunkKey(0, batch[i].x, batch[i].z, "6")),
                                         leveldb::Slice(finalized));
        }
        for (const auto& entry : batch) {
            const Bytes& payload = *entry.payload;
            records.records.emplace_back(keyText(Delvane::detail::makeSubChunkKey(0, entry.x, entry.y, entry.z)),
                                         leveldb::Slice(reinterpret_cast<const char*>(payload.data()), payload.size()));
        }
        raw.push_back(std::move(records));
    }
    return raw;
}

std::filesystem::path freshFolder() {
    return korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_world_");
}

std::int64_t regionBytes() {
    std::int64_t bytes = 0;
    for (const auto& batch : region()) {
        for (const auto& entry : batch) bytes += static_cast<std::int64_t>(entry.payload->size());
    }
    return bytes;
}

void setRegionCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kChunksPerSide * kChunksPerSide * kSubChunksPerColumn);
    state.SetBytesProcessed(state.iterations() * regionBytes());
}

using Clock = std::chrono::steady_clock;

void saveRegion(benchmark::State& state, Delvane::World& world) {
    for (const auto& batch : region()) {
        const auto saved = world.saveSubChunkPayloadsBatch(batch);
        if (!saved.ok) state.SkipWithError(saved.error.c_str());
    }
}

// Writes the region through the world handle into a fresh world; the time
// excludes opening and closing.
double saveThroughWorld(benchmark::State& state) {
    const auto folder = freshFolder();
    auto opened = Delvane::World::open(folder);
    if (!opened.ok) state.SkipWithError(opened.error.c_str());
    const auto start = Clock::now();
    saveRegion(state, opened.value);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (opened.value.listSubChunks().value.size() != region().size() * kChunksPerBatch * kSubChunksPerColumn) {
        state.SkipWithError("the region was not stored whole");
    }
    opened.value.close();
    korvel::platform::remove_quietly(folder);
    return seconds;
}

// Writes the same records with LevelDB alone, keys made beforehand.
double writeRawLevelDb(benchmark::State& state, const std::vector<RawBatch>& batches) {
    const auto folder = freshFolder();
    std::filesystem::create_directories(folder / "db");
    leveldb::DB* db = nullptr;
    leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (folder / "db").string(), &db);
    if (db == nullptr) state.SkipWithError("cannot open the database");
    const auto start = Clock::now();
    for (const RawBatch& records : batches) {
        leveldb::WriteBatch batch;
        for (const auto& [key, value] : records.records) batch.Put(key, value);
        if (!db->Write(leveldb::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    delete db;
    korvel::platform::remove_quietly(folder);
    return seconds;
}

// Runs both steps in each iteration, alternating which goes first, so that
// both figures see the same machine state; the reported time is the measured
// step's. Gives the mean seconds of each.
template <typename Measured, typename Baseline>
std::pair<double, double> alternate(benchmark::State& state, Measured&& measured, Baseline&& baseline) {
    double measuredSeconds = 0;
    double baselineSeconds = 0;
    bool measuredFirst = true;
    for (auto _ : state) {
        double seconds = 0;
        if (measuredFirst) {
            seconds = measured();
            baselineSeconds += baseline();
        } else {
            baselineSeconds += baseline();
            seconds = measured();
        }
        measuredFirst = !measuredFirst;
        measuredSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    return {measuredSeconds / iterations, baselineSeconds / iterations};
}

// The world path beside raw LevelDB writes of the same records: raw_ms and
// overhead_percent give the baseline.
void BM_SaveSubChunkPayloadsBatch(benchmark::State& state) {
    const std::vector<RawBatch> batches = rawRegion();
    const auto [world, raw] = alternate(
        state, [&] { return saveThroughWorld(state); }, [&] { return writeRawLevelDb(state, batches); });
    state.counters["world_ms"] = 1000.0 * world;
    state.counters["raw_ms"] = 1000.0 * raw;
    state.counters["overhead_percent"] = 100.0 * (world - raw) / raw;
    setRegionCounters(state);
}

// Opens a fresh world with a placement's large write buffer, saves the
// region and closes it (the buffer becomes a table then), open to close.
double saveAndClose(benchmark::State& state, Delvane::DatabaseDurability durability) {
    const auto folder = freshFolder();
    const auto start = Clock::now();
    auto opened = Delvane::World::open(folder, std::size_t{64} << 20, durability);
    if (!opened.ok) state.SkipWithError(opened.error.c_str());
    saveRegion(state, opened.value);
    if (!opened.value.close().ok) state.SkipWithError("close failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    korvel::platform::remove_quietly(folder);
    return seconds;
}

// A world in a spool folder (disposable: no log, no syncs) beside a world the
// user keeps: crash_safe_ms is the baseline.
void BM_SaveDisposableWorld(benchmark::State& state) {
    const auto [disposable, crashSafe] =
        alternate(state, [&] { return saveAndClose(state, Delvane::DatabaseDurability::disposable); },
                  [&] { return saveAndClose(state, Delvane::DatabaseDurability::crashSafe); });
    state.counters["disposable_ms"] = 1000.0 * disposable;
    state.counters["crash_safe_ms"] = 1000.0 * crashSafe;
    setRegionCounters(state);
}

}  // namespace

BENCHMARK(BM_SaveSubChunkPayloadsBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_SaveDisposableWorld)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
