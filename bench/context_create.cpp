// Creating a context on the full generated assets (parse and install), beside
// plain JSON parsing of the same files in the same run: the difference is the
// cost of building and installing the registry's tables. Both report their
// peak resident growth; the context also what stays resident while it lives
// and how much of that is live heap (its tables).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel_shared.h"
#include "process_memory.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::bench::heap_in_use_mb;
using korvel::bench::release_free_heap;
using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

// Starts a peak measurement from what the process holds now; returns that resident size.
double start_peak_measurement() {
    release_free_heap();
    reset_peak_rss();
    return status_mb("VmRSS");
}

const fs::path& assets_folder() {
    static const fs::path folder = KORVEL_ASSETS_DIR;
    return folder;
}

// Every JSON file that a context reads: the mapping file, its companions and the upgrade schemas.
std::vector<fs::path> asset_json_files() {
    std::vector<fs::path> files;
    for (const char* name : {"block_mappings_v1.json", "schematic_reverse.json", "schematic_java_reverse.json",
                             "java_conversion_order.json", "java_runtime_states.json"}) {
        if (fs::exists(assets_folder() / name)) files.push_back(assets_folder() / name);
    }
    std::vector<fs::path> schemas;
    for (const auto& entry : fs::directory_iterator(assets_folder() / "block_upgrade_schemas")) {
        if (entry.path().extension() == ".json") schemas.push_back(entry.path());
    }
    std::sort(schemas.begin(), schemas.end());
    files.insert(files.end(), schemas.begin(), schemas.end());
    return files;
}

bool assets_present(benchmark::State& state) {
    if (fs::exists(assets_folder() / "manifest.json")) return true;
    state.SkipWithError("generated assets missing: run node tools/assets/generate.js assets");
    return false;
}

void BM_ParseAssetJson(benchmark::State& state) {
    if (!assets_present(state)) return;
    const std::vector<fs::path> files = asset_json_files();
    const double rss_before = start_peak_measurement();
    double peak_growth = 0;
    for (auto _ : state) {
        for (const fs::path& file : files) {
            std::ifstream stream(file, std::ios::binary);
            nlohmann::json root;
            stream >> root;
            benchmark::DoNotOptimize(root);
        }
        // Like a new process, each round starts without freed heap at hand, as the context's rounds do.
        state.PauseTiming();
        peak_growth = std::max(peak_growth, status_mb("VmHWM") - rss_before);
        start_peak_measurement();
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_mb"] = peak_growth;
}
BENCHMARK(BM_ParseAssetJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ContextCreate(benchmark::State& state) {
    if (!assets_present(state)) return;
    const std::string folder = assets_folder().string();
    const double rss_before = start_peak_measurement();
    const double heap_before = heap_in_use_mb();
    double peak_growth = 0;
    double resident_growth = 0;
    double heap_growth = 0;
    for (auto _ : state) {
        kr_context* context = kr_context_create(folder.c_str());
        state.PauseTiming();  // measuring and releasing the registry is not part of creating it
        const bool loaded = context != nullptr && kr_last_error(context)[0] == '\0';
        peak_growth = std::max(peak_growth, status_mb("VmHWM") - rss_before);
        release_free_heap();
        resident_growth = std::max(resident_growth, status_mb("VmRSS") - rss_before);
        heap_growth = std::max(heap_growth, heap_in_use_mb() - heap_before);
        kr_context_destroy(context);
        start_peak_measurement();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the assets did not load");
            break;
        }
    }
    state.counters["peak_rss_growth_mb"] = peak_growth;
    state.counters["resident_growth_mb"] = resident_growth;
    state.counters["heap_in_use_growth_mb"] = heap_growth;
}
BENCHMARK(BM_ContextCreate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
