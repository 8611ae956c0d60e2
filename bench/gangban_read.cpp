// Reading a generated GangBan V6 file of 2,097,152 blocks (a 128 x 128 x 128
// cube over 64 names, one delta entry per block) and its V7 twin, beside the
// baseline of three no-op SAX parses of the V6 file by the JSON library plus
// inserting the same blocks into a sparse block store, and beside three zlib
// inflations of the V7 file. The same blocks with every entry written twice
// show that the memory beyond the store does not grow with the file (heap
// bytes counted through operator new).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/sparse_block_store.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "heap_counting.hpp"
#include "named_blocks.hpp"
#include "structure_read_peak.hpp"

namespace {

using namespace korvel;
using bench::mib;
using bench::named_block_registry;

constexpr std::int32_t kEdge = 128;
constexpr std::int64_t kBlocks = std::int64_t{kEdge} * kEdge * kEdge;
constexpr int kNames = bench::kNamedBlocks;

// Block i: x fastest, then z, then y; its name is i mod 64.
BlockPos position_of(std::int64_t i) {
    return BlockPos{static_cast<std::int32_t>(i % kEdge), static_cast<std::int32_t>(i / (kEdge * kEdge)),
                    static_cast<std::int32_t>(i / kEdge % kEdge)};
}

// One delta entry per block (twice with copies: the second entry moves by 0 and places the same block).
std::string v6_document(int copies) {
    std::string text = "[";
    BlockPos cursor{0, 0, 0};
    for (std::int64_t i = 0; i < kBlocks; ++i) {
        const BlockPos p = position_of(i);
        const std::string tail = "," + std::to_string(i % kNames) + ",0]";
        text += (i ? ",[" : "[") + std::to_string(p.x - cursor.x) + "," + std::to_string(p.y - cursor.y) + "," +
                std::to_string(p.z - cursor.z) + tail;
        for (int c = 1; c < copies; ++c) text += ",[0,0,0" + tail;
        cursor = p;
    }
    return text + ",[" + bench::quoted_named_blocks() + "]]";
}

struct GeneratedFiles {
    std::filesystem::path v6;
    std::filesystem::path v7;
    std::filesystem::path v6_twice;
    GeneratedFiles() {
        const auto base = platform::system_temp_directory() / platform::unique_name("korvel_bench_gangban_");
        v6 = base.string() + ".json";
        v7 = base.string() + ".reb";
        v6_twice = base.string() + "_twice.json";
        const std::string text = v6_document(1);
        std::ofstream(v6, std::ios::binary) << text;
        std::ofstream(v7, std::ios::binary) << bench::zlib_compressed(text);
        std::ofstream(v6_twice, std::ios::binary) << v6_document(2);
    }
    ~GeneratedFiles() {
        for (const auto& file : {v6, v7, v6_twice}) platform::remove_quietly(file);
    }
};

const GeneratedFiles& files() {
    static const GeneratedFiles generated;
    return generated;
}


// Three no-op parses of the V6 file and the same blocks put into a store.
void parse_three_times_and_store(benchmark::State& state, const std::vector<std::uint32_t>& ids) {
    bench::no_op_parses(state, files().v6, 3);
    SparseBlockStore store(named_block_registry().air_runtime_id);
    store.base_size = store.size = Size{kEdge, kEdge, kEdge};
    for (std::int64_t i = 0; i < kBlocks; ++i) store.set_block(position_of(i), ids[static_cast<std::size_t>(i % kNames)]);
    benchmark::DoNotOptimize(store.non_air_count());
}

void BM_BaselineThreeSaxParsesAndStore(benchmark::State& state) {
    const std::vector<std::uint32_t> ids = bench::named_block_ids();
    // Untimed first round: the first store of the process pays for faulting in its heap.
    parse_three_times_and_store(state, ids);
    for (auto _ : state) parse_three_times_and_store(state, ids);
    state.counters["file_mb"] = mib(static_cast<std::int64_t>(std::filesystem::file_size(files().v6)));
}

// Three inflations of the V7 file, the extra work a V7 read has over V6.
void BM_ThreeInflationsOfV7(benchmark::State& state) {
    std::ifstream in(files().v7, std::ios::binary);
    const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            z_stream stream{};
            inflateInit(&stream);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
            stream.avail_in = static_cast<uInt>(packed.size());
            int result = Z_OK;
            while (result == Z_OK) {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                result = inflate(&stream, Z_NO_FLUSH);
            }
            benchmark::DoNotOptimize(stream.total_out);
            inflateEnd(&stream);
        }
    }
    state.counters["file_mb"] = mib(static_cast<std::int64_t>(packed.size()));
}

void read_file(benchmark::State& state, StructureId id, const std::filesystem::path& file) {
    bench::measure_structure_reads(
        state, [&] { return std::make_unique<GangBanStructure>(named_block_registry(), id); }, file, static_cast<std::uint64_t>(kBlocks));
}

void BM_ReadV6(benchmark::State& state) { read_file(state, kGangBanV6Id, files().v6); }
void BM_ReadV7(benchmark::State& state) { read_file(state, kGangBanV7Id, files().v7); }
void BM_ReadV6EveryEntryTwice(benchmark::State& state) { read_file(state, kGangBanV6Id, files().v6_twice); }

BENCHMARK(BM_BaselineThreeSaxParsesAndStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThreeInflationsOfV7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV6EveryEntryTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
