// Materialising every column of a generated Construction file of 16x16x16
// zlib-compressed sections (64 x 64 of them: 1024 x 16 x 1024 blocks, and
// 32 x 32 to show that memory does not grow with the file) in batches of one
// row of columns, beside inflating the same section ranges with zlib alone.
// The memory counter is the peak resident growth during the run in MiB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/nbt_structures/construction_reader.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process_memory.hpp"

namespace {

using namespace korvel;

// Generates a Construction file of a given size once per process and times several ways of reading
// it back. generated writes the compressed sections while noting their ranges, then the index and
// palette, then a pointer to those. The column benchmarks share materialise_rows, which asks a
// ConstructionReader for one row of chunks at a time through a fetch callable; the zlib benchmark
// walks the noted ranges itself. Block values in the sections, positions in the file's palette and
// ids in bench_registry all follow kAir and kStates, so they must stay in step.
constexpr std::uint32_t kAir = 0;
constexpr std::uint32_t kStates = 16;

struct Range {
    // Offsets count from the start of the file. Both fields are as wide as the entries that
    // append_le writes to the index.
    std::int32_t offset;
    std::int32_t length;
};

// The file is removed when the program ends.
struct GeneratedFile {
    std::filesystem::path path;
    std::vector<Range> ranges;
    ~GeneratedFile() { platform::remove_quietly(path); }
};

std::string state_name(std::uint32_t id) { return "minecraft:block_" + std::to_string(id); }

// Built on the first call and never deleted, so readers can refer to it until the program ends.
// Air is id 0, the named blocks take 1 to 16, and 17 is the next free id.
RuntimeRegistry& bench_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        PaletteInstall palette;
        palette.entries.push_back({kAir, BlockState{"minecraft:air", {}, 0}});
        for (std::uint32_t id = 1; id <= kStates; ++id) palette.entries.push_back({id, BlockState{state_name(id), {}, 0}});
        palette.air_runtime_id = kAir;
        palette.next_runtime_id = kStates + 1;
        r->install_palette(std::move(palette));
        return r;
    }();
    return *registry;
}

// Xorshift generator that advances the seed in place, so successive sections continue one
// sequence. The seed must not be zero, because shifting and xoring zero yields zero forever.
std::uint64_t next_random(std::uint64_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

std::string zlib_nbt(const nbt::tag_compound& root) {
    std::ostringstream out(std::ios::binary);
    {
        // The data needs a zlib header rather than a gzip one, as BM_InflateRangesWithZlib decodes
        // these bytes with plain inflateInit.
        zlib::ozlibstream z(out, Z_DEFAULT_COMPRESSION, false);
        nbt::io::write_tag("", root, z, endian::big);
        // Closing writes the end of the compressed stream, which must be in out before str() takes
        // the bytes.
        z.close();
    }
    return out.str();
}

// Runs of one block along z, a quarter of them air.
std::string section_bytes(std::uint64_t& seed) {
    std::vector<std::int32_t> blocks(4096);
    std::int32_t current = 0;
    for (std::int32_t& b : blocks) {
        // About one cell in six starts a new run. The remainder by 20, less 3, lies between -3 and
        // 16: a draw of 2 becomes -1 and is clamped to air below, while a draw of 19 becomes block
        // 16.
        if (next_random(seed) % 6 == 0) current = static_cast<std::int32_t>(next_random(seed) % (kStates + 4)) - 3;
        b = std::max(current, 0);
    }
    nbt::tag_list shape(nbt::tag_type::Int);
    for (int i = 0; i < 3; ++i) shape.push_back(nbt::tag_int(16));
    return zlib_nbt(nbt::tag_compound{{"blocks_array_type", 11},
                                      {"blocks", nbt::tag_int_array(std::move(blocks))},
                                      {"shape", std::move(shape)}});
}

// Appends the lowest byte first; 300 becomes 44, 1, 0, 0. The shift is done on the unsigned value
// so that no sign bits are dragged in.
void append_le(std::vector<std::int8_t>& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::int8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

const GeneratedFile& generated(std::int32_t sections_per_side) {
    // One file per size, made on first request and reused by later benchmarks. It is held by
    // pointer so that no GeneratedFile is ever copied: destroying a copy would delete the file on
    // disk.
    static std::map<std::int32_t, std::unique_ptr<GeneratedFile>> files;
    auto& made = files[sections_per_side];
    if (made) return *made;
    made = std::make_unique<GeneratedFile>();
    made->path = platform::system_temp_directory() / platform::unique_name("korvel_bench_construction_");
    std::ofstream out(made->path, std::ios::binary);
    // Nine bytes, the explicit zero included, which is why the running offset below starts at 9.
    out.write("constrct\0", 9);
    std::int64_t at = 9;
    // A fixed seed gives the same sections in each run, so timings stay comparable.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    std::vector<std::int8_t> index;
    for (std::int32_t sx = 0; sx < sections_per_side; ++sx) {
        for (std::int32_t sz = 0; sz < sections_per_side; ++sz) {
            const std::string bytes = section_bytes(seed);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            made->ranges.push_back(Range{static_cast<std::int32_t>(at), static_cast<std::int32_t>(bytes.size())});
            // An index entry takes 23 bytes: three 4-byte origins, three 1-byte edge lengths, then
            // offset and length of 4 bytes each. Section sx 1, sz 2 has the origin 16, 0, 32.
            for (const std::int32_t v : {16 * sx, 0, 16 * sz}) append_le(index, v);
            for (int i = 0; i < 3; ++i) index.push_back(16);
            append_le(index, static_cast<std::int32_t>(at));
            append_le(index, static_cast<std::int32_t>(bytes.size()));
            // Advanced only after the offset has been recorded. After the last section it is the
            // position where the metadata begins.
            at += static_cast<std::int64_t>(bytes.size());
        }
    }
    nbt::tag_list palette(nbt::tag_type::Compound);
    for (std::uint32_t id = 0; id <= kStates; ++id) {
        // The position in this list equals the block value that section_bytes stores, and the
        // joined name matches the registry's state_name.
        const std::string base = id == kAir ? "air" : "block_" + std::to_string(id);
        palette.push_back(nbt::tag_compound{{"namespace", "minecraft"}, {"blockname", base}, {"properties", nbt::tag_compound{}}});
    }
    const std::string metadata = zlib_nbt(nbt::tag_compound{{"section_index_table", nbt::tag_byte_array(std::move(index))},
                                                            {"block_palette", std::move(palette)}});
    out.write(metadata.data(), static_cast<std::streamsize>(metadata.size()));
    const auto p = static_cast<std::uint32_t>(at);
    // The metadata offset is written highest byte first, unlike the numbers in the index.
    const char pointer[4] = {char(p >> 24), char(p >> 16), char(p >> 8), char(p)};
    out.write(pointer, 4);
    out.write("constrct", 8);
    // The output stream is destroyed on return, which flushes the file before a caller opens it.
    return *made;
}

// Every column in batches of one row, each batch handed over by `fetch`,
// which returns the subchunks it saw or an error.
template <class Fetch>
void materialise_rows(benchmark::State& state, Fetch fetch) {
    const GeneratedFile& file = generated(static_cast<std::int32_t>(state.range(0)));
    ConstructionReader reader(bench_registry());
    // Opening the file stays outside the timed loop; BM_ReadConstruction measures that step.
    const Result<void> read = reader.read(file.path);
    if (!read.ok) {
        state.SkipWithError(read.error.c_str());
        return;
    }
    // The generated area is square, so the count along x serves for z as well.
    const std::int32_t columns = chunk_count_x(reader.size());
    double peak = 0;
    for (auto _ : state) {
        // The order matters: freed heap goes back first, then the peak is reset, then the baseline
        // is read. Otherwise memory left from an earlier round could be reused and hide growth.
        bench::release_free_heap();
        bench::reset_peak_rss();
        const double before = bench::status_mb("VmRSS");
        std::uint64_t subchunks = 0;
        std::vector<ChunkPos> batch;
        for (std::int32_t cx = 0; cx < columns; ++cx) {
            batch.clear();
            for (std::int32_t cz = 0; cz < columns; ++cz) batch.push_back({cx, cz});
            const Result<std::uint64_t> fetched = fetch(reader, batch);
            if (!fetched.ok) state.SkipWithError(fetched.error.c_str());
            subchunks += fetched.value;
        }
        benchmark::DoNotOptimize(subchunks);
        peak = std::max(peak, bench::status_mb("VmHWM") - before);
    }
    state.counters["peak_rss_growth_mb"] = peak;
    state.counters["sections"] = static_cast<double>(file.ranges.size());
}

// get_chunks: each batch's chunks go to the caller, who frees them.
void BM_MaterialiseAllColumns(benchmark::State& state) {
    materialise_rows(state, [](const ConstructionReader& reader, const std::vector<ChunkPos>& batch) {
        // The map dies at the end of this call, so one row's chunks are gone before the next row
        // is fetched.
        const Result<ChunkDataMap> chunks = reader.get_chunks(batch);
        if (!chunks.ok) return make_failure<std::uint64_t>(chunks.error);
        std::uint64_t subchunks = 0;
        for (const auto& [pos, chunk] : chunks.value) subchunks += chunk.subchunks.size();
        return make_value(subchunks);
    });
}
// The arguments are sections per side, giving 1,024 and 4,096 sections. Real time also covers work
// done on other threads.
BENCHMARK(BM_MaterialiseAllColumns)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// visit_chunks, the world pipeline's road: the reader keeps each batch's
// subchunks for the next.
void BM_VisitAllColumns(benchmark::State& state) {
    materialise_rows(state, [](const ConstructionReader& reader, const std::vector<ChunkPos>& batch) {
        std::uint64_t subchunks = 0;
        const Result<void> visited = reader.visit_chunks(batch, [&](ChunkPos, const ChunkData& chunk) {
            subchunks += chunk.subchunks.size();
            return make_ok();
        });
        if (!visited.ok) return make_failure<std::uint64_t>(visited.error);
        return make_value(subchunks);
    });
}
BENCHMARK(BM_VisitAllColumns)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same ranges read from the file and inflated into a 64 KiB buffer.
void BM_InflateRangesWithZlib(benchmark::State& state) {
    const GeneratedFile& file = generated(static_cast<std::int32_t>(state.range(0)));
    std::vector<char> compressed;
    std::array<Bytef, 64 * 1024> out;
    for (auto _ : state) {
        std::ifstream in(file.path, std::ios::binary);
        std::uint64_t produced = 0;
        for (const Range& range : file.ranges) {
            compressed.resize(static_cast<std::size_t>(range.length));
            in.seekg(range.offset);
            in.read(compressed.data(), range.length);
            // Zeroed fields select zlib's default allocators, which inflateInit looks up.
            z_stream z{};
            inflateInit(&z);
            z.next_in = reinterpret_cast<Bytef*>(compressed.data());
            z.avail_in = static_cast<uInt>(compressed.size());
            int ret = Z_OK;
            // Each pass overwrites the same buffer. The loop ends at the end of the stream or at
            // an error, including the one inflate returns when it can make no progress on
            // truncated input.
            while (ret == Z_OK) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                ret = inflate(&z, Z_NO_FLUSH);
            }
            produced += z.total_out;
            inflateEnd(&z);
        }
        benchmark::DoNotOptimize(produced);
    }
    state.counters["sections"] = static_cast<double>(file.ranges.size());
}
BENCHMARK(BM_InflateRangesWithZlib)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadConstruction(benchmark::State& state) {
    const GeneratedFile& file = generated(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh reader in each round, so nothing kept from an earlier read shortens the next
        // one.
        ConstructionReader reader(bench_registry());
        const Result<void> read = reader.read(file.path);
        if (!read.ok) state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(reader.count_non_air_blocks());
    }
}
BENCHMARK(BM_ReadConstruction)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
