// Converting the generated 512 x 256 x 512 Schem into a Schematic file, beside
// gzip level 6 of the document the writer produces (the same bytes), in the
// same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated_schem.hpp"
#include "korvel_shared.h"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/ozlibstream.hpp"

namespace {

using korvel::bench::generated_file;

// The writer needs the whole structure's chunks in memory at once.
constexpr std::uint64_t kBudget = 4ull << 30;

// The suffix is appended to the full name of the generated file, so the output sits beside the
// input and can't overwrite it.
const std::filesystem::path& output_file() {
    static const std::filesystem::path path = generated_file().string() + ".schematic";
    return path;
}

bool convert_to_schematic(kr_context* context) {
    return kr_convert_ex3(context, generated_file().string().c_str(), "Schematic", output_file().string().c_str(), 0,
                          0, 0, kBudget, 0, 0, 1) == 1;
}

// The uncompressed document of one conversion's output.
std::vector<char> schematic_document() {
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    const bool converted = convert_to_schematic(context);
    kr_context_destroy(context);
    std::vector<char> document;
    // An empty document stands for a failed conversion; the gzip baseline checks for it and skips.
    if (!converted) return document;
    std::ifstream file(output_file(), std::ios::binary);
    zlib::izlibstream in(file, 1 << 20);
    std::vector<char> buffer(1 << 20);
    // The final read usually comes up short and sets the fail state, yet still delivers bytes, so
    // gcount() must be checked too or the tail would be lost. A document of 2.5 MiB arrives as 1,
    // 1 and 0.5 MiB, and the next read returns nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        document.insert(document.end(), buffer.data(), buffer.data() + in.gcount());
    }
    korvel::platform::remove_quietly(output_file());
    return document;
}

void BM_Gzip6Baseline(benchmark::State& state) {
    // The conversion and the unpacking happen before the loop, so only compressing and writing the
    // file are timed.
    const std::vector<char> document = schematic_document();
    if (document.empty()) {
        state.SkipWithError("the conversion failed");
        return;
    }
    const std::filesystem::path path = output_file().string() + ".gz";
    for (auto _ : state) {
        std::ofstream raw(path, std::ios::binary);
        zlib::ozlibstream out(raw, 6, true, 32768);
        out.write(document.data(), static_cast<std::streamsize>(document.size()));
        // Closed inside the loop, while raw is still open, so that finishing the compressed stream
        // counts towards the time.
        out.close();
    }
    state.counters["document_mb"] = static_cast<double>(document.size()) / 1048576.0;
    korvel::platform::remove_quietly(path);
}

void BM_SchemToSchematic(benchmark::State& state) {
    // One context serves all iterations, which leaves its creation out of the timing.
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    for (auto _ : state) {
        if (!convert_to_schematic(context)) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
    }
    // The size has to be read before the file is removed. Each iteration writes to the same path,
    // so this is the size of one output, not a sum.
    state.counters["output_mb"] = static_cast<double>(std::filesystem::file_size(output_file())) / 1048576.0;
    korvel::platform::remove_quietly(output_file());
    kr_context_destroy(context);
}

BENCHMARK(BM_Gzip6Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SchemToSchematic)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
