#include "formats/command_streams/command_column_index.hpp"

namespace korvel {

void CommandColumnIndex::clear() {
    lists_.clear();
    unindexed_.clear();
    built_.store(false, std::memory_order_release);
}

void CommandColumnIndex::add(const ColumnRange& range, std::uint32_t command) {
    // x varies fastest within z; the range is at most 4,096 columns of int32 chunks.
    for (std::int64_t z = range.z0; z <= range.z1; ++z) {
        for (std::int64_t x = range.x0; x <= range.x1; ++x) {
            lists_[ChunkPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)}].push_back(command);
        }
    }
}

}  // namespace korvel
