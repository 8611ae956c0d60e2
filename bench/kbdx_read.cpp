// A generated KBDX of 8,000,000 records (a 200 x 200 x 200 box in scattered
// order, 16 palette names, one block entity) read by KbdxStructure, beside
// reading the same file's records and sorting them alone; then the cost of
// get_chunks over every column, which builds the chunk index once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace {

constexpr std::uint32_t kSide = 200;
// 200 is 2^3 * 5^2, so the count is 8,000,000 = 2^9 * 5^6. Its only prime factors are 2 and 5, so
// a change of kSide that brings in another prime needs kScatter checked against that prime too.
constexpr std::uint32_t kRecords = kSide * kSide * kSide;
constexpr std::uint64_t kScatter = 2654435761u;  // odd and prime to 5: a permutation of the indices

// Written and read as raw bytes, so field order and width are the file's layout, in the byte order
// of the host.
struct FileRecord {
    std::int32_t x, y, z;
    std::uint32_t block, data;
};
// The read and write sizes below use a literal 20 per record; padding or a new field would put
// them out of step with the array.
static_assert(sizeof(FileRecord) == 20);

// Writes a four-byte record count, the records, then the palette as JSON text straight after the
// last record. The stream closes on return, so the whole file is flushed before a caller gets the
// path.
std::filesystem::path generate() {
    const auto path =
        korvel::platform::system_temp_directory() / (korvel::platform::unique_name("korvel_bench_kbdx_") + ".kbdx");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&kRecords), 4);
    std::vector<FileRecord> batch;
    batch.reserve(1 << 16);
    for (std::uint64_t i = 0; i < kRecords; ++i) {
        // The 64-bit product stays near 2.1e16 at most, so it cannot wrap before the modulo. For i
        // = 1 it gives 6,435,761, which splits into x = 161, y = 178, z = 160.
        const auto at = static_cast<std::uint32_t>(i * kScatter % kRecords);
        const std::uint32_t x = at % kSide, y = at / kSide % kSide, z = at / (kSide * kSide);
        // x turns signed before 100 is taken off, giving -100 to 99 where unsigned arithmetic
        // would wrap. The cell (161, 178, 160) is stored at x = 61 with block 499 % 16 = 3 and
        // data 20 % 2 = 0.
        batch.push_back(FileRecord{static_cast<std::int32_t>(x) - 100, static_cast<std::int32_t>(y),
                                   static_cast<std::int32_t>(z), (x + y + z) % 16, (x / 8) % 2});
        // The second condition flushes the last batch, which is only partly full; clear() keeps
        // the capacity, so the first condition holds for later batches.
        if (batch.size() == batch.capacity() || i + 1 == kRecords) {
            out.write(reinterpret_cast<const char*>(batch.data()), static_cast<std::streamsize>(batch.size() * 20));
            batch.clear();
        }
    }
    // The ids 0 to 15 must cover each value of the modulo 16 above.
    out << R"({"minecraft:air":0,"minecraft:stone":1,"minecraft:dirt":2,"minecraft:planks":3,"minecraft:wool":4,)"
        << R"("minecraft:glass":5,"minecraft:sand":6,"minecraft:gravel":7,"minecraft:log":8,"minecraft:brick_block":9,)"
        << R"("minecraft:cobblestone":10,"minecraft:sandstone":11,"minecraft:clay":12,"minecraft:bookshelf":13,)"
        << R"("minecraft:iron_block":14,"minecraft:gold_block":15,"BlockEntityData":[{"x":0,"y":0,"z":0,)"
        << R"("id":"chest","Items":[{"Name":"stone","Count":1,"Slot":0}]}]})";
    return path;
}

// The first call generates the file and later calls return the same path, so the benchmarks share
// one input.
const std::filesystem::path& generated_file() {
    static const std::filesystem::path file = generate();
    return file;
}

struct Cleanup {
    ~Cleanup() { korvel::platform::remove_quietly(generated_file()); }
};

void BM_ReadAndSortBaseline(benchmark::State& state) {
    static Cleanup cleanup;
    for (auto _ : state) {
        std::ifstream in(generated_file(), std::ios::binary);
        std::uint32_t count = 0;
        in.read(reinterpret_cast<char*>(&count), 4);
        std::vector<FileRecord> records(count);
        in.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(std::size_t{count} * 20));
        // Orders by x, then y, then z. Positions are unique here, so stability decides nothing in
        // the result.
        std::stable_sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) {
            if (a.x != b.x) return a.x < b.x;
            if (a.y != b.y) return a.y < b.y;
            return a.z < b.z;
        });
        benchmark::DoNotOptimize(records.data());
    }
}

void BM_KbdxRead(benchmark::State& state) {
    static Cleanup cleanup;
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    // Constructed after the registry is loaded and before the first structure exists.
    korvel::bench::PeakMemory peak;
    std::uint64_t non_air = 0;
    for (auto _ : state) {
        korvel::KbdxStructure structure(registry);
        const auto read = structure.read(generated_file());
        if (!read.ok) state.SkipWithError(read.error.c_str());
        // The count runs inside the timed loop, so it is part of the reported time.
        non_air = structure.count_non_air_blocks().value;
    }
    state.counters["peak_mb"] = peak.growth();
    state.counters["non_air"] = static_cast<double>(non_air);
}

// Every column in batches of 64, as the world pipeline asks.
void BM_KbdxGetChunks(benchmark::State& state) {
    static Cleanup cleanup;
    korvel::RuntimeRegistry& registry = korvel::bench::loaded_registry();
    // One structure serves all iterations, and its read stays outside the timing.
    korvel::KbdxStructure structure(registry);
    if (!structure.read(generated_file()).ok) state.SkipWithError("read failed");
    std::vector<korvel::ChunkPos> columns;
    // cx and cz each run from 0 to 12, since 12 * 16 = 192 is below 200 and 208 is not: 169
    // columns, the outer ones partly filled.
    for (std::int32_t cx = 0; cx * 16 < static_cast<std::int32_t>(kSide); ++cx)
        for (std::int32_t cz = 0; cz * 16 < static_cast<std::int32_t>(kSide); ++cz) columns.push_back({cx, cz});
    for (auto _ : state) {
        structure.set_offset({});
        for (std::size_t at = 0; at < columns.size(); at += 64) {
            // subspan must not reach past the end, so the last batch is cut short: 64, 64, then 41
            // columns.
            const auto batch = std::span(columns).subspan(at, std::min<std::size_t>(64, columns.size() - at));
            const auto chunks = structure.get_chunks(batch);
            if (!chunks.ok) state.SkipWithError(chunks.error.c_str());
            benchmark::DoNotOptimize(chunks.value.size());
        }
    }
}

// Wall-clock time counts waiting on the disk, which CPU time would leave out.
BENCHMARK(BM_ReadAndSortBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KbdxRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KbdxGetChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
