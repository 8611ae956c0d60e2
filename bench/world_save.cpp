// Saving a 512x256x512 region (16,384 encoded subchunks) through
// World::saveSubChunkPayloadsBatch, beside raw LevelDB writes of the same
// keys and bytes into a database with the same options, in the same run.
#include <benchmark/benchmark.h>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// The records one batch writes, with keys made before timing starts.
struct RawBatch {
    std::vector<std::pair<std::string, std::string>> records;
};

std::vector<RawBatch> rawRegion() {
    std::vector<RawBatch> raw;
    for (const auto& batch : region()) {
        RawBatch records;
        for (std::size_t i = 0; i < batch.size(); i += kSubChunksPerColumn) {
            records.records.emplace_back(keyText(Delvane::detail::makeChunkKey(0, batch[i].x, batch[i].z, ",")),
                                         std::string("\x28", 1));
            records.records.emplace_back(keyText(Delvane::detail::makeChunkKey(0, batch[i].x, batch[i].z, "6")),
                                         std::string("\x02\0\0\0", 4));
        }
        for (const auto& entry : batch) {
            records.records.emplace_back(keyText(Delvane::detail::makeSubChunkKey(0, entry.x, entry.y, entry.z)),
                                         std::string(entry.payload->begin(), entry.payload->end()));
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

void BM_SaveSubChunkPayloadsBatch(benchmark::State& state) {
    const auto& batches = region();
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = freshFolder();
        auto opened = Delvane::World::open(folder);
        if (!opened.ok) state.SkipWithError(opened.error.c_str());
        state.ResumeTiming();
        for (const auto& batch : batches) {
            const auto saved = opened.value.saveSubChunkPayloadsBatch(batch);
            if (!saved.ok) state.SkipWithError(saved.error.c_str());
        }
        state.PauseTiming();
        opened.value.close();
        korvel::platform::remove_quietly(folder);
        state.ResumeTiming();
    }
    setRegionCounters(state);
}

void BM_RawLevelDbWrite(benchmark::State& state) {
    const std::vector<RawBatch> batches = rawRegion();
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = freshFolder();
        std::filesystem::create_directories(folder / "db");
        leveldb::DB* db = nullptr;
        leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (folder / "db").string(), &db);
        state.ResumeTiming();
        for (const RawBatch& records : batches) {
            leveldb::WriteBatch batch;
            for (const auto& [key, value] : records.records) batch.Put(key, value);
            if (!db->Write(leveldb::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
        }
        state.PauseTiming();
        delete db;
        korvel::platform::remove_quietly(folder);
        state.ResumeTiming();
    }
    setRegionCounters(state);
}

}  // namespace

BENCHMARK(BM_RawLevelDbWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveSubChunkPayloadsBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
