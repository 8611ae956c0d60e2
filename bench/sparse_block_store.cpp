// Materialising every chunk column of a sparse 256x256x256 structure from the
// sparse block store, beside a plain loop that places the same blocks into
// the same columns directly from a flat list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/sparse_block_store.hpp"

namespace {

using namespace korvel;

// Generated block ids start at 2, so none of them can be mistaken for air.
constexpr std::uint32_t kAir = 1;
constexpr std::int32_t kExtent = 256;

struct Block {
    BlockPos pos;
    std::uint32_t id;
};

// About one block in a hundred, spread by a fixed xorshift sequence.
const std::vector<Block>& sparse_blocks() {
    static const std::vector<Block> blocks = [] {
        std::vector<Block> out;
        // The seed must not be zero: xorshift would then return zero forever. Being fixed, it
        // gives the same blocks in each run.
        std::uint64_t seed = 0x2545f4914f6cdd1dull;
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        // 256 * 256 * 256 / 100 = 167,772 draws. Positions may repeat, so the number of distinct
        // blocks can be slightly lower.
        const std::size_t count = std::size_t{kExtent} * kExtent * kExtent / 100;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // One draw supplies all four fields: the low three bytes become x, y and z, and the
            // bits above them pick an id from 2 to 51. For example, 0x05030201 gives x 1, y 2, z 3
            // and id 7.
            const std::uint64_t r = next();
            out.push_back(Block{BlockPos{static_cast<std::int32_t>(r % kExtent), static_cast<std::int32_t>((r >> 8) % kExtent),
                                         static_cast<std::int32_t>((r >> 16) % kExtent)},
                                2 + static_cast<std::uint32_t>((r >> 24) % 50)});
        }
        return out;
    }();
    return blocks;
}

const SparseBlockStore& filled_store() {
    static const SparseBlockStore store = [] {
        SparseBlockStore s(kAir);
        s.base_size = s.size = Size{kExtent, kExtent, kExtent};
        for (const Block& b : sparse_blocks()) s.set_block(b.pos, b.id);
        return s;
    }();
    return store;
}

// 256 / 16 = 16 columns each way, 256 in all, with x changing fastest.
std::vector<ChunkPos> all_chunks() {
    std::vector<ChunkPos> positions;
    for (std::int32_t z = 0; z < kExtent / 16; ++z) {
        for (std::int32_t x = 0; x < kExtent / 16; ++x) positions.push_back(ChunkPos{x, z});
    }
    return positions;
}

void BM_SparseStoreMaterialize(benchmark::State& state) {
    const SparseBlockStore& store = filled_store();
    const auto positions = all_chunks();
    for (auto _ : state) {
        // One chunk at a time, as writers request them.
        for (const ChunkPos& pos : positions) {
            auto chunks = store.materialize(std::span<const ChunkPos>(&pos, 1), true);
            if (!chunks.ok) state.SkipWithError("materialize failed");
            benchmark::DoNotOptimize(chunks);
        }
    }
    // Counts drawn blocks, repeated positions included, just as the baseline does, so the two
    // rates can be compared.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sparse_blocks().size()));
}
BENCHMARK(BM_SparseStoreMaterialize)->Unit(benchmark::kMillisecond);

void BM_SparseStoreBaselineLoop(benchmark::State& state) {
    const auto& blocks = sparse_blocks();
    const auto positions = all_chunks();
    for (auto _ : state) {
        ChunkDataMap chunks;
        // Creates each column up front, so one that receives no block still exists in the result.
        // The map is new in every iteration, which keeps the cost of allocation in the timing.
        for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
        for (const Block& b : blocks) {
            ChunkData& chunk = chunks[chunk_pos_of_block(b.pos)];
            // Shifting y by kWorldFloorOffset before dividing numbers the subchunks from that
            // offset. The local y below uses the same shift, so key and index agree.
            const auto key = static_cast<std::int32_t>(floor_div16(std::int64_t{b.pos.y} - kWorldFloorOffset));
            auto [it, inserted] = chunk.subchunks.try_emplace(key);
            // Air is filled in only when the subchunk is new; doing it again would wipe blocks
            // placed earlier. Blocks go to layer 0, and layer 1 stays air.
            if (inserted) {
                it->second.layers[0].fill(kAir);
                it->second.layers[1].fill(kAir);
            }
            // Each coordinate is reduced to 0..15 within its subchunk: x = 37 is 2 * 16 + 5, so
            // its local x is 5. When a position repeats, the later block replaces the earlier one.
            it->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(b.pos.x)),
                                                   static_cast<std::uint32_t>(floor_mod16(b.pos.y - kWorldFloorOffset)),
                                                   static_cast<std::uint32_t>(floor_mod16(b.pos.z)))] = b.id;
        }
        benchmark::DoNotOptimize(chunks);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}
BENCHMARK(BM_SparseStoreBaselineLoop)->Unit(benchmark::kMillisecond);

}  // namespace
