// Creating a context on the full generated assets (parse and install), beside
// plain JSON parsing of the same files in the same run: the difference is the
// cost of building and installing the registry's tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvel_shared.h"

namespace {

namespace fs = std::filesystem;

const fs::path& assets_folder() {
    static const fs::path folder = KORVEL_ASSETS_DIR;
    return folder;
}

// Every JSON file that a context reads: the mapping file, its companions and the upgrade schemas.
std::vector<fs::path> asset_json_files() {
    std::vector<fs::path> files;
    for (const char* name : {"block_mappings_v1.json", "schematic_reverse.json", "java_conversion_order.json",
                             "java_runtime_states.json"}) {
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
    for (auto _ : state) {
        for (const fs::path& file : files) {
            std::ifstream stream(file, std::ios::binary);
            nlohmann::json root;
            stream >> root;
            benchmark::DoNotOptimize(root);
        }
    }
}
BENCHMARK(BM_ParseAssetJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContextCreate(benchmark::State& state) {
    if (!assets_present(state)) return;
    const std::string folder = assets_folder().string();
    for (auto _ : state) {
        kr_context* context = kr_context_create(folder.c_str());
        state.PauseTiming();  // releasing the registry is not part of creating it
        const bool loaded = context != nullptr && kr_last_error(context)[0] == '\0';
        kr_context_destroy(context);
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the assets did not load");
            break;
        }
    }
}
BENCHMARK(BM_ContextCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
