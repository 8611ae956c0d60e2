#pragma once
// Which BCF boxes reach each chunk column, in stored order, so that a batch
// of columns visits only its own boxes instead of every box of the file.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// An inclusive box of one block, relative to the structure origin.
struct BcfRegion {
    std::uint32_t runtime_id = 0;
    BlockPos min;
    BlockPos max;
};

class BcfColumnIndex {
public:
    // Columns are those of the boxes moved by `offset`.
    void build(std::span<const BcfRegion> regions, BlockPos offset);
    // Indices into the regions, ascending; empty for a column no box reaches.
    std::span<const std::uint32_t> regions_in(ChunkPos column) const;

private:
    struct Span {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    std::unordered_map<ChunkPos, Span, ChunkPosHash> columns_;
    std::vector<std::uint32_t> region_indices_;
};

}  // namespace korvel
