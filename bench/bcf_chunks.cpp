// Every column of a generated BCF file of 1,000,000 small boxes over
// 512x64x512 blocks through get_chunks_primary_layer in batches of 64
// columns, beside filling the same boxes straight into one chunk map.
// Heap state left by one benchmark sways the next: compare them with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/nbt_structures/bcf_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

using namespace korvel;

// Writes a BCF file byte by byte, reads it once into a structure that both benchmarks share, and
// times two ways of turning its boxes into chunk data. make_file computes the section offsets from
// the sizes of the parts, so the layout, the header and the order of writing must agree. One
// benchmark asks the structure for batches of columns; the other walks stored_regions() itself and
// keeps one map for the whole area. Generating and reading happen before the timed loops.
constexpr std::uint32_t kAir = 0;
constexpr std::uint32_t kRegions = 1'000'000;
constexpr std::int32_t kExtentXZ = 512, kExtentY = 64;

// Registers air and the eight names that make_file writes, under the same ids 1 to 8. The registry
// is never deleted, so the structure can refer to it until the program ends.
RuntimeRegistry& bench_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        PaletteInstall palette;
        palette.entries = {{kAir, BlockState{"minecraft:air", {}, 0}}};
        for (std::uint32_t id = 1; id <= 8; ++id)
            palette.entries.push_back({id, BlockState{"minecraft:block_" + std::to_string(id), {}, 0}});
        palette.air_runtime_id = kAir;
        palette.next_runtime_id = 9;
        r->install_palette(std::move(palette));
        return r;
    }();
    return *registry;
}

// A growing byte buffer that appends integers least significant byte first, whatever the host's
// order. The type of the argument decides how many bytes are written, hence the explicit types at
// the calls.
class Bytes {
public:
    template <class T>
    void put(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) data.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff));
    }
    // The length goes before the text as 16 bits, so a text must not exceed 65,535 bytes.
    void put_text(const std::string& text) {
        put(static_cast<std::uint16_t>(text.size()));
        data += text;
    }
    std::string data;
};

// Header, type map, empty state maps, palette, a table of one section holding every box.
std::filesystem::path make_file() {
    Bytes types, palette, section;
    types.put(std::uint32_t{8});
    palette.put(std::uint32_t{8});
    for (std::uint16_t id = 1; id <= 8; ++id) {
        types.put(id);
        types.put_text("minecraft:block_" + std::to_string(id));
        palette.put(std::uint32_t{id});
        palette.put(id);
        palette.put(std::uint16_t{0});
    }
    std::uint64_t seed = 0x2545f4914f6cdd1dull;
    // An xorshift step. The fixed nonzero seed makes the file the same on every run.
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    section.put(std::uint64_t{0});
    section.put(std::int16_t{0});
    section.put(std::int16_t{0});
    section.put(std::int16_t{0});
    section.put(kRegions);
    for (std::uint32_t i = 0; i < kRegions; ++i) {
        const std::uint64_t r = next();
        // Different bits of one random number serve the different fields. The minimum is at most
        // 508 in x and z and at most 60 in y, so adding up to 2 below keeps the box inside the
        // extent.
        const auto x = static_cast<std::int16_t>(r % (kExtentXZ - 3)), z = static_cast<std::int16_t>((r >> 12) % (kExtentXZ - 3));
        const auto y = static_cast<std::int16_t>((r >> 24) % (kExtentY - 3));
        section.put(static_cast<std::uint32_t>(1 + (r >> 32) % 8));
        section.put(x);
        section.put(y);
        section.put(z);
        // The maximum corner is inclusive and lies 0 to 2 blocks beyond the minimum, so boxes hold
        // between 1 and 27 blocks.
        section.put(static_cast<std::int16_t>(x + (r >> 40) % 3));
        section.put(static_cast<std::int16_t>(y + (r >> 44) % 3));
        section.put(static_cast<std::int16_t>(z + (r >> 48) % 3));
    }
    // 59 is the length of the header built below: 3 + 1 + 2 + 2 + 2 + 1 + 8 bytes and five 8-byte
    // pointers. Each empty map takes 4 bytes for its count, and the table takes 16 for its count
    // and one offset. A field added to the header shifts all these offsets.
    const std::uint64_t types_at = 59, names_at = types_at + types.data.size(), values_at = names_at + 4,
                        palette_at = values_at + 4, table_at = palette_at + palette.data.size(),
                        section_at = table_at + 16;
    Bytes header;
    header.data = "BCF";
    header.put(std::uint8_t{1});
    header.put(std::uint16_t{0});
    header.put(std::uint16_t{0});
    header.put(std::uint16_t{0});
    header.put(std::uint8_t{16});
    header.put(std::uint64_t{1});
    // The pointers are stored with the table first, which is not the order in which the parts
    // follow each other in the file.
    for (const std::uint64_t pointer : {table_at, palette_at, types_at, names_at, values_at}) header.put(pointer);
    Bytes maps, table;
    maps.put(std::uint32_t{0});
    maps.put(std::uint32_t{0});
    table.put(std::uint64_t{1});
    table.put(section_at);
    const auto path = platform::system_temp_directory() / platform::unique_name("korvel_bench_bcf_");
    std::ofstream out(path, std::ios::binary);
    // This order has to match the offsets computed above. The stream is closed when the function
    // returns, so the data is written out before structure() reads the file.
    for (const std::string* part : {&header.data, &types.data, &maps.data, &palette.data, &table.data, &section.data})
        out.write(part->data(), static_cast<std::streamsize>(part->size()));
    return path;
}

BcfStructure& structure() {
    static BcfStructure* read = [] {
        auto* s = new BcfStructure(bench_registry());
        const std::filesystem::path file = make_file();
        const Result<void> result = s->read(file);
        // The boxes are in memory now; the file is not needed again.
        platform::remove_quietly(file);
        // The check comes after the removal, so a failed read leaves no file behind either.
        if (!result.ok) throw std::runtime_error(result.error);
        return s;
    }();
    return *read;
}

std::vector<ChunkPos> all_columns(const Size& size) {
    std::vector<ChunkPos> columns;
    for (std::int32_t z = 0; z < chunk_count_z(size); ++z)
        for (std::int32_t x = 0; x < chunk_count_x(size); ++x) columns.push_back({x, z});
    return columns;
}

void BM_GetChunksInBatches(benchmark::State& state) {
    const BcfStructure& bcf = structure();
    const std::vector<ChunkPos> columns = all_columns(bcf.size());
    for (auto _ : state) {
        std::size_t subchunks = 0;
        for (std::size_t first = 0; first < columns.size(); first += 64) {
            // The last batch may be shorter: 100 columns would give one batch of 64 and one of 36.
            const auto batch = std::span(columns).subspan(first, std::min<std::size_t>(64, columns.size() - first));
            const auto chunks = bcf.get_chunks_primary_layer(batch);
            for (const auto& [pos, chunk] : chunks.value) subchunks += chunk.subchunks.size();
        }
        benchmark::DoNotOptimize(subchunks);
    }
    state.counters["regions"] = static_cast<double>(bcf.stored_regions().size());
}
BENCHMARK(BM_GetChunksInBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every box filled block by block into its columns of one map holding them all.
void BM_FillBoxesStraight(benchmark::State& state) {
    const BcfStructure& bcf = structure();
    for (auto _ : state) {
        ChunkDataMap chunks;
        // Boxes may overlap. They are applied in stored order, so a later box overwrites an
        // earlier one.
        for (const BcfRegion& region : bcf.stored_regions()) {
            for (std::int32_t y = region.min.y; y <= region.max.y; ++y) {
                const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
                const auto ly = static_cast<std::uint32_t>(floor_mod16(y));
                for (std::int32_t z = region.min.z; z <= region.max.z; ++z) {
                    for (std::int32_t x = region.min.x; x <= region.max.x; ++x) {
                        // The shift gives the chunk and the mask below gives the place inside it:
                        // x = 37 is chunk 2, local 5. try_emplace leaves an existing subchunk as
                        // it is.
                        auto [slot, added] = chunks[ChunkPos{x >> 4, z >> 4}].subchunks.try_emplace(key);
                        // Only a newly made subchunk is filled with air. Filling it again would
                        // wipe out the boxes already placed there.
                        if (added) slot->second.layers[0].fill(kAir);
                        slot->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(x & 15), ly,
                                                                 static_cast<std::uint32_t>(z & 15))] = region.runtime_id;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(chunks.size());
    }
}
BENCHMARK(BM_FillBoxesStraight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
