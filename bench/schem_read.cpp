// Opening a generated 512 x 256 x 512 Schem (67 million blocks, 429 palette
// entries, half of them air) through kr_reader_open and counting its non-air
// blocks, beside plain decompression of the same file by zcat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "generated_schem.hpp"
#include "process_memory.hpp"
#include "korvel_shared.h"

namespace {

using korvel::bench::generated_file;
using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

void BM_ZcatBaseline(benchmark::State& state) {
    const std::string command = "zcat '" + generated_file().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_file())) / 1048576.0;
}

void BM_ReaderOpenCount(benchmark::State& state) {
    const std::filesystem::path& file = generated_file();
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, file.string().c_str(), static_cast<int>(state.range(0)));
        kr_structure_info info{};
        if (reader == nullptr || kr_reader_info(reader, &info) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        non_air = info.non_air_blocks;
        kr_reader_close(reader);
    }
    state.counters["non_air"] = static_cast<double>(non_air);
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    kr_context_destroy(context);
}

BENCHMARK(BM_ZcatBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderOpenCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
