/*
 * Records which square areas in x and z hold placements and converts them to the chunk columns of
 * a structure. Areas are packed as x and z numbers in one 64-bit key. When there are too many,
 * they are merged into areas 16 times as wide, which limits the set but may cover columns without
 * placements.
 */
#include "formats/bdx/bdx_placed_columns.hpp"

#include "core/column_range.hpp"
#include "formats/common/occupied_box_columns.hpp"

namespace korvel {
namespace {

constexpr int kCoarsenBits = 4;
// Areas of 2^28 blocks a side number at most 256 over the int32 range.
constexpr int kWidestShift = 28;

std::int32_t area_of(std::uint64_t key, bool high) {
    // The cast through 32 unsigned bits keeps negative numbers: a half of 0xFFFFFFFF is area -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high ? key >> 32 : key));
}

}  // namespace

void BdxPlacedColumns::clear() {
    areas_.clear();
    shift_ = 4;
    last_ = ~std::uint64_t{0};
}

void BdxPlacedColumns::record_run(std::int32_t x, std::int32_t z_first, std::int32_t z_last) {
    // The 64-bit counter can step past the int32 limit without wrapping. The shift is read again
    // each time, as record may widen the areas.
    for (std::int64_t z = z_first; z <= z_last; z += std::int64_t{1} << shift_) record(x, static_cast<std::int32_t>(z));
    // Covers a last area the steps miss: with 16-block areas, z 10 to 33 visits 10 and 26, but 33
    // lies in the next area.
    record(x, z_last);
}

void BdxPlacedColumns::insert(std::uint64_t key) {
    areas_.insert(key);
    while (areas_.size() > kBdxMaxPlacedAreas && shift_ < kWidestShift) coarsen();
}

void BdxPlacedColumns::coarsen() {
    std::unordered_set<std::uint64_t> wider;
    for (const std::uint64_t key : areas_) {
        // The shift rounds down for negatives too: area -1 stays -1, and 17 becomes 1.
        const std::int32_t ax = area_of(key, true) >> kCoarsenBits, az = area_of(key, false) >> kCoarsenBits;
        wider.insert((static_cast<std::uint64_t>(static_cast<std::uint32_t>(ax)) << 32) | static_cast<std::uint32_t>(az));
    }
    areas_ = std::move(wider);
    shift_ += kCoarsenBits;
    last_ = ~std::uint64_t{0};
}

std::optional<std::vector<ChunkPos>> BdxPlacedColumns::columns(BlockPos min, BlockPos offset, Size size,
                                                               std::uint64_t limit) const {
    std::vector<ColumnRange> ranges;
    ranges.reserve(areas_.size());
    const std::int64_t side = std::int64_t{1} << shift_;
    // A file position p lands in structure column floor((p - min + offset) / 16).
    const auto column = [](std::int64_t file, std::int32_t low, std::int32_t moved) {
        return floor_div16(file - low + moved);
    };
    for (const std::uint64_t key : areas_) {
        const std::int64_t x0 = std::int64_t{area_of(key, true)} * side;
        const std::int64_t z0 = std::int64_t{area_of(key, false)} * side;
        // Both ends are inclusive: area -1 of side 16 spans -16 to -1, which with min -16 and
        // offset 0 is column 0 alone.
        ranges.push_back(ColumnRange{column(x0, min.x, offset.x), column(x0 + side - 1, min.x, offset.x),
                                     column(z0, min.z, offset.z), column(z0 + side - 1, min.z, offset.z)});
    }
    return occupied_box_columns(std::move(ranges), chunk_count_x(size), chunk_count_z(size), limit);
}

}  // namespace korvel
