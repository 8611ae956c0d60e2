#pragma once
// The blocks of the list-based community readers (BDS, NexusNP, RunAway): flat
// 16-byte records relative to the structure's minimum corner, the size and
// offset bookkeeping, and chunk materialisation through a per-chunk index
// built on the first request after the records or the offset change.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/chunk_index.hpp"
#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/common/offset_extent.hpp"
#include "platform/result.hpp"

namespace korvel {

// The owning format's texts for the two ways materialisation fails.
struct BlockRecordFailures {
    std::string offset_leaves_int32;
    std::string index_exceeds_uint32;
};

class BlockRecordList {
public:
    // Takes records whose coordinates lie in [0, extent); offset becomes 0.
    void assign(std::vector<BlockRecord> records, Size extent);
    void clear() { assign({}, Size{}); }

    // The size grows by |offset| per axis, capped at INT32_MAX.
    void set_offset(BlockPos offset);
    Size size() const { return extent_.size; }
    BlockPos offset() const { return extent_.offset; }
    const std::vector<BlockRecord>& records() const { return records_; }
    // The non-air count a reader reports for its `non_air_records`: as given
    // while it fits the size, else the non-air cells the records leave, the
    // later record winning at one position, so a cell listed again and again
    // counts once and the count never passes the volume.
    std::uint64_t non_air_count(std::uint64_t non_air_records, std::uint32_t air) const;

    // Air-filled subchunks holding the records of each requested column, the
    // later record winning at one position; records marked as waterlogged
    // stand in still water. Not safe to call concurrently.
    Result<ChunkDataMap> materialize(std::span<const ChunkPos> positions, bool fill_second_layer, CellBlocks cells,
                                     const BlockRecordFailures& failures) const;

private:
    std::vector<BlockRecord> records_;
    OffsetExtent extent_;
    BlockPos record_max_;            // the largest record coordinate per axis
    bool offset_leaves_int32_ = false;  // judged once per offset, not per request
    mutable ChunkIndex index_;
};

}  // namespace korvel
