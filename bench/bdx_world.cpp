// The generated 512 x 256 x 512 BDX (67 million placements) placed into a new
// world folder by the BDX structure's own road, with 1 and 4 save workers,
// beside the generic pipeline over the placement spool on the same file and
// the same kind of adapter. Opening (bounds mode for the own road, as the
// placement export does) and the spool build belong to each case.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "generated_bdx.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_pipeline.hpp"
#include "world_storage/block_resolver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel;

constexpr SubChunkPos kOrigin{0, -4, 0};
constexpr std::uint64_t kPlacements = std::uint64_t{bench::kWidth} * bench::kHeight * bench::kLength;

struct Cleanup {
    ~Cleanup() { platform::remove_quietly(bench::generated_bdx_file()); }
};

void place(benchmark::State& state, bool own_road) {
    // The file first: statics end in reverse order, so the cleanup still finds its path.
    const fs::path file = bench::generated_bdx_file();
    static Cleanup cleanup;
    RuntimeRegistry& registry = bench::loaded_registry();
    install_context_resolver(registry);
    Delvane::BoundBlockResolver bound(registry.dlv_resolver());
    const fs::path folder = platform::system_temp_directory() / platform::unique_name("korvel_bench_bdx_world_");
    fs::create_directories(folder);
    WorldWriteOptions callbacks;
    callbacks.limits.threads = static_cast<std::uint64_t>(state.range(0));
    callbacks.limits.temporary_directory = folder;
    bench::PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path world = folder / platform::unique_name("world_");
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, folder, 0});
        if (!adapter.ok) throw std::runtime_error(adapter.error);
        state.ResumeTiming();
        BdxStructure structure(registry);
        structure.set_bounds_only(own_road);
        structure.set_spool_options(true, folder, 0);
        Result<void> placed = structure.read(file);
        adapter.value.placement_box = placement_box(kOrigin, structure.size());
        if (placed.ok) {
            placed = own_road ? structure.write_to_world(adapter.value, kOrigin, callbacks)
                              : write_structure_to_world(structure, adapter.value, kOrigin, callbacks);
        }
        const Result<void> committed = placed.ok ? adapter.value.commit() : placed;
        if (!committed.ok) {
            state.SkipWithError(committed.error.c_str());
            break;
        }
        state.PauseTiming();
        platform::remove_quietly(world);
        state.ResumeTiming();
    }
    platform::remove_quietly(folder);
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(kPlacements) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_mb"] = peak.growth();
    state.counters["budget_mb"] = static_cast<double>(callbacks.limits.soft_memory_budget) / 1048576.0;
}

void BM_PlaceOwnRoad(benchmark::State& state) { place(state, true); }
void BM_PlaceGenericOverSpool(benchmark::State& state) { place(state, false); }

BENCHMARK(BM_PlaceOwnRoad)->ArgName("save_workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlaceGenericOverSpool)->ArgName("threads")->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
