#pragma once
// Times reads of one file into fresh structures and reports, beside the
// time, the store each read leaves behind and the heap it needed above it.
// Needs heap_counting.hpp in the same program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

#include "core/structure.hpp"
#include "heap_counting.hpp"

namespace korvel::bench {

// make() gives a fresh structure; every read must find expected_blocks blocks that are not air.
template <typename Make>
void measure_structure_reads(benchmark::State& state, Make make, const std::filesystem::path& file,
                             std::uint64_t expected_blocks) {
    std::int64_t peak_above_store = 0;
    std::int64_t store = 0;
    // Untimed first read, as the baselines' first round.
    (void)make()->read(file);
    for (auto _ : state) {
        const auto structure = make();
        const std::int64_t before = live_bytes.load();
        peak_bytes.store(before);
        const Result<void> read = structure->read(file);
        if (!read.ok || structure->count_non_air_blocks().value != expected_blocks) {
            state.SkipWithError(read.ok ? "wrong block count" : read.error.c_str());
            break;
        }
        // What the read needed beyond the store it leaves behind.
        store = live_bytes.load() - before;
        peak_above_store = peak_bytes.load() - live_bytes.load();
    }
    state.counters["store_mb"] = mib(store);
    state.counters["peak_above_store_mb"] = mib(peak_above_store);
    state.counters["file_mb"] = mib(static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

}  // namespace korvel::bench
