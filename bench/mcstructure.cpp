// A generated 128 x 256 x 128 MCStructure (two layers of 4.2 million indices,
// about 34 MB): opened through kr_reader_open and counted, beside a whole-tree
// parse of the same file by the NBT library; written by write_mcstructure,
// beside the NBT library serialising that tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tag_compound.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

// Each layer has 128 x 256 x 128 = 4,194,304 indices of 4 bytes, 16 MiB, so the two layers make up
// nearly the whole file.
constexpr std::int32_t kWidth = 128, kHeight = 256, kLength = 128;
constexpr std::int32_t kVolume = kWidth * kHeight * kLength;
// Palette order: air is put in front and water behind, so the name at position n here has index n
// + 1, and water has 17. layer_indices relies on these numbers.
constexpr const char* kBlockNames[] = {
    "minecraft:stone",        "minecraft:dirt",       "minecraft:grass_block", "minecraft:oak_planks",
    "minecraft:cobblestone",  "minecraft:sand",       "minecraft:gravel",      "minecraft:glass",
    "minecraft:bricks",       "minecraft:white_wool", "minecraft:red_wool",    "minecraft:iron_block",
    "minecraft:gold_block",   "minecraft:sandstone",  "minecraft:clay",        "minecraft:bookshelf",
};

// Little-endian NBT written field by field.
class LeWriter {
public:
    // Holds a reference to the stream and buffers nothing itself, so the caller must keep the
    // stream alive and may also write to it directly between calls.
    explicit LeWriter(std::ostream& out) : out(out) {}
    void u8(std::uint8_t v) { out.put(static_cast<char>(v)); }
    // Integers are copied as they lie in memory, so little-endian output needs a little-endian
    // host.
    void i16(std::int16_t v) { raw(&v, 2); }
    void i32(std::int32_t v) { raw(&v, 4); }
    void text(const std::string& v) {
        i16(static_cast<std::int16_t>(v.size()));
        out.write(v.data(), static_cast<std::streamsize>(v.size()));
    }
    // Writes only the type and name; the caller must follow with the payload. Elements of a list
    // have neither, which is why they are written with the bare u8, i32 and text calls.
    void named(std::uint8_t type, const std::string& name) {
        u8(type);
        text(name);
    }
    // A list (9) of ints (3): element type, count, then the values in one block. "size" thus
    // carries the count 3 and 12 bytes of values.
    void int_list(const std::string& name, const std::vector<std::int32_t>& values) {
        named(9, name);
        u8(3);
        i32(static_cast<std::int32_t>(values.size()));
        raw(values.data(), values.size() * 4);
    }

private:
    void raw(const void* data, std::size_t size) { out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)); }
    std::ostream& out;
};

// Air in half the blocks, in runs as real builds have; water in layer 1 of a few.
std::vector<std::int32_t> layer_indices(int layer) {
    std::vector<std::int32_t> indices(kVolume);
    std::uint32_t state = 0x9E3779B9u;
    for (std::int32_t i = 0; i < kVolume; ++i) {
        // The generator steps on each cell, but only layer 1 uses its value.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (layer == 1) {
            // About one cell in 64 is water; -1 marks a cell with no block in this layer.
            indices[i] = state % 64 == 0 ? 17 : -1;
        } else {
            // Runs of 32 cells alternate between air and blocks, and a block run changes name each
            // 8 cells. Cells 0 to 31 get 0, cells 32 to 39 get 1 + 4 = 5, cells 40 to 47 get 6.
            indices[i] = (i / 32) % 2 == 0 ? 0 : 1 + static_cast<std::int32_t>((i / 8) % 16);
        }
    }
    return indices;
}

std::filesystem::path generate() {
    const auto path = korvel::platform::system_temp_directory() /
                      (korvel::platform::unique_name("korvel_bench_mcs_") + ".mcstructure");
    std::ofstream file(path, std::ios::binary);
    LeWriter out(file);
    out.named(10, "");
    out.named(3, "format_version");
    out.i32(1);
    out.int_list("size", {kWidth, kHeight, kLength});
    out.named(10, "structure");
    out.named(9, "block_indices");
    // The outer list holds lists (9), one for each layer, so each inner list begins straight with
    // its element type and count.
    out.u8(9);
    out.i32(2);
    for (int layer = 0; layer < 2; ++layer) {
        const std::vector<std::int32_t> indices = layer_indices(layer);
        out.u8(3);
        out.i32(kVolume);
        // Goes past the writer to the same stream in a single write; the order holds because the
        // writer keeps no buffer.
        file.write(reinterpret_cast<const char*>(indices.data()), static_cast<std::streamsize>(indices.size() * 4));
    }
    out.named(9, "entities");
    out.u8(10);
    out.i32(0);
    out.named(10, "palette");
    out.named(10, "default");
    out.named(9, "block_palette");
    out.u8(10);
    // Must equal the length of names below: air, 16 blocks and water. The highest index used, 17,
    // is the last entry.
    out.i32(18);
    std::vector<std::string> names{"minecraft:air"};
    names.insert(names.end(), std::begin(kBlockNames), std::end(kBlockNames));
    names.push_back("minecraft:water");
    for (const std::string& name : names) {
        out.named(8, "name");
        out.text(name);
        out.named(10, "states");
        if (name == "minecraft:water") {
            out.named(3, "liquid_depth");
            out.i32(0);
        }
        // Closes "states", which is empty for each name but water; the second zero below closes
        // the palette entry.
        out.u8(0);
        out.named(3, "version");
        out.i32(18090528);
        out.u8(0);
    }
    out.named(10, "block_position_data");
    out.u8(0);
    out.u8(0);  // default
    out.u8(0);  // palette
    out.u8(0);  // structure
    out.int_list("structure_world_origin", {0, 0, 0});
    out.u8(0);
    return path;
}

const std::filesystem::path& generated_file() {
    static const std::filesystem::path file = generate();
    return file;
}

// Deletes its files when destroyed, which for the static in cleanup() is at normal program exit.
struct Cleanup {
    std::vector<std::filesystem::path> files;
    ~Cleanup() {
        for (const auto& file : files) korvel::platform::remove_quietly(file);
    }
};
Cleanup& cleanup() {
    // Building this list calls generated_file(), so the input is made here. Each benchmark calls
    // cleanup() first, which keeps the generation out of its timing and memory figures. The ".out"
    // file appears only once a writing benchmark has run.
    static Cleanup files{{generated_file(), generated_file().string() + ".out"}};
    return files;
}

// Reads the whole file into a tree and drops the root's name; the caller owns the result.
std::unique_ptr<nbt::tag_compound> parse_tree() {
    std::ifstream in(generated_file(), std::ios::binary);
    return nbt::io::read_compound(in, endian::little).second;
}

void BM_NbtTreeParse(benchmark::State& state) {
    cleanup();
    korvel::bench::PeakMemory peak;
    // The tree is a temporary destroyed at the end of the statement, so freeing it is timed too
    // and two trees are not held at once.
    for (auto _ : state) benchmark::DoNotOptimize(parse_tree());
    state.counters["peak_mb"] = peak.growth();
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(generated_file())) / 1048576.0;
}

void BM_ReaderOpenCount(benchmark::State& state) {
    cleanup();
    kr_context* context = kr_context_create(KORVEL_ASSETS_DIR);
    korvel::bench::PeakMemory peak;
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        kr_reader* reader = kr_reader_open(context, generated_file().string().c_str(), 0);
        kr_structure_info info{};
        if (reader == nullptr || kr_reader_info(reader, &info) != 1) {
            state.SkipWithError(kr_last_error(context));
            break;
        }
        // The count is copied out before the reader is closed; the last iteration's value is
        // reported, as a check that blocks were really read.
        non_air = info.non_air_blocks;
        kr_reader_close(reader);
    }
    state.counters["peak_mb"] = peak.growth();
    state.counters["non_air"] = static_cast<double>(non_air);
    kr_context_destroy(context);
}

void BM_NbtTreeSerialise(benchmark::State& state) {
    cleanup();
    // Parsed once before the loop, so only serialising is timed.
    const auto tree = parse_tree();
    for (auto _ : state) {
        // The stream is opened and destroyed within the iteration, so truncating the old output
        // and flushing the last bytes count as part of the write.
        std::ofstream out(generated_file().string() + ".out", std::ios::binary | std::ios::trunc);
        nbt::io::write_tag("", *tree, out, endian::little);
    }
}

void BM_WriteMcStructure(benchmark::State& state) {
    cleanup();
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    korvel::McStructure structure(registry);
    // An error set before the loop makes it run zero times, so no write is timed on a structure
    // that failed to load.
    if (!structure.read(generated_file()).ok) state.SkipWithError("read failed");
    // Starts after the structure is loaded, so the growth is that of writing and not of reading.
    korvel::bench::PeakMemory peak;
    for (auto _ : state) {
        const auto written = korvel::write_mcstructure(structure, registry, generated_file().string() + ".out",
                                                       korvel::ConversionOptions{});
        if (!written.ok) state.SkipWithError(written.error.c_str());
    }
    state.counters["peak_mb"] = peak.growth();
}

BENCHMARK(BM_NbtTreeParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderOpenCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NbtTreeSerialise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteMcStructure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
