// Writing a generated 512 x 256 x 512 structure (half air, 16 block kinds in
// short runs) as BDX, beside libbrotlienc at quality 6 compressing a buffer
// of the same decoded bytes; the writer's peak memory beside its budget.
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
#include "core/structure.hpp"
#include "formats/bdx/bdx_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

constexpr korvel::Size kSize{512, 256, 512};
constexpr const char* kBlockNames[] = {
    "minecraft:stone",       "minecraft:dirt",        "minecraft:grass_block", "minecraft:oak_planks",
    "minecraft:cobblestone", "minecraft:sand",        "minecraft:gravel",      "minecraft:glass",
    "minecraft:bricks",      "minecraft:white_wool",  "minecraft:red_wool",    "minecraft:iron_block",
    "minecraft:gold_block",  "minecraft:sandstone",   "minecraft:clay",        "minecraft:bookshelf",
};

// Blocks computed from their position, one column at a time.
class GeneratedStructure final : public korvel::IStructure {
public:
    explicit GeneratedStructure(korvel::RuntimeRegistry& registry) : air(registry.air_runtime_id) {
        for (const char* name : kBlockNames) ids.push_back(registry.get_or_assign_runtime_id({name, {}, 0}));
    }
    korvel::StructureId id() const override { return 0; }
    std::string_view name() const override { return "Generated"; }
    korvel::Size size() const override { return kSize; }
    korvel::BlockPos offset() const override { return {}; }
    void set_offset(korvel::BlockPos) override {}
    korvel::Result<void> read(const std::filesystem::path&) override { return korvel::make_ok(); }
    korvel::Result<korvel::ChunkDataMap> get_chunks(std::span<const korvel::ChunkPos> positions) const override {
        korvel::ChunkDataMap chunks;
        for (const korvel::ChunkPos& pos : positions) {
            korvel::ChunkData& chunk = chunks[pos];
            for (std::int32_t key = -4; key < -4 + kSize.y / 16; ++key) {
                korvel::SubChunkBlocks& blocks = chunk.subchunks[key];
                blocks.layers[1].fill(air);
                for (std::uint32_t ly = 0; ly < 16; ++ly)
                    for (std::uint32_t lz = 0; lz < 16; ++lz)
                        for (std::uint32_t lx = 0; lx < 16; ++lx) {
                            const std::int64_t x = pos.x * 16 + lx, y = (key + 4) * 16 + ly, z = pos.z * 16 + lz;
                            blocks.layers[0][korvel::frame_layer_index(lx, ly, lz)] = block_at(x, y, z);
                        }
            }
        }
        return korvel::make_value(std::move(chunks));
    }
    korvel::Result<std::size_t> count_non_air_blocks() const override { return korvel::make_value(std::size_t{0}); }
    korvel::Result<void> read_from_world(korvel::WorldSource&, korvel::BlockBox, korvel::ConversionCallbacks) override {
        return korvel::make_ok();
    }

private:
    std::uint32_t block_at(std::int64_t x, std::int64_t y, std::int64_t z) const {
        if ((x + y + z / 8) % 2 == 0) return air;
        return ids[static_cast<std::size_t>((x * 7 + y * 3 + z / 4) % static_cast<std::int64_t>(ids.size()))];
    }

    std::uint32_t air;
    std::vector<std::uint32_t> ids;
};

const std::filesystem::path& output_file() {
    static const std::filesystem::path file =
        korvel::platform::system_temp_directory() / (korvel::platform::unique_name("korvel_bench_bdxw_") + ".bdx");
    return file;
}

struct Cleanup {
    ~Cleanup() { korvel::platform::remove_quietly(output_file()); }
};

void write_once(benchmark::State* state) {
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    const GeneratedStructure structure(registry);
    const auto written = korvel::write_bdx(structure, registry, output_file(), korvel::ConversionOptions{});
    if (!written.ok && state) state->SkipWithError(written.error.c_str());
}

// The decoded command stream of the writer's output.
std::vector<std::uint8_t> decoded_output() {
    std::ifstream in(output_file(), std::ios::binary);
    in.ignore(3);
    const std::vector<char> compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    std::vector<std::uint8_t> decoded;
    std::array<std::uint8_t, 1 << 16> buffer{};
    std::size_t available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        decoded.insert(decoded.end(), buffer.data(), next_out);
    }
    return decoded;
}

void BM_BrotliQuality6Baseline(benchmark::State& state) {
    static Cleanup cleanup;
    write_once(nullptr);
    const std::vector<std::uint8_t> decoded = decoded_output();
    std::uint64_t compressed = 0;
    for (auto _ : state) {
        std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder(
            BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
        BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 6);
        std::size_t available_in = decoded.size();
        const std::uint8_t* next_in = decoded.data();
        std::array<std::uint8_t, 1 << 16> buffer{};
        compressed = 0;
        do {
            std::size_t available_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                        &available_out, &next_out, nullptr);
            compressed += buffer.size() - available_out;
            benchmark::DoNotOptimize(buffer.data());
        } while (!BrotliEncoderIsFinished(encoder.get()));
    }
    state.counters["decoded_mb"] = static_cast<double>(decoded.size()) / 1048576.0;
    state.counters["compressed_mb"] = static_cast<double>(compressed) / 1048576.0;
}

void BM_WriteBdx(benchmark::State& state) {
    static Cleanup cleanup;
    korvel::bench::PeakMemory peak;
    for (auto _ : state) write_once(&state);
    state.counters["peak_mb"] = peak.growth();
    state.counters["budget_mb"] = static_cast<double>(korvel::kDefaultSoftMemoryBudget) / 1048576.0;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(output_file())) / 1048576.0;
}

BENCHMARK(BM_BrotliQuality6Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WriteBdx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
