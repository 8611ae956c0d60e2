#include "core/part_cells.hpp"

#include <algorithm>
#include <bitset>
#include <map>

#include "core/chunk_placer.hpp"

namespace korvel {
namespace {

using NamedBits = std::bitset<kSubChunkVolume>;

struct Span {
    std::int64_t lo = 0;
    std::int64_t hi = -1;
    bool empty() const { return lo > hi; }
};

Span clipped(std::int64_t lo, std::int64_t hi, std::int64_t first, std::int64_t last) {
    return Span{std::max(lo, first), std::min(hi, last)};
}

// Sets the bits of the cells (column-local x and z, subchunk-local y) of the spans.
void name_cells(NamedBits& bits, Span xs, Span ys, Span zs) {
    if (xs.lo == 0 && xs.hi == 15 && ys.lo == 0 && ys.hi == 15 && zs.lo == 0 && zs.hi == 15) {
        bits.set();
        return;
    }
    for (std::int64_t y = ys.lo; y <= ys.hi; ++y) {
        for (std::int64_t z = zs.lo; z <= zs.hi; ++z) {
            for (std::int64_t x = xs.lo; x <= xs.hi; ++x) {
                bits.set(frame_layer_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                           static_cast<std::uint32_t>(z)));
            }
        }
    }
}

}  // namespace

void mark_cells_of_no_part(ChunkData& chunk, ChunkPos pos, std::span<const PartBox> parts, Size size,
                           std::uint32_t air) {
    const std::int64_t x0 = 16 * std::int64_t{pos.x};
    const std::int64_t z0 = 16 * std::int64_t{pos.z};
    // By subchunk key; a column has at most as many as the world's height.
    std::map<std::int32_t, NamedBits> named;
    for (const PartBox& part : parts) {
        const Span xs = clipped(part.min_x, part.max_x, std::max<std::int64_t>(x0, 0),
                                std::min<std::int64_t>(x0 + 15, std::int64_t{size.x} - 1));
        const Span zs = clipped(part.min_z, part.max_z, std::max<std::int64_t>(z0, 0),
                                std::min<std::int64_t>(z0 + 15, std::int64_t{size.z} - 1));
        const Span ys = clipped(part.min_y, part.max_y, 0, std::int64_t{size.y} - 1);
        if (xs.empty() || zs.empty() || ys.empty()) continue;
        for (std::int64_t base = 16 * floor_div16(ys.lo); base <= ys.hi; base += 16) {
            NamedBits& bits = named[static_cast<std::int32_t>(subchunk_key_of_height(base))];
            if (bits.all()) continue;
            name_cells(bits, {xs.lo - x0, xs.hi - x0}, clipped(ys.lo - base, ys.hi - base, 0, 15),
                       {zs.lo - z0, zs.hi - z0});
        }
    }
    // Merged as a column with kept cells even where every cell is named, so
    // that a subchunk of air only is not made where the world stores none.
    if (!named.empty()) chunk.holds_kept_cells = true;
    for (const auto& [key, bits] : named) {
        SubChunkBlocks& blocks = air_filled_subchunk(chunk, key, air, true);
        if (bits.all()) continue;
        for (std::uint32_t cell = 0; cell < kSubChunkVolume; ++cell) {
            if (bits.test(cell)) continue;
            blocks.layers[0][cell] = kKeptCellId;
            blocks.layers[1][cell] = air;
        }
    }
}

}  // namespace korvel
