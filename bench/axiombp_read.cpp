// Reading a generated 128x256x128 blueprint (1,024 regions, palettes of 2 to
// 24 entries from 64 block states) beside filling a sparse block store with
// the same blocks directly, in the reader's order.
// Heap state left by one benchmark sways the next: compare them with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sparse_block_store.hpp"
#include "formats/nbt_structures/axiombp_packing.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

using namespace korvel;

constexpr std::uint32_t kAir = 0;
constexpr std::uint32_t kStates = 64;
constexpr std::int32_t kRegionsX = 8, kRegionsY = 16, kRegionsZ = 8;

struct Block {
    BlockPos pos;
    std::uint32_t id;
};

// The file is removed when the program ends.
struct Blueprint {
    std::filesystem::path path;
    std::vector<Block> blocks;  // non-air, in the reader's placement order
    ~Blueprint() { platform::remove_quietly(path); }
};

std::string state_name(std::uint32_t id) { return "minecraft:block_" + std::to_string(id); }

RuntimeRegistry& bench_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        PaletteInstall palette;
        palette.entries.push_back({kAir, BlockState{"minecraft:air", {}, 0}});
        RegistryTables tables;
        tables.java_ids.emplace("minecraft:air", kAir);
        for (std::uint32_t id = 1; id <= kStates; ++id) {
            palette.entries.push_back({id, BlockState{state_name(id), {}, 0}});
            tables.java_ids.emplace(state_name(id), id);
        }
        palette.air_runtime_id = kAir;
        palette.next_runtime_id = kStates + 1;
        r->install_palette(std::move(palette));
        r->install_tables(std::move(tables));
        return r;
    }();
    return *registry;
}

std::uint64_t next_random(std::uint64_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

nbt::tag_compound make_region(std::int32_t rx, std::int32_t ry, std::int32_t rz, std::uint64_t& seed,
                              std::vector<Block>& blocks) {
    const std::size_t entries = 2 + next_random(seed) % 23;
    std::vector<std::uint32_t> ids{kAir};
    while (ids.size() < entries) ids.push_back(1 + static_cast<std::uint32_t>(next_random(seed) % kStates));
    const std::uint32_t width = axiom_index_width(ids.size());
    const std::uint32_t per_long = axiom_indices_per_long(width);
    std::vector<std::int64_t> longs((kAxiomRegionVolume + per_long - 1) / per_long, 0);
    for (std::size_t k = 0; k < kAxiomRegionVolume; ++k) {
        const std::uint64_t index = next_random(seed) % ids.size();
        longs[k / per_long] |= static_cast<std::int64_t>(index << (width * (k % per_long)));
        if (ids[index] == kAir) continue;
        blocks.push_back(Block{BlockPos{16 * rx + static_cast<std::int32_t>(k % 16), 16 * ry + static_cast<std::int32_t>(k / 256),
                                        16 * rz + static_cast<std::int32_t>((k / 16) % 16)},
                               ids[index]});
    }
    nbt::tag_list palette(nbt::tag_type::Compound);
    for (const std::uint32_t id : ids) palette.push_back(nbt::tag_compound{{"Name", id == kAir ? "minecraft:air" : state_name(id)}});
    return nbt::tag_compound{
        {"BlockStates", nbt::tag_compound{{"data", nbt::tag_long_array(std::move(longs))}, {"palette", std::move(palette)}}},
        {"X", rx}, {"Y", ry}, {"Z", rz}};
}

const Blueprint& blueprint() {
    static const Blueprint made = [] {
        Blueprint bp;
        bp.path = platform::system_temp_directory() / platform::unique_name("korvel_bench_axiombp_");
        std::uint64_t seed = 0x9e3779b97f4a7c15ull;
        nbt::tag_list regions(nbt::tag_type::Compound);
        for (std::int32_t y = 0; y < kRegionsY; ++y)
            for (std::int32_t z = 0; z < kRegionsZ; ++z)
                for (std::int32_t x = 0; x < kRegionsX; ++x) regions.push_back(make_region(x, y, z, seed, bp.blocks));
        std::ostringstream gz(std::ios::binary);
        {
            zlib::ozlibstream gzip(gz, 1, true);
            nbt::io::write_tag("", nbt::tag_compound{{"BlockRegion", std::move(regions)}}, gzip, endian::big);
            gzip.close();
        }
        const std::string data = gz.str();
        std::ofstream out(bp.path, std::ios::binary);
        const auto u32 = [&out](std::uint32_t v) {
            const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
            out.write(b, 4);
        };
        u32(0x0AE5BB36);
        u32(0);
        u32(0);
        u32(static_cast<std::uint32_t>(data.size()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        return bp;
    }();
    return made;
}

void BM_ReadBlueprint(benchmark::State& state) {
    const Blueprint& bp = blueprint();
    for (auto _ : state) {
        AxiomBpReader reader(bench_registry());
        const Result<void> read = reader.read(bp.path);
        if (!read.ok) state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(reader.count_non_air_blocks());
    }
    state.counters["blocks"] = static_cast<double>(bp.blocks.size());
}
BENCHMARK(BM_ReadBlueprint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillStoreDirectly(benchmark::State& state) {
    const Blueprint& bp = blueprint();
    for (auto _ : state) {
        SparseBlockStore store(kAir);
        store.base_size = store.size = Size{16 * kRegionsX, 16 * kRegionsY, 16 * kRegionsZ};
        for (const Block& b : bp.blocks) store.set_block(b.pos, b.id);
        benchmark::DoNotOptimize(store.non_air_count());
    }
    state.counters["blocks"] = static_cast<double>(bp.blocks.size());
}
BENCHMARK(BM_FillStoreDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
