// Subchunk payload encode and decode throughput (subchunks per second) for
// palettes of 1, 16, 256 and 4096 states, and for the scattered blocks of the
// generated Schem placements, beside a memcpy of the same 16 KiB layer as the
// baseline of the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "numbered_resolver.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

// An input that cannot be built leaves nothing to measure: stop at once.
Delvane::SubChunk subChunkOf(const Delvane::BlockLayer& layer) {
    Delvane::SubChunk subChunk;
    if (!subChunk.setBlocks(layer, 0).ok) std::abort();
    return subChunk;
}

Delvane::BlockLayer layerWithStates(int distinct) {
    std::mt19937 random(7);
    Delvane::BlockLayer layer(Delvane::kSubChunkBlockCount);
    for (std::size_t i = 0; i < layer.size(); ++i) {
        // Runs of equal blocks, as in terrain.
        layer[i] = distinct == 1 ? 1u : 1u + static_cast<std::uint32_t>((i / 4 + random() % 3) % distinct);
    }
    if (distinct == 4096) {
        for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = 1u + static_cast<std::uint32_t>(i);
    }
    return layer;
}

Delvane::SubChunk subChunkWithStates(int distinct) {
    korvel::bench::install_numbered_resolver();
    return subChunkOf(layerWithStates(distinct));
}

// Half air and the rest spread over 400 states block by block, as in the
// generated Schem of the placement benchmarks: nearly every block starts a run.
Delvane::SubChunk scatteredSubChunk() {
    korvel::bench::install_numbered_resolver();
    std::mt19937 random(11);
    Delvane::BlockLayer layer(Delvane::kSubChunkBlockCount);
    for (std::uint32_t& id : layer) id = random() % 2 == 0 ? 0u : 1u + static_cast<std::uint32_t>(random() % 400);
    return subChunkOf(layer);
}

void BM_MemcpyLayer(benchmark::State& state) {
    const Delvane::BlockLayer source = layerWithStates(16);
    Delvane::BlockLayer target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(std::uint32_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeSubChunk(benchmark::State& state) {
    const Delvane::SubChunk subChunk = subChunkWithStates(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto payload = Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4);
        benchmark::DoNotOptimize(payload.value.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeScatteredSubChunk(benchmark::State& state) {
    const Delvane::SubChunk subChunk = scatteredSubChunk();
    for (auto _ : state) {
        auto payload = Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4);
        benchmark::DoNotOptimize(payload.value.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeSubChunk(benchmark::State& state) {
    const auto payload =
        Delvane::encodeSubChunkPayload(subChunkWithStates(static_cast<int>(state.range(0))), Delvane::SubChunkEncoding::disk, 4);
    for (auto _ : state) {
        auto decoded = Delvane::decodeSubChunkPayload(payload.value, Delvane::SubChunkEncoding::disk,
                                                      korvel::kLowestBlockY, korvel::kHighestBlockY);
        benchmark::DoNotOptimize(decoded.value.impl.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(payload.value.size());
}

}  // namespace

BENCHMARK(BM_MemcpyLayer);
BENCHMARK(BM_EncodeSubChunk)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_EncodeScatteredSubChunk);
BENCHMARK(BM_DecodeSubChunk)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);
