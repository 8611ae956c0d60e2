// Writing the generated 512 x 256 x 512 Schem as an MCFunction script with one
// and with two workers, in palette form and in chunk form, at a 256 MiB budget;
// the baseline in the same run is reading the same file and counting its
// blocks, which every write includes.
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

constexpr std::uint64_t kBudget = 256ull << 20;

const std::filesystem::path& output_file() {
    static const std::filesystem::path path = generated_file().string() + ".mcfunction";
    return path;
}

void BM_ReadCountBaseline(benchmark::State& state) {
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    generated_file();  // made once, outside the timing
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, generated_file().string().c_str(), 1);
        kr_structure_info info{};
        if (reader == nullptr || kr_reader_info(reader, &info) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        kr_reader_close(reader);
    }
    kr_context_destroy(context);
}

// Arguments: workers, palette form (1) or chunk form (0).
void BM_WriteMcFunction(benchmark::State& state) {
    const auto workers = static_cast<std::uint64_t>(state.range(0));
    if (state.range(1) == 0) {
        ::setenv("KORVEL_MCFUNCTION_NO_PALETTE", "1", 1);
    } else {
        ::unsetenv("KORVEL_MCFUNCTION_NO_PALETTE");
    }
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    const std::string input = generated_file().string();
    korvel::bench::release_free_heap();
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    for (auto _ : state) {
        if (kr_convert_ex3(context, input.c_str(), "MCFunction", output_file().string().c_str(), workers, 0, 0,
                           kBudget, 0, 0, 1) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
    }
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    state.counters["output_mb"] = static_cast<double>(std::filesystem::file_size(output_file())) / 1048576.0;
    korvel::platform::remove_quietly(output_file());
    ::unsetenv("KORVEL_MCFUNCTION_NO_PALETTE");
    kr_context_destroy(context);
}

BENCHMARK(BM_ReadCountBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriteMcFunction)
    ->ArgNames({"workers", "palette"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
