#pragma once
// Which commands of an MCFunction structure touch which chunk column: a dense
// grid of per-cell command lists for commands of at most 4,096 columns, and a
// list of the remaining (wide) commands that every column scans. Built once
// per offset, under a lock, then only read.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/value_types.hpp"
#include "core/column_range.hpp"
#include "formats/mcfunction/mcfunction_syntax.hpp"

namespace korvel {

ColumnRange command_columns(const McFunctionCommand& command, BlockPos offset);

class McFunctionChunkIndex {
public:
    static constexpr std::uint64_t kMaxColumnsPerCommand = 4096;
    static constexpr std::uint64_t kMaxReferences = 8000000;
    static constexpr std::uint64_t kMaxDenseCells = 1048576;

    // Safe to call from several threads at once.
    void ensure_built(std::span<const McFunctionCommand> commands, Size base_size, BlockPos offset);
    // Only while no other thread uses the index.
    void clear();

    // The commands touching a column, in file order.
    template <typename Visit>
    void for_each_command(ChunkPos pos, Visit&& visit) const {
        const std::span<const std::uint32_t> cell = cell_refs(pos);
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < cell.size() || b < unindexed_.size()) {
            const bool take_cell = b == unindexed_.size() || (a < cell.size() && cell[a] < unindexed_[b]);
            visit(take_cell ? cell[a++] : unindexed_[b++]);
        }
    }

    // The column ranges of every command that may touch some column: dense
    // cells with references (merged along x) and the unindexed commands.
    std::vector<ColumnRange> covered_ranges(std::span<const McFunctionCommand> commands, BlockPos offset) const;

private:
    void build(std::span<const McFunctionCommand> commands, Size base_size, BlockPos offset);
    std::span<const std::uint32_t> cell_refs(ChunkPos pos) const;
    bool dense() const { return !chunk_offsets_.empty(); }

    std::int32_t min_chunk_x_ = 0;
    std::int32_t min_chunk_z_ = 0;
    std::int32_t chunks_x_ = 0;
    std::int32_t chunks_z_ = 0;
    std::vector<std::uint64_t> chunk_offsets_;
    std::vector<std::uint32_t> chunk_refs_;
    std::vector<std::uint32_t> unindexed_;
    std::atomic<bool> built_{false};
    std::mutex build_mutex_;
};

}  // namespace korvel
