/*
 * Keeps the distinct 16-block sections of a blueprint and answers which of them touch a chunk
 * column. While the file is read, indices gather in an ordered set charged against a memory limit;
 * finish then turns them into a sorted vector relative to the least section. Both queries read
 * that vector, so they give nothing until finish has run.
 */
#include "formats/nbt_structures/axiombp_sections.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/column_range.hpp"
#include "formats/common/occupied_box_columns.hpp"

namespace korvel {
namespace {

constexpr std::int64_t kSectionSide = 16;

// The section's least cell along one axis, offset applied.
std::int64_t section_start(std::int32_t index, std::int32_t offset) {
    // Widened before multiplying: index 134,217,728 times 16 is already past int32.
    return kSectionSide * std::int64_t{index} + offset;
}

}  // namespace

// Has to run between reads, since finish appends to sections_ and would otherwise mix two
// blueprints.
void AxiomBpSections::clear() {
    gathered_.clear();
    sections_.clear();
    kept_.clear();
}

void AxiomBpSections::add(const BlockPos& index) {
    if (gathered_.contains(index)) return;
    // Charged before the insert, so an index past the limit is not stored; a repeat has already
    // returned and costs nothing.
    kept_.add(kKeptEntryBytes);
    gathered_.insert(index);
}

void AxiomBpSections::finish(const BlockPos& min) {
    sections_.reserve(gathered_.size());
    // Subtracting one corner keeps the order.
    for (const BlockPos& index : gathered_) {
        // With min.x = -3, index -1 becomes 2. The reader checks the extent in region_bounds
        // first, so the differences fit int32.
        sections_.push_back(BlockPos{index.x - min.x, index.y - min.y, index.z - min.z});
    }
    gathered_.clear();
}

std::vector<PartBox> AxiomBpSections::parts_in_column(ChunkPos pos, const BlockPos& offset) const {
    std::vector<PartBox> parts;
    // A column's first cell lies in one section along each axis, its last in that one or the next.
    const std::int64_t x = kSectionSide * pos.x - offset.x;
    const std::int64_t z = kSectionSide * pos.z - offset.z;
    // With offset.x = 5, column 0 starts at x = -5 and ends at 10, so it meets sections -1 and 0.
    // With an offset that is a multiple of 16 both ends fall in one section.
    for (std::int64_t sx = floor_div16(x); sx <= floor_div16(x + kSectionSide - 1); ++sx) {
        for (std::int64_t sz = floor_div16(z); sz <= floor_div16(z + kSectionSide - 1); ++sz) {
            // Relative indices start at 0, so a negative one has no section; the upper bound keeps
            // the casts below exact.
            if (sx < 0 || sz < 0 || sx > std::numeric_limits<std::int32_t>::max() ||
                sz > std::numeric_limits<std::int32_t>::max()) {
                continue;
            }
            const auto ix = static_cast<std::int32_t>(sx);
            const auto iz = static_cast<std::int32_t>(sz);
            // The least possible y sorts before every section of this x and z, so the search lands
            // on the lowest one and the loop climbs the stack.
            auto at = std::lower_bound(sections_.begin(), sections_.end(),
                                       BlockPos{ix, std::numeric_limits<std::int32_t>::min(), iz}, ColumnOrder{});
            for (; at != sections_.end() && at->x == ix && at->z == iz; ++at) {
                const std::int64_t min_x = section_start(at->x, offset.x);
                const std::int64_t min_y = section_start(at->y, offset.y);
                const std::int64_t min_z = section_start(at->z, offset.z);
                parts.push_back(PartBox{min_x, min_y, min_z, min_x + kSectionSide - 1, min_y + kSectionSide - 1,
                                        min_z + kSectionSide - 1});
            }
        }
    }
    return parts;
}

std::optional<std::vector<ChunkPos>> AxiomBpSections::columns(const BlockPos& offset, Size size,
                                                               std::uint64_t limit) const {
    std::vector<ColumnRange> ranges;
    for (const BlockPos& section : sections_) {
        const std::int64_t x = section_start(section.x, offset.x);
        const std::int64_t z = section_start(section.z, offset.z);
        // With offset.x = 5, section 0 covers cells 5 to 20 and so columns 0 to 1, while section 1
        // covers columns 1 to 2: neighbouring ranges may overlap.
        const ColumnRange range{floor_div16(x), floor_div16(x + kSectionSide - 1), floor_div16(z),
                                floor_div16(z + kSectionSide - 1)};
        // A column's sections lie together: its range is listed once.
        if (!ranges.empty() && ranges.back().x0 == range.x0 && ranges.back().z0 == range.z0) continue;
        // Comparing the starts is enough, because under one shared offset equal starts mean equal
        // section x and z.
        ranges.push_back(range);
    }
    return occupied_box_columns(std::move(ranges), chunk_count_x(size), chunk_count_z(size), limit);
}

}  // namespace korvel
