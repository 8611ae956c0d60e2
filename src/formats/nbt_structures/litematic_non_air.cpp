#include "formats/nbt_structures/litematic_non_air.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/interval_sweep.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"

namespace korvel {
namespace {

// Per region, 1 for each palette entry that is a block, and one entry more,
// of 0, for the indices past the palette, which count as air.
std::vector<std::vector<std::uint8_t>> solid_tables(std::span<const PlacedLitematicRegion> regions,
                                                    std::uint32_t air) {
    std::vector<std::vector<std::uint8_t>> tables;
    tables.reserve(regions.size());
    for (const PlacedLitematicRegion& region : regions) {
        std::vector<std::uint8_t>& solid = tables.emplace_back(region.palette_runtime_ids.size() + 1, 0);
        for (std::size_t p = 0; p + 1 < solid.size(); ++p) solid[p] = region.palette_runtime_ids[p] != air ? 1 : 0;
    }
    return tables;
}

// A box of structure cells, lower bounds included, upper excluded.
struct CellBox {
    std::array<std::int64_t, 3> begin;
    std::array<std::int64_t, 3> end;
};

class NonAirCount {
public:
    NonAirCount(std::span<const PlacedLitematicRegion> regions, std::uint32_t air)
        : regions_(regions), solid_(solid_tables(regions, air)) {}

    std::uint64_t run() {
        std::vector<std::uint32_t> all(regions_.size());
        for (std::uint32_t r = 0; r < all.size(); ++r) all[r] = r;
        CellBox box{};
        sweep(2, all, box);
        return count_;
    }

private:
    static std::int64_t low(const PlacedLitematicRegion& region, int axis) {
        return axis == 0 ? region.origin.x : axis == 1 ? region.origin.y : region.origin.z;
    }
    static std::int64_t extent(const PlacedLitematicRegion& region, int axis) {
        return axis == 0 ? region.size.x : axis == 1 ? region.size.y : region.size.z;
    }

    // Along z (axis 2), y (1) and x (0) in turn: each piece covered whole by
    // the same regions is counted once the three axes are cut.
    void sweep(int axis, std::span<const std::uint32_t> covering, CellBox& box) {
        std::vector<SweptInterval> intervals;
        intervals.reserve(covering.size());
        for (const std::uint32_t r : covering) {
            const std::int64_t first = low(regions_[r], axis);
            intervals.push_back(SweptInterval{first, first + extent(regions_[r], axis), r});
        }
        IntervalSweep pieces(intervals);
        intervals = {};
        for (SweptSegment piece; pieces.next(piece);) {
            box.begin[static_cast<std::size_t>(axis)] = piece.begin;
            box.end[static_cast<std::size_t>(axis)] = piece.end;
            if (axis > 0) {
                sweep(axis - 1, piece.items, box);
            } else if (piece.items.size() == 1) {
                count_alone(piece.items.front(), box);
            } else {
                count_shared(piece.items, box);
            }
        }
    }

    // A region's first entry of row (y, z) of the box, at the box's first x.
    static std::uint64_t row_entry(const PlacedLitematicRegion& region, const CellBox& box, std::int64_t y,
                                   std::int64_t z) {
        return region.entry_of(box.begin[0] - region.origin.x, y - region.origin.y, z - region.origin.z);
    }

    std::uint64_t solid_run(std::uint32_t r, std::uint64_t first, std::uint64_t cells) const {
        const PlacedLitematicRegion& region = regions_[r];
        const std::vector<std::uint8_t>& solid = solid_[r];
        const auto past_palette = static_cast<std::uint32_t>(solid.size() - 1);
        LitematicEntryCursor cursor(region.words, region.bits_per_entry, first);
        std::uint64_t count = 0;
        // Without a branch: half-air builds mispredict one every other block.
        for (std::uint64_t e = cells; e > 0; --e) count += solid[std::min(cursor.next(), past_palette)];
        return count;
    }

    // A piece of one region: a whole region is one run of its words.
    void count_alone(std::uint32_t r, const CellBox& box) {
        const PlacedLitematicRegion& region = regions_[r];
        const auto width = static_cast<std::uint64_t>(box.end[0] - box.begin[0]);
        if (width == static_cast<std::uint64_t>(region.size.x) && box.end[1] - box.begin[1] == region.size.y &&
            box.end[2] - box.begin[2] == region.size.z) {
            count_ += solid_run(r, 0, region.entry_of(0, region.size.y, 0));
            return;
        }
        for (std::int64_t y = box.begin[1]; y < box.end[1]; ++y)
            for (std::int64_t z = box.begin[2]; z < box.end[2]; ++z)
                count_ += solid_run(r, row_entry(region, box, y, z), width);
    }

    // A piece several regions cover: a cell counts when any of them holds a block there.
    void count_shared(std::span<const std::uint32_t> covering, const CellBox& box) {
        std::vector<LitematicEntryCursor> cursors;
        cursors.reserve(covering.size());
        for (std::int64_t y = box.begin[1]; y < box.end[1]; ++y) {
            for (std::int64_t z = box.begin[2]; z < box.end[2]; ++z) {
                cursors.clear();
                for (const std::uint32_t r : covering) {
                    const PlacedLitematicRegion& region = regions_[r];
                    cursors.emplace_back(region.words, region.bits_per_entry, row_entry(region, box, y, z));
                }
                for (std::int64_t x = box.begin[0]; x < box.end[0]; ++x) {
                    std::uint8_t any = 0;
                    for (std::size_t i = 0; i < covering.size(); ++i) {
                        const std::vector<std::uint8_t>& solid = solid_[covering[i]];
                        const auto past_palette = static_cast<std::uint32_t>(solid.size() - 1);
                        any |= solid[std::min(cursors[i].next(), past_palette)];
                    }
                    count_ += any;
                }
            }
        }
    }

    std::span<const PlacedLitematicRegion> regions_;
    std::vector<std::vector<std::uint8_t>> solid_;
    std::uint64_t count_ = 0;
};

}  // namespace

std::uint64_t count_litematic_non_air(std::span<const PlacedLitematicRegion> regions, std::uint32_t air) {
    return NonAirCount(regions, air).run();
}

}  // namespace korvel
