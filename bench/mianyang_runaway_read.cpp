// The MianYang V4 and RunAway readers against what they cannot avoid,
// baselines in the same run, at 1,048,576 and 4,194,304 blocks (a 256-wide,
// 256-long box filled from the bottom, 16 legacy names):
// (1) reading a generated V4 file beside zcat of the file plus inserting the
// same blocks into a SparseBlockStore; (2) reading the same blocks as RunAway
// JSON beside one no-op SAX parse of that file plus a stable sort of as many
// 16-byte records. Peak memory above the resident size is reported per step.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "blocks/unknown_block.hpp"
#include "core/format_ids.hpp"
#include "core/sparse_block_store.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "formats/community/runaway_structure.hpp"
#include "generated_schem.hpp"
#include "noop_json_sax.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

// One layer is 256 x 256 = 65,536 cells, and the block counts used are whole multiples of it, so
// the box is exactly full.
constexpr std::int32_t kWidth = 256, kLength = 256;
// Sixteen entries, a number repeated in blocks_of (% 16), in the V4 header and in the baseline's
// id table; all of them must change together.
const char* const kNames[] = {"minecraft:stone",  "minecraft:dirt",      "minecraft:grass",   "minecraft:cobblestone",
                              "minecraft:planks", "minecraft:sand",      "minecraft:gravel",  "minecraft:glass",
                              "minecraft:wool",   "minecraft:bookshelf", "minecraft:obsidian", "minecraft:ice",
                              "minecraft:clay",   "minecraft:glowstone", "minecraft:log",     "minecraft:brick_block"};

// Here name is an index into kNames, not a runtime id.
struct Block {
    std::int32_t x, y, z;
    std::uint8_t name;
};

// A xorshift step that updates the caller's state in place. The state must not be zero, or it
// stays zero.
std::uint32_t next_random(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Cell i of the box, x fastest, then z, then y.
std::vector<Block> blocks_of(std::int64_t count) {
    std::vector<Block> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    // The seed is fixed, so each call with the same count gives the same blocks. That is what lets
    // the files and the baselines, built by separate calls, hold equal data.
    std::uint32_t state = 0x9E3779B9u;
    for (std::int64_t i = 0; i < count; ++i) {
        // Cell 65,793 is 65,536 + 256 + 1, which gives x = 1, y = 1 and z = 1.
        blocks.push_back(Block{static_cast<std::int32_t>(i % kWidth), static_cast<std::int32_t>(i / (kWidth * kLength)),
                               static_cast<std::int32_t>(i / kWidth % kLength),
                               static_cast<std::uint8_t>(next_random(state) % 16)});
    }
    return blocks;
}

// Gives 16 layers for 1,048,576 blocks and 64 for 4,194,304. A partly filled top layer would be
// cut off by the division.
std::int32_t height_of(std::int64_t count) { return static_cast<std::int32_t>(count / (kWidth * kLength)); }

// Only makes up a path; the callers create the file.
std::filesystem::path temp_file(const char* prefix) {
    return korvel::platform::system_temp_directory() / korvel::platform::unique_name(prefix);
}

// Writes the low byte first by shifting, so the result doesn't depend on the host. Negative values
// keep their two's complement bytes: -255 as a 16-bit value is 0xFF01 and comes out as 01 FF.
template <typename T>
void put_le(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

void write_gzip(const std::filesystem::path& file, const std::string& bytes) {
    z_stream stream{};
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip wrapper instead of its
    // own. The baseline's zcat needs that wrapper.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound is taken after the stream is set up, so it fits these settings, and a buffer of
    // that size lets the single Z_FINISH call below compress everything.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes really produced; total_out is read before deflateEnd releases
    // the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// The blocks as V4 records: each steps one cell along x, wrapping at the box's end.
std::filesystem::path v4_file(std::int64_t count) {
    // One file for each count, kept for the life of the program. An empty path means that the
    // entry was just created by the lookup and its file still has to be made.
    static std::map<std::int64_t, korvel::bench::GeneratedFile> files;
    auto& entry = files[count];
    if (!entry.path.empty()) return entry.path;
    std::string bytes;
    // The header is eight 32-bit values: three zeros, width, height, length, the number of names
    // and the number of blocks. The names follow, each after its 16-bit length.
    for (std::int32_t value : {0, 0, 0, kWidth, height_of(count), kLength, 16, static_cast<std::int32_t>(count)}) {
        put_le(bytes, value);
    }
    for (const char* name : kNames) {
        put_le(bytes, static_cast<std::uint16_t>(std::char_traits<char>::length(name)));
        bytes += name;
    }
    // Positions are stored as steps from the previous block, starting at 0, 0, 0. Within a row the
    // step is (1, 0, 0); from the end of a row to the next it is (-255, 0, 1), and from the end of
    // a layer (-255, 1, -255). All fit in 16 bits.
    Block previous{0, 0, 0, 0};
    for (const Block& b : blocks_of(count)) {
        put_le(bytes, static_cast<std::int16_t>(b.x - previous.x));
        put_le(bytes, static_cast<std::int16_t>(b.y - previous.y));
        put_le(bytes, static_cast<std::int16_t>(b.z - previous.z));
        // The name index, a zero byte and two zero ints bring each record to 16 bytes, so
        // 1,048,576 blocks take 16 MiB before compression.
        bytes.push_back(static_cast<char>(b.name));
        bytes.push_back(0);
        put_le(bytes, std::int32_t{0});
        put_le(bytes, std::int32_t{0});
        previous = b;
    }
    entry.path = temp_file("korvel_bench_mianyang_");
    write_gzip(entry.path, bytes);
    return entry.path;
}

// Caches by count as v4_file does, but streams the text straight to disk instead of building it in
// memory first.
std::filesystem::path runaway_file(std::int64_t count) {
    static std::map<std::int64_t, korvel::bench::GeneratedFile> files;
    auto& entry = files[count];
    if (!entry.path.empty()) return entry.path;
    entry.path = temp_file("korvel_bench_runaway_");
    std::ofstream out(entry.path, std::ios::binary);
    out << '[';
    bool first = true;
    for (const Block& b : blocks_of(count)) {
        // The comma goes before each record but the first, which leaves none trailing before the
        // closing bracket.
        out << (first ? "" : ",") << R"({"name":")" << kNames[b.name] << R"(","x":)" << b.x << R"(,"y":)" << b.y
            << R"(,"z":)" << b.z << R"(,"aux":0})";
        first = false;
    }
    out << ']';
    return entry.path;
}

// The size is that on disk, so for V4 it is the compressed one.
void report(benchmark::State& state, const std::filesystem::path& file, double peak_mb) {
    state.counters["blocks"] = static_cast<double>(state.range(0));
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
    state.counters["peak_mb"] = peak_mb;
}

void BM_ZcatPlusStoreBaseline(benchmark::State& state) {
    const std::filesystem::path file = v4_file(state.range(0));
    // Made before the loop: the block list is neither timed nor part of the growth measured inside
    // it.
    const std::vector<Block> blocks = blocks_of(state.range(0));
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    std::uint32_t ids[16];
    // Resolved once for each name, so filling the store costs an array lookup for a block and no
    // name search.
    for (int i = 0; i < 16; ++i) ids[i] = korvel::resolve_block_or_unknown(registry, kNames[i], 0);
    double peak = 0;
    for (auto _ : state) {
        // Taken anew at the top of each iteration, and growth() is read while the store is still
        // alive, so the store's memory is included. The last iteration's figure is the one
        // reported.
        const korvel::bench::PeakMemory memory;
        if (std::system(("zcat '" + file.string() + "' > /dev/null").c_str()) != 0) state.SkipWithError("zcat failed");
        korvel::SparseBlockStore store(registry.air_runtime_id);
        store.base_size = store.size = korvel::Size{kWidth, height_of(state.range(0)), kLength};
        for (const Block& b : blocks) store.set_block(korvel::BlockPos{b.x, b.y, b.z}, ids[b.name]);
        benchmark::DoNotOptimize(store.non_air_count());
        peak = memory.growth();
    }
    report(state, file, peak);
}

void BM_ReadMianYangV4(benchmark::State& state) {
    const std::filesystem::path file = v4_file(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        const korvel::bench::PeakMemory memory;
        // Declared after the memory probe and still alive when growth() is read, so the peak
        // covers the finished structure as well as the reading.
        korvel::MianYangStructure structure(korvel::bench::loaded_registry(), korvel::kMianYangV4Id);
        const korvel::Result<void> read = structure.read(file);
        if (!read.ok) state.SkipWithError(read.error.c_str());
        peak = memory.growth();
    }
    report(state, file, peak);
}

void BM_SaxPlusSortBaseline(benchmark::State& state) {
    const std::filesystem::path file = runaway_file(state.range(0));
    const std::vector<Block> blocks = blocks_of(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        const korvel::bench::PeakMemory memory;
        std::ifstream in(file, std::ios::binary);
        // Discards the parser's events, so the records sorted below come from the block list in
        // memory and not from the JSON.
        korvel::bench::NoOpSax sax;
        if (!nlohmann::json::sax_parse(in, &sax)) state.SkipWithError("SAX parse failed");
        std::vector<korvel::BlockRecord> records;
        records.reserve(blocks.size());
        for (const Block& b : blocks) records.push_back(korvel::BlockRecord{b.x, b.y, b.z, b.name});
        // The blocks arrive with x fastest, then z, then y, while the sort puts x first, then y,
        // then z, so it has real reordering to do. Positions are distinct here, so stability
        // doesn't alter the result, only the cost.
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        });
        benchmark::DoNotOptimize(records.data());
        peak = memory.growth();
    }
    report(state, file, peak);
}

void BM_ReadRunAway(benchmark::State& state) {
    const std::filesystem::path file = runaway_file(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        const korvel::bench::PeakMemory memory;
        korvel::RunAwayStructure structure(korvel::bench::loaded_registry());
        const korvel::Result<void> read = structure.read(file);
        if (!read.ok) state.SkipWithError(read.error.c_str());
        peak = memory.growth();
    }
    report(state, file, peak);
}

// Expands to the calls chained onto BENCHMARK, so the readers and their baselines run with the
// same sizes and iterations. 1 << 20 and 1 << 22 are whole numbers of layers, as height_of needs.
#define KORVEL_SIZES ->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)
BENCHMARK(BM_ZcatPlusStoreBaseline) KORVEL_SIZES;
BENCHMARK(BM_ReadMianYangV4) KORVEL_SIZES;
BENCHMARK(BM_SaxPlusSortBaseline) KORVEL_SIZES;
BENCHMARK(BM_ReadRunAway) KORVEL_SIZES;
#undef KORVEL_SIZES

}  // namespace
