// A generated BDX of a 512 x 256 x 512 build: 67 million placements, every
// z row one run of place-and-step groups (a quarter of them air). Read in
// bounds mode and in full mode, beside plain Brotli decoding of the same file
// into a discard buffer.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

constexpr int kWidth = 512, kHeight = 256, kLength = 512;
constexpr const char* kBlockNames[] = {
    "minecraft:air",         "minecraft:stone",      "minecraft:dirt",       "minecraft:oak_planks",
    "minecraft:cobblestone", "minecraft:sand",       "minecraft:glass",      "minecraft:bricks",
};
constexpr std::size_t kBlockKinds = std::size(kBlockNames);
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

class CompressedFile {
public:
    explicit CompressedFile(const std::filesystem::path& path)
        : out(path, std::ios::binary), encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr),
                                               &BrotliEncoderDestroyInstance) {
        out.write("BD@", 3);
        BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 3);
    }
    void put(const std::vector<std::uint8_t>& bytes, BrotliEncoderOperation operation) {
        std::size_t available_in = bytes.size();
        const std::uint8_t* next_in = bytes.data();
        std::array<std::uint8_t, 1 << 16> buffer{};
        do {
            std::size_t available_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            BrotliEncoderCompressStream(encoder.get(), operation, &available_in, &next_in, &available_out, &next_out,
                                        nullptr);
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<std::streamsize>(buffer.size() - available_out));
        } while (available_in > 0 || BrotliEncoderHasMoreOutput(encoder.get()) ||
                 (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder.get())));
    }

private:
    std::ofstream out;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder;
};

void put_u16(std::vector<std::uint8_t>& bytes, std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
}

// One x slab: for each y a run along z, then back to z = 0 and up one y.
std::vector<std::uint8_t> slab(int x) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kHeight * (kLength * 6 + 4) + 8);
    for (int y = 0; y < kHeight; ++y) {
        for (int z = 0; z < kLength; ++z) {
            bytes.push_back(5);
            put_u16(bytes, static_cast<std::uint16_t>((x * 7 + y * 3 + z / 8) % kBlockKinds));
            put_u16(bytes, kBlockKinds);  // the "[]" constant
            bytes.push_back(18);
        }
        bytes.push_back(24);
        put_u16(bytes, static_cast<std::uint16_t>(-kLength));
        bytes.push_back(16);
    }
    bytes.push_back(22);
    put_u16(bytes, static_cast<std::uint16_t>(-kHeight));
    bytes.push_back(14);
    return bytes;
}

std::filesystem::path generate() {
    const auto path =
        korvel::platform::system_temp_directory() / (korvel::platform::unique_name("korvel_bench_bdx_") + ".bdx");
    CompressedFile file(path);
    std::vector<std::uint8_t> header{'B', 'D', 'X', 0, 0};
    for (const char* name : kBlockNames) {
        header.push_back(1);
        header.insert(header.end(), name, name + std::char_traits<char>::length(name) + 1);
    }
    header.insert(header.end(), {1, '[', ']', 0});
    file.put(header, BROTLI_OPERATION_PROCESS);
    for (int x = 0; x < kWidth; ++x) file.put(slab(x), BROTLI_OPERATION_PROCESS);
    file.put({88}, BROTLI_OPERATION_FINISH);
    return path;
}

const std::filesystem::path& generated_file() {
    static const std::filesystem::path file = generate();
    return file;
}

struct Cleanup {
    ~Cleanup() { korvel::platform::remove_quietly(generated_file()); }
};

void BM_BrotliDecodeBaseline(benchmark::State& state) {
    static Cleanup cleanup;
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        std::ifstream in(generated_file(), std::ios::binary);
        in.ignore(3);
        std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
            BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
        std::vector<std::uint8_t> input(kBlockBytes), output(kBlockBytes);
        std::size_t available_in = 0;
        const std::uint8_t* next_in = input.data();
        decoded = 0;
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
        while (result != BROTLI_DECODER_RESULT_SUCCESS && result != BROTLI_DECODER_RESULT_ERROR) {
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
                in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
                available_in = static_cast<std::size_t>(in.gcount());
                next_in = input.data();
                if (available_in == 0) break;
            }
            std::size_t available_out = output.size();
            std::uint8_t* next_out = output.data();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            decoded += output.size() - available_out;
            benchmark::DoNotOptimize(output.data());
        }
        if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("decode failed");
    }
    state.counters["decoded_mb"] = static_cast<double>(decoded) / 1048576.0;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_file())) / 1048576.0;
}

void BM_BdxRead(benchmark::State& state) {
    static Cleanup cleanup;
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    const bool bounds_only = state.range(0) == 1;
    korvel::bench::PeakMemory peak;
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        korvel::BdxStructure structure(registry);
        structure.set_bounds_only(bounds_only);
        const auto read = structure.read(generated_file());
        if (!read.ok) state.SkipWithError(read.error.c_str());
        non_air = structure.count_non_air_blocks().value;
    }
    state.counters["peak_mb"] = peak.growth();
    state.counters["non_air"] = static_cast<double>(non_air);
}

BENCHMARK(BM_BrotliDecodeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BdxRead)->ArgName("bounds_only")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
