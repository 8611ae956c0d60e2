/*
 * Records which commands cover each chunk column and answers queries from that record. build
 * counts the references per cell, sums the counts into start offsets and then fills one flat
 * reference array; commands that do not qualify go to unindexed_. An empty chunk_offsets_ means
 * there is no grid, and unindexed_ then holds every command. ensure_built must come before the
 * queries, which take no lock, and covered_ranges needs the same commands and offset as the build.
 */
#include "formats/mcfunction/mcfunction_chunk_index.hpp"

#include <algorithm>
#include <limits>

#include "core/int32_range.hpp"

namespace korvel {

// Both ends of the range are inclusive. With offset.x = 10 and a command from x 0 to 7, the blocks
// 10 to 17 give columns 0 to 1. The sums are made in 64 bits so that a large offset cannot
// overflow them.
ColumnRange command_columns(const McFunctionCommand& command, BlockPos offset) {
    return ColumnRange{floor_div16(std::int64_t{offset.x} + command.x_min),
                       floor_div16(std::int64_t{offset.x} + command.x_max),
                       floor_div16(std::int64_t{offset.z} + command.z_min),
                       floor_div16(std::int64_t{offset.z} + command.z_max)};
}

void McFunctionChunkIndex::ensure_built(std::span<const McFunctionCommand> commands, Size base_size, BlockPos offset) {
    // The acquire load pairs with the exchange below: a thread that sees true also sees the
    // finished vectors, without taking the lock.
    if (built_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(build_mutex_);
    // Another thread may have built the index while this one waited for the lock.
    if (built_.load(std::memory_order_acquire)) return;
    build(commands, base_size, offset);
    built_.exchange(true, std::memory_order_acq_rel);
}

// Until this runs, ensure_built returns early whatever arguments it gets, so changed commands or a
// new offset need a clear first.
void McFunctionChunkIndex::clear() {
    chunk_offsets_.clear();
    chunk_refs_.clear();
    unindexed_.clear();
    chunks_x_ = 0;
    chunks_z_ = 0;
    built_.exchange(false, std::memory_order_acq_rel);
}

void McFunctionChunkIndex::build(std::span<const McFunctionCommand> commands, Size base_size, BlockPos offset) {
    chunk_offsets_.clear();
    chunk_refs_.clear();
    unindexed_.clear();
    const std::int64_t min_x = floor_div16(offset.x);
    const std::int64_t min_z = floor_div16(offset.z);
    // The lower bound of 0 lets an empty base size still span one block, so the last column never
    // falls before the first.
    const std::int64_t max_x = floor_div16(std::int64_t{offset.x} + std::max<std::int64_t>(base_size.x - 1, 0));
    const std::int64_t max_z = floor_div16(std::int64_t{offset.z} + std::max<std::int64_t>(base_size.z - 1, 0));
    const std::int64_t nx = max_x - min_x + 1;
    const std::int64_t nz = max_z - min_z + 1;
    const bool usable = nx > 0 && nz > 0 && nx <= kInt32Max && nz <= kInt32Max && max_x <= kInt32Max &&
                        max_z <= kInt32Max && max_x >= kInt32Min && max_z >= kInt32Min;
    min_chunk_x_ = static_cast<std::int32_t>(min_x);
    min_chunk_z_ = static_cast<std::int32_t>(min_z);
    chunks_x_ = usable ? static_cast<std::int32_t>(nx) : 0;
    chunks_z_ = usable ? static_cast<std::int32_t>(nz) : 0;
    // Both factors fit int32 once usable holds, so the 64-bit product cannot overflow.
    const bool is_dense = usable && static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(nz) <= kMaxDenseCells;
    const std::size_t cells = is_dense ? static_cast<std::size_t>(nx * nz) : 0;

    // First pass: which commands are indexed, and how many references each cell gets.
    std::vector<std::uint64_t> offsets(is_dense ? cells + 1 : 0, 0);
    std::uint64_t references = 0;
    auto inside = [&](const ColumnRange& r) { return r.x0 >= min_x && r.x1 <= max_x && r.z0 >= min_z && r.z1 <= max_z; };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const ColumnRange r = command_columns(commands[i], offset);
        const std::uint64_t k = column_count(r);
        // The inside test also keeps the cell subscripts below in range. The limit is compared by
        // subtraction, which cannot wrap because references never passes kMaxReferences. A refused
        // command does not end the pass, so a later, smaller one may still fit.
        if (!is_dense || !inside(r) || k > kMaxColumnsPerCommand || k > kMaxReferences - references) {
            unindexed_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        references += k;
        for (std::int64_t z = r.z0; z <= r.z1; ++z) {
            for (std::int64_t x = r.x0; x <= r.x1; ++x) ++offsets[static_cast<std::size_t>((z - min_z) * nx + (x - min_x)) + 1];
        }
    }
    if (!is_dense) return;
    // Counts were stored one slot to the right, so the running sum gives start offsets. Counts 2,
    // 0, 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5: cell 1 is empty and cell 2 owns
    // references 2 to 4.
    for (std::size_t c = 0; c < cells; ++c) offsets[c + 1] += offsets[c];
    chunk_refs_.resize(static_cast<std::size_t>(offsets[cells]));

    // Second pass: each indexed command into its cells, so cells list commands ascending.
    std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The first pass filled unindexed_ in ascending order, so one cursor finds the commands to
        // skip. Both passes must agree on them, or a cell would be written past its counted room.
        if (skipped < unindexed_.size() && unindexed_[skipped] == i) {
            ++skipped;
            continue;
        }
        const ColumnRange r = command_columns(commands[i], offset);
        for (std::int64_t z = r.z0; z <= r.z1; ++z) {
            for (std::int64_t x = r.x0; x <= r.x1; ++x) {
                const auto cell = static_cast<std::size_t>((z - min_z) * nx + (x - min_x));
                chunk_refs_[static_cast<std::size_t>(next[cell]++)] = static_cast<std::uint32_t>(i);
            }
        }
    }
    chunk_offsets_ = std::move(offsets);
}

std::span<const std::uint32_t> McFunctionChunkIndex::cell_refs(ChunkPos pos) const {
    if (!dense()) return {};
    const std::int64_t dx = std::int64_t{pos.x} - min_chunk_x_;
    const std::int64_t dz = std::int64_t{pos.z} - min_chunk_z_;
    // No indexed command reaches outside the grid, so such a column has only the unindexed
    // commands to visit.
    if (dx < 0 || dz < 0 || dx >= chunks_x_ || dz >= chunks_z_) return {};
    const auto cell = static_cast<std::size_t>(dz * chunks_x_ + dx);
    return std::span<const std::uint32_t>(chunk_refs_).subspan(
        static_cast<std::size_t>(chunk_offsets_[cell]), static_cast<std::size_t>(chunk_offsets_[cell + 1] - chunk_offsets_[cell]));
}

std::vector<ColumnRange> McFunctionChunkIndex::covered_ranges(std::span<const McFunctionCommand> commands,
                                                              BlockPos offset) const {
    std::vector<ColumnRange> ranges;
    if (dense()) {
        for (std::int32_t z = 0; z < chunks_z_; ++z) {
            std::int32_t x = 0;
            while (x < chunks_x_) {
                const auto cell = [&](std::int32_t cx) { return static_cast<std::size_t>(z) * chunks_x_ + cx; };
                if (chunk_offsets_[cell(x) + 1] == chunk_offsets_[cell(x)]) {
                    ++x;
                    continue;
                }
                // Neighbouring cells with references become one range: occupied cells 0, 1 and 3
                // of a row give 0 to 1 and 3 to 3.
                std::int32_t end = x;
                while (end + 1 < chunks_x_ && chunk_offsets_[cell(end + 1) + 1] != chunk_offsets_[cell(end + 1)]) ++end;
                ranges.push_back({std::int64_t{min_chunk_x_} + x, std::int64_t{min_chunk_x_} + end,
                                  std::int64_t{min_chunk_z_} + z, std::int64_t{min_chunk_z_} + z});
                x = end + 1;
            }
        }
    }
    // These ranges may overlap the grid's and each other, so their column counts cannot simply be
    // added up.
    for (const std::uint32_t i : unindexed_) ranges.push_back(command_columns(commands[i], offset));
    return ranges;
}

}  // namespace korvel
