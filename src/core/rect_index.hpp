#pragma once
// Rectangles of the x-z plane indexed for the question which of them meet a
// given rectangle, answered in about the logarithm of their number plus the
// answer: a tree packed once over the rectangles, sorted in slices along x
// and then along z, each node the bounds of up to sixteen below it.
#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// Bounds included.
struct IndexedRect {
    std::int64_t x0 = 0;
    std::int64_t x1 = 0;
    std::int64_t z0 = 0;
    std::int64_t z1 = 0;
};

class RectIndex {
public:
    RectIndex() = default;
    explicit RectIndex(std::span<const IndexedRect> rects);

    // The numbers (places in the indexed span) of the rectangles meeting
    // `area`, ascending, replacing `found`.
    void meeting(const IndexedRect& area, std::vector<std::uint32_t>& found) const;

private:
    // Children [first, first + count) on the level below, or on the leaf
    // level the places in `order_` of its rectangles.
    struct Node {
        IndexedRect bounds;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    std::vector<IndexedRect> rects_;
    // The rectangles' numbers in leaf order.
    std::vector<std::uint32_t> order_;
    // Leaves first, the root level last.
    std::vector<std::vector<Node>> levels_;
};

}  // namespace korvel
