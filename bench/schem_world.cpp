// A 512x256x512 Schem file (BlockData of 64 Mi varints, 24 block kinds in
// runs): placed into a new world folder by the direct slab stream beside the
// generic pipeline on the same file (opening included in both); each also
// placed into a world that already holds every subchunk it touches (a copy of
// a world the file was placed into once, copied outside the timing). A
// 504x248x504 file of the same kind, whose far edges cover subchunks only in
// part, is placed the same two ways, so the held world's partly covered
// subchunks are read back and merged. And the big file opened and written as
// SchemV2 beside gzip of a file of the same BlockData size. Peak memory is the
// process's high-water mark right after each case.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "formats/schem/schem_palette_builder.hpp"
#include "formats/schem/schem_writer.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "world_storage/block_resolver.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel;

constexpr int kWidth = 512;
constexpr int kHeight = 256;
constexpr int kLength = 512;
constexpr std::uint64_t kBlocks = std::uint64_t{kWidth} * kHeight * kLength;
constexpr SubChunkPos kOrigin{0, -4, 0};

struct SchemInput {
    fs::path path;
    Size size;
    std::uint64_t blocks() const { return std::uint64_t(size.x) * std::uint64_t(size.y) * std::uint64_t(size.z); }
};

// Layers of ground, then sparse pillars, then air: indices into 24 palette entries.
std::vector<std::int8_t> generate_block_data(Size size) {
    std::mt19937 random(7);
    std::vector<std::int8_t> data;
    data.reserve(std::uint64_t(size.x) * std::uint64_t(size.y) * std::uint64_t(size.z));
    for (int y = 0; y < size.y; ++y) {
        for (int z = 0; z < size.z; ++z) {
            int run = 0;
            std::int8_t kind = 0;
            for (int x = 0; x < size.x; ++x) {
                if (run-- <= 0) {
                    run = static_cast<int>(random() % 24);
                    kind = y < 64 ? static_cast<std::int8_t>(1 + random() % 7)
                           : y < 192 ? static_cast<std::int8_t>(random() % 4 == 0 ? 8 + random() % 16 : 0)
                                     : 0;
                }
                data.push_back(kind);
            }
        }
    }
    return data;
}

void write_schem_file(const fs::path& path, Size size, const std::vector<std::int8_t>& block_data) {
    const char* names[] = {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:grass_block",
                           "minecraft:oak_planks", "minecraft:cobblestone", "minecraft:sand", "minecraft:gravel",
                           "minecraft:oak_log", "minecraft:glass", "minecraft:bricks", "minecraft:bookshelf",
                           "minecraft:obsidian", "minecraft:white_wool", "minecraft:red_wool",
                           "minecraft:blue_wool", "minecraft:gold_block", "minecraft:iron_block",
                           "minecraft:diamond_block", "minecraft:clay", "minecraft:snow_block",
                           "minecraft:ice", "minecraft:netherrack", "minecraft:glowstone"};
    nbt::tag_compound palette;
    for (int i = 0; i < 24; ++i) palette.put(names[i], std::int32_t(i));
    std::ofstream out(path, std::ios::binary);
    zlib::ozlibstream gzip(out, 1, true);
    nbt::io::stream_writer writer(gzip);
    writer.write_type(nbt::tag_type::Compound);
    writer.write_string("Schematic");
    writer.write_tag("Version", nbt::tag_int(2));
    writer.write_tag("Width", nbt::tag_short(static_cast<std::int16_t>(size.x)));
    writer.write_tag("Height", nbt::tag_short(static_cast<std::int16_t>(size.y)));
    writer.write_tag("Length", nbt::tag_short(static_cast<std::int16_t>(size.z)));
    writer.write_tag("Palette", palette);
    writer.write_type(nbt::tag_type::Byte_Array);
    writer.write_string("BlockData");
    writer.write_num(static_cast<std::int32_t>(block_data.size()));
    gzip.write(reinterpret_cast<const char*>(block_data.data()), static_cast<std::streamsize>(block_data.size()));
    writer.write_type(nbt::tag_type::End);
    gzip.close();
}

std::unique_ptr<IStructure> open_schem(const fs::path& path, bool world_stream);

struct Bench {
    RuntimeRegistry registry;
    // World blocks resolve through the registry on this thread and the workers it starts.
    Delvane::BoundBlockResolver bound_resolver{registry.dlv_resolver()};
    fs::path folder = platform::system_temp_directory() / platform::unique_name("korvel_bench_schem_");
    SchemInput big{folder / "big.schem", {kWidth, kHeight, kLength}};
    SchemInput ragged{folder / "ragged.schem", {504, 248, 504}};
    std::vector<std::int8_t> block_data;
    std::map<fs::path, fs::path> held_worlds;

    Bench() {
        fs::create_directories(folder);
        load_context_assets(registry, fs::path(KORVEL_ASSETS_DIR));
        install_context_resolver(registry);
        block_data = generate_block_data(big.size);
        write_schem_file(big.path, big.size, block_data);
        write_schem_file(ragged.path, ragged.size, generate_block_data(ragged.size));
    }
    ~Bench() { platform::remove_quietly(folder); }

    // A world the input was placed into once, made on first use.
    const fs::path& held_world(const SchemInput& input) {
        auto [it, inserted] = held_worlds.try_emplace(input.path, folder / ("held_" + input.path.stem().string()));
        if (!inserted) return it->second;
        auto adapter = BedrockWorldAdapter::open(it->second, WorldOpenOptions{true, true, folder, 0});
        if (!adapter.ok) throw std::runtime_error(adapter.error);
        auto structure = open_schem(input.path, true);
        if (!structure->write_to_world(adapter.value, kOrigin, WorldWriteOptions{}).ok || !adapter.value.commit().ok) {
            throw std::runtime_error("cannot prepare the held world");
        }
        return it->second;
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

double peak_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::unique_ptr<IStructure> open_schem(const fs::path& path, bool world_stream) {
    OpenOptions options;
    options.lazy = world_stream;
    options.world_stream = world_stream;
    auto opened = open_structure(path, bench().registry, options);
    if (!opened.ok) throw std::runtime_error(opened.error);
    return std::move(opened.value);
}

// `held`: the world already stores every subchunk the placement touches.
void place(benchmark::State& state, const SchemInput& input, bool direct, bool held) {
    Bench& b = bench();
    const fs::path held_world = held ? b.held_world(input) : fs::path();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path world = b.folder / platform::unique_name("world_");
        if (held) fs::copy(held_world, world, fs::copy_options::recursive);
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, b.folder, 0});
        if (!adapter.ok) throw std::runtime_error(adapter.error);
        // As the placement export sets it: what lies outside the box stays.
        adapter.value.placement_box = placement_box(kOrigin, input.size);
        state.ResumeTiming();
        // Opening belongs to the case: the direct stream decompresses while it
        // places, the generic road while it opens.
        auto structure = open_schem(input.path, direct);
        WorldWriteOptions callbacks;
        const Result<void> placed = direct ? structure->write_to_world(adapter.value, kOrigin, callbacks)
                                           : write_structure_to_world(*structure, adapter.value, kOrigin, callbacks);
        const Result<void> committed = placed.ok ? adapter.value.commit() : placed;
        if (!committed.ok) {
            state.SkipWithError(committed.error.c_str());
            break;
        }
        state.PauseTiming();
        platform::remove_quietly(world);
        state.ResumeTiming();
    }
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(input.blocks()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = peak_mib();
    state.counters["budget_mib"] = static_cast<double>(kDefaultSoftMemoryBudget) / (1 << 20);
}

void BM_PlaceDirectStream(benchmark::State& state) { place(state, bench().big, true, false); }
void BM_PlaceDirectStreamHeldWorld(benchmark::State& state) { place(state, bench().big, true, true); }
void BM_PlaceGenericPipeline(benchmark::State& state) { place(state, bench().big, false, false); }
void BM_PlaceGenericPipelineHeldWorld(benchmark::State& state) { place(state, bench().big, false, true); }
void BM_PlaceRaggedDirectStream(benchmark::State& state) { place(state, bench().ragged, true, false); }
void BM_PlaceRaggedDirectStreamHeldWorld(benchmark::State& state) { place(state, bench().ragged, true, true); }

void BM_WriteSchemV2(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        auto structure = open_schem(b.big.path, false);
        const Result<void> written =
            write_schem(*structure, b.registry, 3, b.folder / "out.schem", ConversionOptions{});
        if (!written.ok) state.SkipWithError(written.error.c_str());
    }
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = peak_mib();
}

// Baseline: gzip (level 1, as the writer) of a file holding the same BlockData bytes.
void BM_GzipSameBlockData(benchmark::State& state) {
    Bench& b = bench();
    const fs::path raw = b.folder / "raw.bin";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.block_data.data()), static_cast<std::streamsize>(b.block_data.size()));
    }
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::ifstream in(raw, std::ios::binary);
        std::ofstream out(b.folder / "raw.gz", std::ios::binary);
        zlib::ozlibstream gzip(out, 1, true);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            gzip.write(buffer.data(), in.gcount());
        }
        gzip.close();
    }
    state.counters["blocks_per_second"] =
        benchmark::Counter(static_cast<double>(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PlaceDirectStream)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlaceDirectStreamHeldWorld)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlaceGenericPipeline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlaceGenericPipelineHeldWorld)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlaceRaggedDirectStream)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlaceRaggedDirectStreamHeldWorld)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteSchemV2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GzipSameBlockData)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
