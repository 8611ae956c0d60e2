// Placing 4,096 full chunk columns (24 subchunks each) of varied blocks
// through BedrockWorldAdapter::save_chunks into a new world folder with 1, 2,
// 4 and 8 encoder threads. The 1-thread run is the baseline of the same run:
// each later run reports its speed-up over it, for the whole save and for the
// encoding alone (the adapter's encode_ms counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "blocks/runtime_registry.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world_storage/block_state_nbt.hpp"

namespace {

constexpr int kColumnsPerSide = 64;  // 64 x 64 = 4,096 columns
// The 4,096 records are saved in 64 calls. This must divide the record count, because
// subspan(first, kBatchColumns) may not reach past the end.
constexpr std::size_t kBatchColumns = 64;
constexpr int kDistinctColumns = 32;
constexpr const char* kBlockNames[] = {
    "minecraft:stone",       "minecraft:dirt",       "minecraft:grass_block", "minecraft:oak_planks",
    "minecraft:cobblestone", "minecraft:sand",       "minecraft:gravel",      "minecraft:oak_log",
    "minecraft:glass",       "minecraft:bricks",     "minecraft:white_wool",  "minecraft:red_wool",
    "minecraft:iron_block",  "minecraft:gold_block", "minecraft:diamond_ore", "minecraft:coal_ore",
    "minecraft:water",       "minecraft:sandstone",  "minecraft:clay",        "minecraft:andesite",
};

// The initialiser of the second static runs once, so the resolver is installed a single time
// however many benchmarks ask for the registry, and before an id is handed out.
korvel::RuntimeRegistry& installed_registry() {
    static korvel::RuntimeRegistry registry;
    static const bool installed = [] {
        korvel::install_context_resolver(registry);
        return true;
    }();
    (void)installed;
    return registry;
}

// Distinct columns with runs of 4 to 12 block kinds per subchunk; the 4,096
// records point at them in turn, so memory stays small.
std::vector<korvel::ChunkData> sample_columns() {
    korvel::RuntimeRegistry& registry = installed_registry();
    std::vector<std::uint32_t> ids;
    // Air takes index 0, so ids holds 21 entries and the low indexes drawn below include it.
    ids.push_back(registry.get_or_assign_runtime_id({"minecraft:air", {}, Delvane::defaultBlockStateVersion}));
    for (const char* name : kBlockNames) {
        ids.push_back(registry.get_or_assign_runtime_id({name, {}, Delvane::defaultBlockStateVersion}));
    }
    // A fixed seed gives each thread count the same columns, without which the speed-ups would
    // compare different work.
    std::mt19937 random(7);
    std::vector<korvel::ChunkData> columns(kDistinctColumns);
    for (korvel::ChunkData& column : columns) {
        // 24 subchunks, from block y -64 up to 319.
        for (std::int32_t y = -4; y <= 19; ++y) {
            korvel::SubChunkBlocks& blocks = column.subchunks[y];
            // Gives 4 to 12. The runs below draw from the first `kinds` ids, air among them, while
            // the opening run draws from all 21, so a subchunk can hold one kind more.
            const std::size_t kinds = 4 + random() % 9;
            std::uint32_t current = ids[random() % ids.size()];
            for (std::uint32_t& block : blocks.layers[0]) {
                // A new draw comes on average every 6 blocks, and it can pick the same id again,
                // which lengthens the run.
                if (random() % 6 == 0) current = ids[random() % kinds];
                block = current;
            }
            // The second layer is filled with the registry's own air id instead of relying on a
            // default value.
            blocks.layers[1].fill(registry.air_runtime_id);
        }
    }
    return columns;
}

// The records keep pointers into `columns`, which must outlive them and must not be resized
// meanwhile.
std::vector<korvel::ChunkWrite> sample_records(const std::vector<korvel::ChunkData>& columns) {
    std::vector<korvel::ChunkWrite> records;
    for (int x = 0; x < kColumnsPerSide; ++x) {
        for (int z = 0; z < kColumnsPerSide; ++z) {
            // As 64 columns per side is a multiple of 32, record (x, z) takes column z % 32. Each
            // batch of 64 is then one x row that holds each distinct column twice, so batches
            // carry equal work.
            records.push_back({{x, z}, &columns[records.size() % columns.size()]});
        }
    }
    return records;
}

// Average seconds and encoder milliseconds of one iteration with a single thread.
struct Baseline {
    double seconds = 0;
    double encode_ms = 0;
};

void BM_SaveChunks(benchmark::State& state) {
    // Static, so it survives from the 1-thread run to the later ones. If that run is filtered out
    // it stays 0 and no speed-up is reported.
    static Baseline baseline;
    const auto threads = static_cast<std::uint64_t>(state.range(0));
    const std::vector<korvel::ChunkData> columns = sample_columns();
    const std::vector<korvel::ChunkWrite> records = sample_records(columns);
    const std::filesystem::path root =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("bench_world_adapter_");
    double seconds = 0;
    double encode_ms = 0;
    for (auto _ : state) {
        // Clearing the previous iteration's world and opening a new one happen with the
        // benchmark's clock stopped.
        state.PauseTiming();
        korvel::platform::remove_quietly(root);
        auto opened = korvel::BedrockWorldAdapter::open(root, korvel::WorldOpenOptions{true, false, {}, 0});
        if (!opened.ok) {
            state.SkipWithError(opened.error.c_str());
            return;
        }
        korvel::BedrockWorldAdapter adapter = std::move(opened.value);
        adapter.threads = threads;
        state.ResumeTiming();
        // The function keeps its own clock beside the benchmark's because it needs the seconds
        // itself to work out the speed-up.
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t first = 0; first < records.size(); first += kBatchColumns) {
            const auto saved = adapter.save_chunks(std::span(records).subspan(first, kBatchColumns));
            if (!saved.ok) {
                state.SkipWithError(saved.error.c_str());
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The adapter is new in each iteration, so its counter is added once, after the last
        // batch.
        encode_ms += static_cast<double>(adapter.encode_ms);
        // The commit runs with the clock stopped, so both the reported time and `seconds` cover
        // the save_chunks calls alone.
        state.PauseTiming();
        (void)adapter.commit();
        state.ResumeTiming();
    }
    korvel::platform::remove_quietly(root);
    const auto runs = static_cast<double>(state.iterations());
    seconds /= runs;
    encode_ms /= runs;
    // Stored before the ratios are taken, so the 1-thread run itself reports a speed-up of 1.
    if (threads == 1) baseline = {seconds, encode_ms};
    state.counters["columns_per_second"] = static_cast<double>(records.size()) / seconds;
    state.counters["encode_ms"] = encode_ms;
    if (baseline.seconds > 0) {
        state.counters["speedup"] = baseline.seconds / seconds;
        // An encode time of 0 reports 0 instead of dividing by it.
        state.counters["encode_speedup"] = encode_ms > 0 ? baseline.encode_ms / encode_ms : 0;
    }
}

// The encoding alone (no database), same records and thread counts.
void BM_EncodeChunks(benchmark::State& state) {
    // Kept apart from the baseline of BM_SaveChunks, whose time also includes storing the
    // payloads.
    static double baseline_seconds = 0;
    const auto threads = static_cast<std::uint64_t>(state.range(0));
    const std::vector<korvel::ChunkData> columns = sample_columns();
    const std::vector<korvel::ChunkWrite> records = sample_records(columns);
    const std::filesystem::path root =
        korvel::platform::system_temp_directory() / korvel::platform::unique_name("bench_world_adapter_");
    // One adapter serves all iterations, since the loop takes the payloads back and never hands
    // them to save_chunks.
    auto opened = korvel::BedrockWorldAdapter::open(root, korvel::WorldOpenOptions{true, false, {}, 0});
    if (!opened.ok) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    opened.value.threads = threads;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t first = 0; first < records.size(); first += kBatchColumns) {
            auto encoded = opened.value.encode_chunks(std::span(records).subspan(first, kBatchColumns));
            // Keeps the encoding from being optimised away. The payloads are freed at the end of
            // each pass, so that cost is timed too.
            benchmark::DoNotOptimize(encoded.value.data());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    (void)opened.value.commit();
    korvel::platform::remove_quietly(root);
    seconds /= static_cast<double>(state.iterations());
    if (threads == 1) baseline_seconds = seconds;
    state.counters["columns_per_second"] = static_cast<double>(records.size()) / seconds;
    if (baseline_seconds > 0) state.counters["speedup"] = baseline_seconds / seconds;
}

// The argument 1 has to come first, as the later runs divide by its time. Real time is used
// because work on encoder threads does not show in the main thread's CPU time.
BENCHMARK(BM_EncodeChunks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveChunks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
