#pragma once
// The areas of file x and z that a BDX read's placements reach, so a
// conversion walks the chunk columns the file occupies rather than its whole
// grid (two blocks 2^24 apart span 2^40 columns). Areas start 16 blocks a
// side; past a count they double their side four times over until they
// number few again, so the record stays small whatever the file holds.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

inline constexpr std::size_t kBdxMaxPlacedAreas = 65536;

class BdxPlacedColumns {
public:
    void clear();
    void record(std::int32_t x, std::int32_t z) {
        const std::uint64_t key = area_key(x, z);
        if (key == last_) return;
        last_ = key;
        insert(key);
    }
    // A run of placements from z_first to z_last at one x.
    void record_run(std::int32_t x, std::int32_t z_first, std::int32_t z_last);

    // The columns of the structure's chunk grid (`size`, the file's `min`
    // corner moved to `offset`) that some area reaches, ascending by z then
    // x; nothing past `limit` columns.
    std::optional<std::vector<ChunkPos>> columns(BlockPos min, BlockPos offset, Size size, std::uint64_t limit) const;

private:
    std::uint64_t area_key(std::int32_t x, std::int32_t z) const {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x >> shift_)) << 32) |
               static_cast<std::uint32_t>(z >> shift_);
    }
    void insert(std::uint64_t key);
    void coarsen();

    std::unordered_set<std::uint64_t> areas_;
    int shift_ = 4;
    std::uint64_t last_ = ~std::uint64_t{0};
};

}  // namespace korvel
