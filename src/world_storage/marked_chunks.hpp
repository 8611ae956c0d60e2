#pragma once
// The chunk columns whose version and finalised-state records one database
// handle has already written. A placement writes a column in several batches
// (a slab stream once per 16 layers); only the first reads the stored version
// and writes the records, so the others cost no database read. Columns of one
// dimension are kept at a time, at most kMarkedChunkLimit of them; further
// columns are read and marked each time, as without this memory.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "core/value_types.hpp"

namespace Delvane::detail {

// 65,536 columns (a square of 4,096 blocks) keep the memory near 3 MiB.
inline constexpr std::size_t kMarkedChunkLimit = std::size_t{1} << 16;

class MarkedChunks {
public:
    bool contains(std::int32_t dimension, korvel::ChunkPos column) const {
        return dimension == dimension_ && columns_.contains(column);
    }
    // A column of another dimension starts the memory afresh.
    void remember(std::int32_t dimension, korvel::ChunkPos column) {
        if (dimension != dimension_) {
            columns_.clear();
            dimension_ = dimension;
        }
        if (columns_.size() < kMarkedChunkLimit) columns_.insert(column);
    }
    void clear() { columns_.clear(); }

private:
    std::int32_t dimension_ = 0;
    std::unordered_set<korvel::ChunkPos, korvel::ChunkPosHash> columns_;
};

}  // namespace Delvane::detail
