/*
 * Recycles subchunk map nodes: they are unlinked from finished chunks, kept in a list and linked
 * into later chunks under a new key, so their storage is reused.
 */
#include "formats/nbt_structures/subchunk_pool.hpp"

#include <utility>

#include "core/chunk_placer.hpp"

namespace korvel {

void SubChunkPool::take_from(ChunkDataMap& chunks) {
    for (auto& [pos, chunk] : chunks) {
        while (!chunk.subchunks.empty()) nodes_.push_back(chunk.subchunks.extract(chunk.subchunks.begin()));
    }
}

void SubChunkPool::give_to(SubChunkPool& other) {
    for (Node& node : nodes_) other.nodes_.push_back(std::move(node));
    nodes_.clear();
}

SubChunkBlocks& SubChunkPool::air_filled(ChunkData& chunk, std::int32_t key, std::uint32_t air,
                                         bool fill_second_layer) {
    // A node is spent only on a missing key; inserting it over a present one would just drop it.
    if (nodes_.empty() || chunk.subchunks.contains(key)) {
        return air_filled_subchunk(chunk, key, air, fill_second_layer);
    }
    Node node = std::move(nodes_.back());
    nodes_.pop_back();
    node.key() = key;
    // The node still holds its former chunk's blocks.
    node.mapped().layers[0].fill(air);
    // Zeros where not asked for air, as in a subchunk made anew.
    node.mapped().layers[1].fill(fill_second_layer ? air : 0);
    return chunk.subchunks.insert(std::move(node)).position->second;
}

}  // namespace korvel
