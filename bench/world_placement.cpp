// Placing a 512x256x512 synthetic structure into a new world folder by the
// world placement behind kr_to_world (open, generic pipeline, commit) with a
// soft memory budget of 256 MiB, beside raw LevelDB writes of the same
// subchunk payloads, keys and markers in the same run. Reports blocks per
// second and the peak growth of resident memory during the placement.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/context.hpp"
#include "api/world_placement.hpp"
#include "korvel_shared.h"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/world_keys.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 512;
constexpr std::int32_t kHeight = 256;
// 32 chunks per side make 1,024 columns; with 16 subchunks each that is 16,384 subchunks.
constexpr int kChunksPerSide = kWidth / 16;
constexpr int kSubChunksPerColumn = kHeight / 16;
constexpr int kDistinctLayers = 64;
constexpr std::uint64_t kBudget = 256ull * 1024 * 1024;
// 256 MiB / 6 MiB is 42 chunks per batch in whole numbers, so 1,024 columns fall into 24 batches
// of 42 and a last one of 16. If the pipeline's rule changes, this must follow, or the raw
// baseline groups its writes differently.
constexpr std::uint64_t kBudgetPerBatchChunk = 6ull * 1024 * 1024;  // the pipeline's batch rule

// A structure made up on demand: every subchunk one of 64 frame-order layers
// of 16 blocks in varied runs, layer 1 all air.
class SyntheticStructure final : public korvel::IStructure {
public:
    // `blocks` must not be empty, as its first entry is read and its size is a divisor. The fixed
    // seed makes the layers the same in each run. One block in eight draws again, for runs of
    // about 8 blocks.
    SyntheticStructure(const std::vector<std::uint32_t>& blocks, std::uint32_t air) : air_(air) {
        std::mt19937 random(42);
        layers_.resize(kDistinctLayers);
        for (auto& layer : layers_) {
            std::uint32_t current = blocks[0];
            for (auto& block : layer) {
                if (random() % 8 == 0) current = blocks[random() % blocks.size()];
                block = current;
            }
        }
    }

    korvel::StructureId id() const override { return 5; }
    std::string_view name() const override { return "Synthetic"; }
    korvel::Size size() const override { return {kWidth, kHeight, kWidth}; }
    korvel::BlockPos offset() const override { return {}; }
    // The structure stays at offset 0 and has no file behind it, so a new offset is ignored and
    // read() succeeds without doing anything.
    void set_offset(korvel::BlockPos) override {}
    korvel::Result<void> read(const std::filesystem::path&) override { return korvel::make_ok(); }

    // The content depends on the position alone. encoded_region() and the placement call this
    // separately and must get equal blocks for the raw writes to match. It does not check that the
    // position lies within the 32 x 32 chunks.
    korvel::ChunkData column(korvel::ChunkPos pos) const {
        korvel::ChunkData data;
        for (int s = 0; s < kSubChunksPerColumn; ++s) {
            // Keys run from -4 to 11, which puts the lowest block at y = -64.
            korvel::SubChunkBlocks& blocks = data.subchunks[s - 4];
            // Chunk (1, 2) with s = 3 takes layer (7 + 26 + 3) % 64 = 36. Going up a column s
            // steps by one, so its 16 subchunks use 16 different layers.
            blocks.layers[0] = layers_[static_cast<std::size_t>(pos.x * 7 + pos.z * 13 + s) % kDistinctLayers];
            blocks.layers[1].fill(air_);
        }
        return data;
    }

    // Columns are built afresh at each call and handed over, so the structure itself holds no more
    // than its 64 layers. That keeps its own share of the measured memory small.
    korvel::Result<korvel::ChunkDataMap> get_chunks(std::span<const korvel::ChunkPos> positions) const override {
        korvel::ChunkDataMap chunks;
        for (const korvel::ChunkPos& pos : positions) chunks.emplace(pos, column(pos));
        return korvel::make_value(std::move(chunks));
    }

    korvel::Result<std::size_t> count_non_air_blocks() const override {
        return korvel::make_value(std::size_t{kWidth} * kHeight * kWidth);
    }
    // The structure serves as a source for placement; filling it from a world returns an error.
    korvel::Result<void> read_from_world(korvel::WorldSource&, korvel::BlockBox, korvel::ConversionCallbacks) override {
        return korvel::make_error("not offered");
    }

private:
    std::uint32_t air_;
    std::vector<korvel::BlockLayer> layers_;
};

// Lets unique_ptr release the C handle on each way out of the benchmark. It is not called for a
// null context.
struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};

std::vector<std::uint32_t> sample_blocks(korvel::RuntimeRegistry& registry) {
    std::vector<std::uint32_t> ids;
    for (const char* name : {"minecraft:stone", "minecraft:dirt", "minecraft:cobblestone", "minecraft:oak_planks",
                             "minecraft:glass", "minecraft:sand", "minecraft:gravel", "minecraft:bricks",
                             "minecraft:andesite", "minecraft:diorite", "minecraft:granite", "minecraft:obsidian",
                             "minecraft:bookshelf", "minecraft:clay", "minecraft:netherrack", "minecraft:air"}) {
        // An id the registry already has is used first; a new one is assigned only when the name
        // is not found. Air is one of the 16 entries, so about one draw in 16 leaves air in a
        // layer.
        const auto found = registry.find_runtime_id_by_name(name, {});
        ids.push_back(found ? *found : registry.get_or_assign_runtime_id(korvel::BlockState{name, {}, 0}));
    }
    return ids;
}

// Returns a path and creates nothing. write_raw_leveldb() makes its directories itself, the other
// callers leave that to the world they open.
std::filesystem::path fresh_folder() {
    return korvel::platform::system_temp_directory() / korvel::platform::unique_name("korvel_bench_placement_");
}

// The second number in statm is the resident size in pages; the first is read just to get past it.
// 1,000 pages of 4,096 bytes give 4,096,000. If the file cannot be read the result is 0.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Samples resident memory while it lives; `peak` is the highest reading.
class ResidentPeak {
public:
    ResidentPeak() : peak_(resident_bytes()), sampler_([this] {
        while (!stop_.load()) {
            // The sampling thread is the sole writer of peak_ after construction, so a separate
            // load and store lose no update. A spike that comes and goes between two readings,
            // about 2 ms apart, can be missed.
            peak_.store(std::max(peak_.load(), resident_bytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    // A std::thread destroyed while still joinable ends the program, so the sampler is stopped and
    // joined here if finish() was not called before.
    ~ResidentPeak() { finish(); }
    // Stops the sampler and takes one last reading, which covers growth since its latest sample. A
    // further call skips the join, but reads the memory again and can return a higher value.
    std::uint64_t finish() {
        if (sampler_.joinable()) {
            stop_.store(true);
            sampler_.join();
        }
        return std::max(peak_.load(), resident_bytes());
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_;
    // Must stay the last member: members are initialised in this order, and the thread uses stop_
    // and peak_ as soon as it starts.
    std::thread sampler_;
};

// The records the pipeline's batches write: every column's version and
// finalisation markers and its payloads, grouped as the pipeline groups them.
struct RawBatch {
    // Keys and values in the order they are put into one LevelDB write batch.
    std::vector<std::pair<std::string, std::string>> records;
};

std::string key_text(const Delvane::detail::KeyBytes& key) { return std::string(key.begin(), key.end()); }

// Encodes the structure's columns with the adapter's own encoder, so the raw
// baseline writes exactly the payloads the placement writes.
std::vector<RawBatch> encoded_region(const SyntheticStructure& structure, std::size_t batch_chunks,
                                     benchmark::State& state) {
    // A scratch world is opened just to get at its encoder; the payloads are copied out and the
    // world is dropped afterwards. The caller must have bound a block resolver to this thread
    // first.
    const auto scratch = fresh_folder();
    korvel::WorldOpenOptions options;
    options.allow_temporary_spool = true;
    auto adapter = korvel::BedrockWorldAdapter::open(scratch, options);
    if (!adapter.ok) state.SkipWithError(adapter.error.c_str());
    std::vector<RawBatch> batches;
    std::vector<korvel::ChunkPos> positions;
    for (int z = 0; z < kChunksPerSide; ++z) {
        for (int x = 0; x < kChunksPerSide; ++x) positions.push_back({x, z});
    }
    static const std::string version("\x28", 1);
    // The length is given because the text holds zero bytes; without it the string would end after
    // the first byte.
    static const std::string finalized("\x02\0\0\0", 4);
    for (std::size_t first = 0; first < positions.size(); first += batch_chunks) {
        const std::size_t end = std::min(positions.size(), first + batch_chunks);
        // Holds the columns of this batch alone, so at most 42 are in memory at a time beside the
        // encoded payloads.
        std::vector<korvel::ChunkData> columns;
        std::vector<korvel::ChunkWrite> writes;
        columns.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            // Placed at origin 0: structure keys -4.. are world subchunks -4.. as well.
            columns.push_back(structure.column(positions[i]));
        }
        // Runs after `columns` is complete, so the addresses taken here cannot be moved by a later
        // push_back. The index is relative to the batch: position 1,010 in the last batch, which
        // starts at 1,008, uses columns[2].
        for (std::size_t i = first; i < end; ++i) writes.push_back({positions[i], &columns[i - first]});
        auto encoded = adapter.value.encode_chunks(writes);
        if (!encoded.ok) state.SkipWithError(encoded.error.c_str());
        RawBatch batch;
        for (std::size_t i = first; i < end; ++i) {
            batch.records.emplace_back(key_text(Delvane::detail::makeChunkKey(0, positions[i].x, positions[i].z, ",")),
                                       version);
            batch.records.emplace_back(key_text(Delvane::detail::makeChunkKey(0, positions[i].x, positions[i].z, "6")),
                                       finalized);
        }
        for (auto& payload : encoded.value) {
            batch.records.emplace_back(key_text(Delvane::detail::makeSubChunkKey(0, payload.x, payload.y, payload.z)),
                                       std::string(payload.payload.begin(), payload.payload.end()));
        }
        batches.push_back(std::move(batch));
    }
    // Nothing was saved through this adapter, so it is discarded instead of committed before its
    // folder is removed.
    adapter.value.discard();
    korvel::platform::remove_quietly(scratch);
    return batches;
}

// Returns the seconds spent on writing and closing. Creating the folder, opening the database and
// removing it again are left out.
double write_raw_leveldb(benchmark::State& state, const std::vector<RawBatch>& batches) {
    const auto folder = fresh_folder();
    std::filesystem::create_directories(folder / "db");
    leveldb::DB* db = nullptr;
    // Takes the options the world storage itself uses, so the two sides do not differ in database
    // settings.
    leveldb::DB::Open(Delvane::detail::NativeBedrockWorld::databaseOptions(), (folder / "db").string(), &db);
    if (db == nullptr) state.SkipWithError("cannot open the database");
    const auto start = Clock::now();
    for (const RawBatch& records : batches) {
        // One atomic write for each pipeline batch. The default WriteOptions do not wait for the
        // disk to sync.
        leveldb::WriteBatch batch;
        for (const auto& [key, value] : records.records) batch.Put(key, value);
        if (!db->Write(leveldb::WriteOptions(), &batch).ok()) state.SkipWithError("write failed");
    }
    // Closing is timed as well: it waits for a compaction running in the background, which is part
    // of the cost of the writes.
    delete db;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    korvel::platform::remove_quietly(folder);
    return seconds;
}

void BM_PlaceSyntheticStructure(benchmark::State& state) {
    // Declared first, so it is destroyed last, after the resolver binding and the structure that
    // work with its registry.
    std::unique_ptr<kr_context, ContextDeleter> ctx(kr_context_create(KORVEL_ASSETS_DIR));
    if (!ctx) {
        state.SkipWithError("no context");
        return;
    }
    // Outside an exported call the encoder knows the context's blocks only
    // through a resolver bound to this thread.
    Delvane::BoundBlockResolver bound_resolver{ctx->registry.dlv_resolver()};
    const SyntheticStructure structure(sample_blocks(ctx->registry), ctx->registry.air_runtime_id);
    // Encoded once before the loop, so the raw times hold no encoding. The payloads are in memory
    // before the first `before` reading and do not count as growth.
    const std::vector<RawBatch> raw = encoded_region(structure, kBudget / kBudgetPerBatchChunk, state);

    double place_seconds = 0;
    double raw_seconds = 0;
    std::uint64_t peak_growth = 0;
    for (auto _ : state) {
        const auto folder = fresh_folder();
        korvel::WorldWriteOptions callbacks;
        callbacks.limits.soft_memory_budget = kBudget;
        callbacks.limits.threads = static_cast<std::uint64_t>(state.range(0));
        // Read before the sampler's thread exists, so the growth is measured from the state ahead
        // of the placement.
        const std::uint64_t before = resident_bytes();
        ResidentPeak peak;
        const auto start = Clock::now();
        const auto placed = korvel::place_structure_in_world(structure, folder, {0, 0, 0}, callbacks);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The sampler stops before cleanup and the raw writes, which therefore add nothing to the
        // peak. The largest growth is kept because a later iteration can reuse memory the
        // allocator still holds and show less.
        peak_growth = std::max(peak_growth, peak.finish() - before);
        if (!placed.ok) state.SkipWithError(placed.error.c_str());
        korvel::platform::remove_quietly(folder);
        place_seconds += seconds;
        // The raw writes follow each placement within the same iteration, so both meet similar
        // machine conditions.
        raw_seconds += write_raw_leveldb(state, raw);
        // Reports the placement alone as the iteration's time; the registration has to ask for
        // manual time for this to count.
        state.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    // 512 x 256 x 512 is 33,554,432 positions, air included.
    const double blocks = double{kWidth} * kHeight * kWidth;
    state.counters["place_ms"] = 1000.0 * place_seconds / iterations;
    state.counters["raw_leveldb_ms"] = 1000.0 * raw_seconds / iterations;
    // Compares total times over the iterations; 1 would mean that placing takes as long as the raw
    // writes.
    state.counters["place_to_raw"] = place_seconds / raw_seconds;
    state.counters["blocks_per_second"] = blocks * iterations / place_seconds;
    state.counters["peak_rss_growth_mib"] = static_cast<double>(peak_growth) / (1024.0 * 1024.0);
    // A constant 320, printed beside the measured growth for comparison. The benchmark does not
    // fail when the growth exceeds it.
    state.counters["budget_plus_64_mib"] = static_cast<double>(kBudget) / (1024.0 * 1024.0) + 64.0;
}

}  // namespace

// Encoder threads: 0 is what kr_to_world passes (two workers unless the
// environment says otherwise); 8 lets the encoder use a whole small machine.
BENCHMARK(BM_PlaceSyntheticStructure)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
