#pragma once
// Subchunks of chunks a reader is done with, handed out again as air-filled
// subchunks of later chunks: a reader that materialises batch after batch
// keeps one batch's subchunks instead of freeing them and faulting fresh
// memory in for the next batch.
#include <cstdint>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

class SubChunkPool {
public:
    // Takes every subchunk of the chunks, which keep their (now empty) columns.
    void take_from(ChunkDataMap& chunks);
    // Moves every kept subchunk into `other`.
    void give_to(SubChunkPool& other);
    // The column's subchunk at the key, made on first use from a kept one when
    // there is one, with layer 0 (and layer 1 when asked) filled with air.
    SubChunkBlocks& air_filled(ChunkData& chunk, std::int32_t key, std::uint32_t air, bool fill_second_layer);
    std::size_t size() const { return nodes_.size(); }

private:
    using Node = decltype(ChunkData::subchunks)::node_type;
    std::vector<Node> nodes_;
};

}  // namespace korvel
