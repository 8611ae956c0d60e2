/*
 * Keeps block records in file order and turns those of the requested columns into chunks. assign
 * stores the records with their largest coordinates, set_offset judges from these whether a moved
 * record could pass the int32 range, and materialize builds the index when needed and visits only
 * the asked chunks. File order decides which record wins a cell, so records_ itself is not sorted.
 */
#include "formats/common/block_record_list.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "core/chunk_placer.hpp"

namespace korvel {

namespace {

// Added in 64 bits, since the int32 sum could overflow: a largest coordinate of 10 moved by
// INT32_MAX - 5 passes the limit by 5.
bool leaves_int32(std::int32_t largest, std::int32_t offset) {
    return std::int64_t{largest} + offset > std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void BlockRecordList::assign(std::vector<BlockRecord> records, Size extent) {
    records_ = std::move(records);
    record_max_ = BlockPos{};
    for (const BlockRecord& record : records_) {
        record_max_ = BlockPos{std::max(record_max_.x, record.x), std::max(record_max_.y, record.y),
                               std::max(record_max_.z, record.z)};
    }
    extent_.base_size = extent;
    // Comes last because it works from the new base size and record_max_, and drops the index of
    // the old records.
    set_offset(BlockPos{});
}

std::uint64_t BlockRecordList::non_air_count(std::uint64_t non_air_records, std::uint32_t air) const {
    // More non-air records than cells means that some cell repeats: a 2 by 2 by 2 extent has 8
    // cells, so a count of 9 goes on to the sort.
    if (non_air_records <= static_cast<std::uint64_t>(saturating_volume(extent_.base_size))) return non_air_records;
    // Only a list that repeats cells gets here: sorting a copy by position,
    // file order kept within one, leaves each cell's last record at its run's end.
    std::vector<BlockRecord> cells = records_;
    std::stable_sort(cells.begin(), cells.end(), [](const BlockRecord& a, const BlockRecord& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    std::uint64_t non_air = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const bool last_of_cell = i + 1 == cells.size() || !same_position(cells[i], cells[i + 1]);
        // Adds 1 or 0; a cell whose last record is air adds nothing, whatever stood there before.
        non_air += last_of_cell && cells[i].runtime_id != air;
    }
    return non_air;
}

void BlockRecordList::set_offset(BlockPos offset) {
    extent_.set_offset(offset);
    // Records are never negative, so only the far side can pass the int32 range.
    offset_leaves_int32_ = leaves_int32(record_max_.x, offset.x) || leaves_int32(record_max_.y, offset.y) ||
                           leaves_int32(record_max_.z, offset.z);
    // The index is built for one offset, so a new offset makes it stale.
    index_.clear();
}

Result<ChunkDataMap> BlockRecordList::materialize(std::span<const ChunkPos> positions, bool fill_second_layer,
                                                  CellBlocks cells, const BlockRecordFailures& failures) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    if (records_.empty()) return make_value(std::move(chunks));
    if (offset_leaves_int32_) return make_failure<ChunkDataMap>(failures.offset_leaves_int32);
    if (!index_.ensure_built(records_, extent_.offset)) {
        return make_failure<ChunkDataMap>(failures.index_exceeds_uint32);
    }
    for (auto& [pos, chunk] : chunks) {
        ChunkPlacer placer(chunk, pos, extent_.offset, cells, fill_second_layer);
        // For the later record to win a cell, these indexes have to come in file order.
        for (const std::uint32_t index : index_.records_in(pos)) {
            const BlockRecord& record = records_[index];
            placer.place(BlockPos{record.x, record.y, record.z}, record.runtime_id, false);
        }
    }
    return make_value(std::move(chunks));
}

}  // namespace korvel
