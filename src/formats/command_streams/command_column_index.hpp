#pragma once
// Which boxes of a box-keeping command reader (IBImport, TIBI) touch which
// chunk column: per-column lists of command numbers for boxes of at most
// 4,096 columns while a running cell total stays within the caller's limit,
// and one list of the others, which every column scans. Built once per
// offset under a lock, then only read, so get_chunks may run on many threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/chunk_index.hpp"
#include "core/column_range.hpp"

namespace korvel {

class CommandColumnIndex {
public:
    static constexpr std::uint64_t kMaxColumnsPerCommand = 4096;

    // `columns_of(i)` gives the range of command i, or nothing for a command
    // that places nothing and belongs in neither list. Safe to call from
    // several threads; only the first call builds.
    template <typename ColumnsOf>
    void ensure_built(std::size_t count, std::uint64_t cell_limit, ColumnsOf&& columns_of) {
        if (built_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (built_.load(std::memory_order_acquire)) return;
        lists_.clear();
        unindexed_.clear();
        std::uint64_t cells = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<ColumnRange> range = columns_of(i);
            if (!range) continue;
            const std::uint64_t n = column_count(*range);
            if (n <= kMaxColumnsPerCommand && n <= cell_limit - cells) {
                add(*range, static_cast<std::uint32_t>(i));
                cells += n;
            } else {
                unindexed_.push_back(static_cast<std::uint32_t>(i));
            }
        }
        built_.store(true, std::memory_order_release);
    }

    // Only while no other thread uses the index.
    void clear();

    // The commands touching a column, ascending (file order).
    template <typename Visit>
    void for_each_command(ChunkPos pos, Visit&& visit) const {
        const auto found = lists_.find(pos);
        const std::span<const std::uint32_t> listed =
            found == lists_.end() ? std::span<const std::uint32_t>() : std::span<const std::uint32_t>(found->second);
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < listed.size() || b < unindexed_.size()) {
            const bool take_listed = b == unindexed_.size() || (a < listed.size() && listed[a] < unindexed_[b]);
            if (!visit(take_listed ? listed[a++] : unindexed_[b++])) return;
        }
    }

    // Every column that some command may touch, as ranges: one per listed
    // column and the ranges of the unindexed commands.
    template <typename ColumnsOf>
    std::vector<ColumnRange> covered_ranges(ColumnsOf&& columns_of) const {
        std::vector<ColumnRange> ranges;
        ranges.reserve(lists_.size() + unindexed_.size());
        for (const auto& entry : lists_) ranges.push_back({entry.first.x, entry.first.x, entry.first.z, entry.first.z});
        for (const std::uint32_t i : unindexed_) {
            if (const std::optional<ColumnRange> range = columns_of(i)) ranges.push_back(*range);
        }
        return ranges;
    }

private:
    void add(const ColumnRange& range, std::uint32_t command);

    ChunkIndex::Lists lists_;
    std::vector<std::uint32_t> unindexed_;
    std::atomic<bool> built_{false};
    std::mutex mutex_;
};

}  // namespace korvel
