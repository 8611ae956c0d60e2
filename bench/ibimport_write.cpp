// Writing the Schem read benchmark's generated 512 x 256 x 512 file as
// IBImport with 1 and 3 workers, on the palette path (the Schem reader
// streams palettes) and on the generic path (the same source with palette
// streaming refused), with peak memory beside the soft memory budget.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "formats/command_streams/ibimport_writer.hpp"
#include "generated_schem.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

using korvel::bench::reset_peak_rss;
using korvel::bench::status_mb;

// 450 MiB, since 450 * 1,048,576 = 471,859,200.
constexpr std::uint64_t kBudget = 471859200;

// Forwards everything but palette streaming, which it refuses.
class NoPalettes final : public korvel::IStructure {
public:
    // Keeps a reference and owns nothing, so the wrapped structure must outlive this object.
    explicit NoPalettes(const korvel::IStructure& inner) : inner_(inner) {}
    korvel::StructureId id() const override { return inner_.id(); }
    std::string_view name() const override { return inner_.name(); }
    korvel::Size size() const override { return inner_.size(); }
    korvel::BlockPos offset() const override { return inner_.offset(); }
    // The wrapped structure is const, so a new offset is dropped and offset() goes on returning
    // the inner one.
    void set_offset(korvel::BlockPos) override {}
    // Reports success without touching the path, because the wrapped structure has already been
    // opened.
    korvel::Result<void> read(const std::filesystem::path&) override { return korvel::make_ok(); }
    korvel::Result<korvel::ChunkDataMap> get_chunks(std::span<const korvel::ChunkPos> p) const override { return inner_.get_chunks(p); }
    korvel::Result<korvel::ChunkDataMap> get_chunks_primary_layer(std::span<const korvel::ChunkPos> p) const override {
        return inner_.get_chunks_primary_layer(p);
    }
    void release_caches() const override { inner_.release_caches(); }
    std::size_t preferred_chunk_batch() const override { return inner_.preferred_chunk_batch(); }
    korvel::Result<korvel::BlockEntityMap> get_block_entities(std::span<const korvel::ChunkPos> p) const override {
        return inner_.get_block_entities(p);
    }
    korvel::Result<std::size_t> count_non_air_blocks() const override { return inner_.count_non_air_blocks(); }
    korvel::Result<void> read_from_world(korvel::WorldSource&, korvel::BlockBox, korvel::ConversionCallbacks) override {
        return korvel::make_error("no");
    }

private:
    const korvel::IStructure& inner_;
};

// Loads the assets on the first call and shares the result between the runs. The registry is never
// deleted, so references to it stay valid until the process ends.
korvel::RuntimeRegistry& registry() {
    static korvel::RuntimeRegistry* loaded = [] {
        auto* r = new korvel::RuntimeRegistry();
        korvel::load_context_assets(*r, std::filesystem::path(KORVEL_ASSETS_DIR));
        return r;
    }();
    return *loaded;
}

// The first argument picks the palette or the generic path, the second the worker count. Opening
// the source, and generating its file on first use, happens before the timed loop.
void BM_WriteIbImport(benchmark::State& state) {
    const bool palette = state.range(0) != 0;
    korvel::RuntimeRegistry& r = registry();
    korvel::Result<korvel::StructureHandle> source =
        korvel::open_structure(korvel::bench::generated_file(), r, korvel::OpenOptions{});
    if (!source.ok) {
        state.SkipWithError(source.error.c_str());
        return;
    }
    const NoPalettes generic(*source.value);
    // The cast gives both branches the type const IStructure, so input refers to an existing
    // object whichever path is chosen.
    const korvel::IStructure& input = palette ? static_cast<const korvel::IStructure&>(*source.value) : generic;
    const auto output = korvel::platform::system_temp_directory() / (korvel::platform::unique_name("korvel_bench_ibi_") + ".ibi");
    korvel::ConversionOptions options;
    options.limits.threads = static_cast<std::uint64_t>(state.range(1));
    options.limits.soft_memory_budget = kBudget;
    korvel::bench::release_free_heap();
    // The peak is reset after the source is open, so that generating and opening the file do not
    // count towards the growth. The baseline is read next and includes the open source.
    reset_peak_rss();
    const double rss_before = status_mb("VmRSS");
    for (auto _ : state) {
        const korvel::Result<void> written = korvel::write_ibimport(input, r, output, options);
        if (!written.ok) {
            state.SkipWithError(written.error.c_str());
            // After SkipWithError the benchmark library requires leaving the loop at once.
            break;
        }
    }
    // VmHWM is the highest resident size and VmRSS the size at the baseline, so the difference is
    // what the write added at its peak.
    state.counters["peak_rss_growth_mb"] = status_mb("VmHWM") - rss_before;
    // A constant 450 + 64 = 514, reported so the growth can be compared with it.
    state.counters["budget_plus_64_mb"] = static_cast<double>(kBudget >> 20) + 64;
    // The size has to be taken before the output is removed below.
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(output)) / 1048576.0;
    korvel::platform::remove_quietly(output);
}

// Covers both paths with 1 and 3 workers. Real time is used because CPU time of the main thread
// would leave out work done on other threads.
BENCHMARK(BM_WriteIbImport)->ArgNames({"palette", "workers"})->Args({1, 1})->Args({1, 3})->Args({0, 1})->Args({0, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
