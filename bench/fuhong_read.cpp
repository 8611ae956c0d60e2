// Reading a generated FuHong V4 file of 2,097,152 blocks (a 128 x 128 x 128
// cube over 64 names) in 5,120 tuples, and its V5 twin, beside the baseline
// of two no-op SAX parses of the V4 file by the JSON library plus inserting
// the same blocks into a sparse block store. The same blocks in 16 times as
// many tuples show that the memory beyond the store follows the largest tuple
// (heap bytes counted through operator new).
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
#include "formats/fuhong_gangban/fuhong_output.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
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
constexpr std::int64_t kTuples = 5120;

BlockPos position_of(std::int64_t i) {
    return BlockPos{static_cast<std::int32_t>(i / (kEdge * kEdge)), static_cast<std::int32_t>(i / kEdge % kEdge),
                    static_cast<std::int32_t>(i % kEdge)};
}

// Tuple t holds blocks [t * kBlocks / tuples, (t + 1) * kBlocks / tuples), all of name t mod 64.
std::string v4_document(std::int64_t tuples) {
    std::string text = "{\"BlocksList\":[";
    text += bench::quoted_named_blocks() + "],\"Build_Info\":{},\"FuHongBuild\":[{\"block\":[";
    for (std::int64_t t = 0; t < tuples; ++t) {
        const std::int64_t begin = t * kBlocks / tuples, end = (t + 1) * kBlocks / tuples;
        text += (t ? ",[" : "[") + std::to_string(t % kNames) + ",0";
        for (int axis = 0; axis < 3; ++axis) {
            text += ",[";
            for (std::int64_t i = begin; i < end; ++i) {
                const BlockPos p = position_of(i);
                text += (i > begin ? "," : "") + std::to_string(axis == 0 ? p.x : axis == 1 ? p.y : p.z);
            }
            text += "]";
        }
        text += "]";
    }
    return text + "],\"startX\":0,\"startZ\":0}],\"TimeUsed\":\"0ms\"}";
}

std::string v5_file_bytes(const std::string& text) {
    return bench::zlib_compressed(encipher_fuhong_v5(text));
}

struct GeneratedFiles {
    std::filesystem::path v4;
    std::filesystem::path v5;
    std::filesystem::path v4_many_tuples;
    GeneratedFiles() {
        const auto base = platform::system_temp_directory() / platform::unique_name("korvel_bench_fuhong_");
        v4 = base.string() + ".json";
        v5 = base.string() + ".fhbuild";
        v4_many_tuples = base.string() + "_many.json";
        const std::string text = v4_document(kTuples);
        std::ofstream(v4, std::ios::binary) << text;
        std::ofstream(v5, std::ios::binary) << v5_file_bytes(text);
        std::ofstream(v4_many_tuples, std::ios::binary) << v4_document(kTuples * 16);
    }
    ~GeneratedFiles() {
        for (const auto& file : {v4, v5, v4_many_tuples}) platform::remove_quietly(file);
    }
};

const GeneratedFiles& files() {
    static const GeneratedFiles generated;
    return generated;
}


// Two no-op parses of the V4 file and the same blocks put into a store.
void parse_twice_and_store(benchmark::State& state, const std::vector<std::uint32_t>& ids) {
    bench::no_op_parses(state, files().v4, 2);
    SparseBlockStore store(named_block_registry().air_runtime_id);
    store.base_size = store.size = Size{kEdge, kEdge, kEdge};
    for (std::int64_t t = 0; t < kTuples; ++t) {
        for (std::int64_t i = t * kBlocks / kTuples; i < (t + 1) * kBlocks / kTuples; ++i) {
            store.set_block(position_of(i), ids[static_cast<std::size_t>(t % kNames)]);
        }
    }
    benchmark::DoNotOptimize(store.non_air_count());
}

void BM_BaselineTwoSaxParsesAndStore(benchmark::State& state) {
    const std::vector<std::uint32_t> ids = bench::named_block_ids();
    // Untimed first round: the first store of the process pays for faulting in its heap.
    parse_twice_and_store(state, ids);
    for (auto _ : state) parse_twice_and_store(state, ids);
    state.counters["file_mb"] = mib(static_cast<std::int64_t>(std::filesystem::file_size(files().v4)));
}

void read_file(benchmark::State& state, StructureId id, const std::filesystem::path& file) {
    bench::measure_structure_reads(
        state, [&] { return std::make_unique<FuHongStructure>(named_block_registry(), id); }, file, static_cast<std::uint64_t>(kBlocks));
}

void BM_ReadV4(benchmark::State& state) { read_file(state, kFuHongV4Id, files().v4); }
void BM_ReadV5(benchmark::State& state) { read_file(state, kFuHongV5Id, files().v5); }
void BM_ReadV4SixteenTimesTheTuples(benchmark::State& state) { read_file(state, kFuHongV4Id, files().v4_many_tuples); }

BENCHMARK(BM_BaselineTwoSaxParsesAndStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadV4SixteenTimesTheTuples)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
