// Packs and extracts a 200 MB world folder of 1,000 files, beside `zip -q -r`
// and `unzip -q` on the same folder and archive in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "world/zip_reader.hpp"
#include "world/zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

// With kFileSize this gives 1000 * 200,000 = 200,000,000 bytes per pass, the figure report() uses
// for throughput.
constexpr int kFileCount = 1000;
constexpr std::size_t kFileSize = 200 * 1000;

// A world-like folder: database tables that compress about as well as real
// ones (runs of repeated records mixed with noise), in a few subfolders.
class SampleWorld {
public:
    // The fixed seed and one generator shared by the files make the content repeat between runs
    // while the files differ from each other.
    SampleWorld() : root_(fs::temp_directory_path() / korvel::platform::unique_name("korvel_bench_zip_")) {
        std::mt19937 random(42);
        std::vector<char> content(kFileSize);
        for (int i = 0; i < kFileCount; ++i) {
            fill(content, random);
            // Files go round four subfolders, so file 5 lands in db1/5.ldb.
            const fs::path file = folder() / ("db" + std::to_string(i % 4)) / (std::to_string(i) + ".ldb");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        // Both extraction benchmarks read this archive, so nothing useful can run without it. It
        // sits beside the world folder, not inside it, so packing never picks up its own output.
        if (!korvel::pack_world_archive(folder(), archive(), 0).ok) std::abort();
    }
    // Scratch outputs also lie under root_, so one removal clears them too. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~SampleWorld() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path folder() const { return root_ / "world"; }
    fs::path archive() const { return root_ / "world.mcworld"; }
    fs::path scratch(const std::string& name) const { return root_ / name; }

private:
    // Fills the buffer with runs of 64 to 511 bytes, the last one cut to what is left. About one
    // run in three is noise; the others repeat an eight-byte pattern, so a base of 'c' gives
    // "cdefghij" over and over.
    static void fill(std::vector<char>& content, std::mt19937& random) {
        std::size_t at = 0;
        while (at < content.size()) {
            const std::size_t run = std::min<std::size_t>(content.size() - at, 64 + random() % 448);
            if (random() % 3 == 0) {
                for (std::size_t k = 0; k < run; ++k) content[at + k] = static_cast<char>(random());
            } else {
                const char base = static_cast<char>('a' + random() % 16);
                for (std::size_t k = 0; k < run; ++k) content[at + k] = static_cast<char>(base + k % 8);
            }
            at += run;
        }
    }
    fs::path root_;
};

// Built on the first call and shared by the benchmarks until the process exits. Each benchmark
// calls it before its loop, which keeps the setup out of the timings.
const SampleWorld& sample() {
    static const SampleWorld world;
    return world;
}

// The value is a high-water mark that never falls, counted in KiB on Linux. For RUSAGE_CHILDREN it
// is the largest single child already waited for, not a sum.
long max_rss_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// rss_before must be taken after sample(), so that the peak reached while building the folder is
// not counted as growth. Growth stays 0 when the loop remains below an earlier peak.
void report(benchmark::State& state, long rss_before) {
    // Counts uncompressed bytes for packing and extraction alike, so the rates compare directly: 3
    // iterations give 600,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileCount * kFileSize);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(max_rss_kib(RUSAGE_SELF) - rss_before);
}

void BM_PackWorldArchive(benchmark::State& state) {
    const SampleWorld& world = sample();
    const long rss_before = max_rss_kib(RUSAGE_SELF);
    for (auto _ : state) {
        if (!korvel::pack_world_archive(world.folder(), world.scratch("ours.mcworld"), 0).ok) {
            state.SkipWithError("packing failed");
        }
    }
    report(state, rss_before);
}

void BM_ZipCommandBaseline(benchmark::State& state) {
    const SampleWorld& world = sample();
    const long rss_before = max_rss_kib(RUSAGE_SELF);
    for (auto _ : state) {
        state.PauseTiming();
        // zip updates an archive that already exists, so a leftover one would change the work
        // being measured.
        fs::remove(world.scratch("zip.zip"));
        state.ResumeTiming();
        // Changing into the folder first makes the entry names relative to the world's root.
        const std::string command = "cd " + quoted(world.folder()) + " && zip -q -r " + quoted(world.scratch("zip.zip")) + " .";
        if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
    }
    report(state, rss_before);
    state.counters["tool_peak_rss_kib"] = static_cast<double>(max_rss_kib(RUSAGE_CHILDREN));
}

void BM_ExtractZipArchive(benchmark::State& state) {
    const SampleWorld& world = sample();
    const long rss_before = max_rss_kib(RUSAGE_SELF);
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass extracts to a path that does not exist yet; clearing the last output is left
        // untimed.
        fs::remove_all(world.scratch("ours"));
        state.ResumeTiming();
        if (!korvel::extract_zip_archive(world.archive(), world.scratch("ours"), 0).ok) {
            state.SkipWithError("extraction failed");
        }
    }
    report(state, rss_before);
}

void BM_UnzipCommandBaseline(benchmark::State& state) {
    const SampleWorld& world = sample();
    const long rss_before = max_rss_kib(RUSAGE_SELF);
    for (auto _ : state) {
        state.PauseTiming();
        // unzip asks before overwriting existing files, which would stall the run from the second
        // iteration on.
        fs::remove_all(world.scratch("unzip"));
        state.ResumeTiming();
        const std::string command = "unzip -q " + quoted(world.archive()) + " -d " + quoted(world.scratch("unzip"));
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    report(state, rss_before);
    state.counters["tool_peak_rss_kib"] = static_cast<double>(max_rss_kib(RUSAGE_CHILDREN));
}

}  // namespace

// Wall time is used because the command baselines work in child processes, whose CPU time this
// process's own clock does not include.
BENCHMARK(BM_PackWorldArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipCommandBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExtractZipArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnzipCommandBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
