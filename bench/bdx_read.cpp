// The generated 512 x 256 x 512 BDX read in bounds mode and in full mode,
// beside plain Brotli decoding of the same file into a discard buffer.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "generated_bdx.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

// Times reading the generated BDX file against bare Brotli decoding of its bytes, which shows how
// much of the read is decompression. Both benchmarks use the same generated file, and the
// destructor here removes it at program exit. The baseline skips the bytes in front of the Brotli
// data and streams the rest through fixed buffers; the read benchmark builds a new structure per
// iteration and switches modes by its argument.
struct Cleanup {
    ~Cleanup() { korvel::platform::remove_quietly(korvel::bench::generated_bdx_file()); }
};

void BM_BrotliDecodeBaseline(benchmark::State& state) {
    // The file first: statics end in reverse order, so the cleanup still finds its path.
    korvel::bench::generated_bdx_file();
    static Cleanup cleanup;
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        std::ifstream in(korvel::bench::generated_bdx_file(), std::ios::binary);
        // The Brotli stream begins after the first three bytes of the file; the decoder would
        // reject them as input.
        in.ignore(3);
        std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
            BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
        std::vector<std::uint8_t> input(korvel::bench::kBlockBytes), output(korvel::bench::kBlockBytes);
        std::size_t available_in = 0;
        const std::uint8_t* next_in = input.data();
        decoded = 0;
        // Starting with the request for input makes the first pass fill the buffer before the
        // decoder is called.
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
        while (result != BROTLI_DECODER_RESULT_SUCCESS && result != BROTLI_DECODER_RESULT_ERROR) {
            // The buffer is refilled only when the decoder has used up its input. After a pass
            // that merely ran out of output space, the rest of the input is still waiting in it.
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
                in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
                available_in = static_cast<std::size_t>(in.gcount());
                next_in = input.data();
                // A file that ends too early leaves the loop here with the result still asking for
                // input, so the check after the loop reports it.
                if (available_in == 0) break;
            }
            std::size_t available_out = output.size();
            std::uint8_t* next_out = output.data();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            // Counts the bytes written in this pass; the next pass overwrites them.
            decoded += output.size() - available_out;
            benchmark::DoNotOptimize(output.data());
        }
        if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("decode failed");
    }
    state.counters["decoded_mb"] = static_cast<double>(decoded) / 1048576.0;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(korvel::bench::generated_bdx_file())) / 1048576.0;
}

void BM_BdxRead(benchmark::State& state) {
    // The file first: statics end in reverse order, so the cleanup still finds its path.
    korvel::bench::generated_bdx_file();
    static Cleanup cleanup;
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    const bool bounds_only = state.range(0) == 1;
    // One tracker spans all iterations, so the counter describes the whole run and not a single
    // read.
    korvel::bench::PeakMemory peak;
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        korvel::BdxStructure structure(registry);
        // The mode has to be chosen before read(), which does the work being compared.
        structure.set_bounds_only(bounds_only);
        const auto read = structure.read(korvel::bench::generated_bdx_file());
        if (!read.ok) state.SkipWithError(read.error.c_str());
        non_air = structure.count_non_air_blocks().value;
    }
    state.counters["peak_mb"] = peak.growth();
    state.counters["non_air"] = static_cast<double>(non_air);
}

BENCHMARK(BM_BrotliDecodeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BdxRead)->ArgName("bounds_only")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
