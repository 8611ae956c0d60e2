/*
 * Counts non-air cells in two ways. One requests a built column from the structure and tallies its
 * blocks. The other works from an ordered list of boxes alone: boxes that miss the clip are
 * dropped, each axis is cut at the faces of the rest, and each cell of the resulting grid adds its
 * whole volume or nothing. A later box overrides an earlier one, so the list order has to survive
 * the filtering.
 */
#include "formats/common/box_cell_count.hpp"

#include <algorithm>

namespace korvel {
namespace {

// The cut positions of one axis: the clip's faces and every box face inside it.
template <typename Low, typename High>
std::vector<std::int64_t> axis_cuts(std::span<const CountedBox> boxes, std::int64_t low, std::int64_t high, Low lo,
                                    High hi) {
    // Cuts mark where a stretch starts, hence the + 1 on upper bounds, which are inclusive: a clip
    // of 0..15 with a box of 3..5 gives 0, 3, 6, 16, and each neighbouring pair bounds one
    // stretch.
    std::vector<std::int64_t> cuts{low, high + 1};
    for (const CountedBox& b : boxes) {
        for (const std::int64_t cut : {lo(b.box), hi(b.box) + 1}) {
            if (cut > low && cut <= high) cuts.push_back(cut);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

bool contains(const WorldBox& box, std::int64_t x, std::int64_t y, std::int64_t z) {
    return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1 && z >= box.z0 && z <= box.z1;
}

bool meets(const WorldBox& a, const WorldBox& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1 && a.z0 <= b.z1 && b.z0 <= a.z1;
}

}  // namespace

// Both bounds are inclusive, so column -1 spans -16..-1.
WorldBox column_box(std::int64_t cx, std::int64_t cz) {
    return WorldBox{cx * 16, cx * 16 + 15, kEveryBlock.y0, kEveryBlock.y1, cz * 16, cz * 16 + 15};
}

ColumnRange columns_of_box(const WorldBox& box) {
    return ColumnRange{floor_div16(box.x0), floor_div16(box.x1), floor_div16(box.z0), floor_div16(box.z1)};
}

Result<std::uint64_t> count_non_air_in_built_column(const IStructure& structure, std::int32_t cx, std::int32_t cz,
                                                    std::uint32_t air) {
    const ChunkPos pos{cx, cz};
    Result<ChunkDataMap> chunks = structure.get_chunks(std::span<const ChunkPos>(&pos, 1));
    if (!chunks.ok) return forward_error<std::uint64_t>(chunks);
    std::uint64_t total = 0;
    // One column was requested, so the first map entry is taken as that column. Only layer 0 is
    // tallied; water held in layer 1 does not count.
    for (const auto& [key, blocks] : chunks.value.begin()->second.subchunks) {
        total += static_cast<std::uint64_t>(std::count_if(blocks.layers[0].begin(), blocks.layers[0].end(),
                                                          [air](std::uint32_t v) { return v != air; }));
    }
    return make_value(total);
}

unsigned __int128 count_non_air_cells(std::span<const CountedBox> boxes, const WorldBox& clip) {
    std::vector<CountedBox> inside;
    for (const CountedBox& b : boxes) {
        if (meets(b.box, clip)) inside.push_back(b);
    }
    if (inside.empty()) return 0;
    const auto xs = axis_cuts(inside, clip.x0, clip.x1, [](const WorldBox& b) { return b.x0; },
                              [](const WorldBox& b) { return b.x1; });
    const auto ys = axis_cuts(inside, clip.y0, clip.y1, [](const WorldBox& b) { return b.y0; },
                              [](const WorldBox& b) { return b.y1; });
    const auto zs = axis_cuts(inside, clip.z0, clip.z1, [](const WorldBox& b) { return b.z0; },
                              [](const WorldBox& b) { return b.z1; });
    unsigned __int128 total = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t k = 0; k + 1 < zs.size(); ++k) {
            for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
                // Every cell of a grid cell lies in the same boxes as its low corner.
                const auto last = std::find_if(inside.rbegin(), inside.rend(), [&](const CountedBox& b) {
                    return contains(b.box, xs[i], ys[j], zs[k]);
                });
                // The search runs from the back, so it finds the box placed last; if that one is
                // air, it hides any non-air box beneath it.
                if (last == inside.rend() || !last->non_air) continue;
                // Each side is widened before multiplying, so the product is formed in 128 bits.
                // The stretch from cut 3 to cut 6 contributes a width of 3.
                total += static_cast<unsigned __int128>(xs[i + 1] - xs[i]) *
                         static_cast<unsigned __int128>(ys[j + 1] - ys[j]) *
                         static_cast<unsigned __int128>(zs[k + 1] - zs[k]);
            }
        }
    }
    return total;
}

}  // namespace korvel
