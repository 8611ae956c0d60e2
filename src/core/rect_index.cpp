/*
 * Builds a tree of bounding rectangles from the leaves up and finds overlaps by walking it from
 * the root down. The constructor sorts the rectangles so that near ones share a node, then groups
 * each finished level into the next until a single node is left. A query drops every subtree whose
 * bounds miss the area and tests the single rectangles only in the leaves it reaches. Nothing
 * changes after construction, and each query keeps its working state in locals.
 */
#include "core/rect_index.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvel {
namespace {

constexpr std::size_t kFanout = 16;

// Both ends are included, so touching edges meet: x ranges 0 to 15 and 15 to 20 do, 0 to 15 and 16
// to 20 do not.
bool meet(const IndexedRect& a, const IndexedRect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.z0 <= b.z1 && b.z0 <= a.z1;
}

IndexedRect joined(const IndexedRect& a, const IndexedRect& b) {
    return IndexedRect{std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.z0, b.z0), std::max(a.z1, b.z1)};
}

// The centre, of halves so that no bounds overflow.
std::int64_t centre_x(const IndexedRect& r) { return r.x0 / 2 + r.x1 / 2; }
// Halving drops remainders, so bounds 3 and 5 give 3 instead of 4. That only shifts the grouping,
// never an answer.
std::int64_t centre_z(const IndexedRect& r) { return r.z0 / 2 + r.z1 / 2; }

// The order that packs `boxes` into nodes of kFanout: slices of whole nodes
// by centre x, each sorted by centre z.
std::vector<std::uint32_t> packed_order(const std::vector<IndexedRect>& boxes) {
    std::vector<std::uint32_t> order(boxes.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto by = [&](auto centre) {
        return [&boxes, centre](std::uint32_t a, std::uint32_t b) { return centre(boxes[a]) < centre(boxes[b]); };
    };
    std::sort(order.begin(), order.end(), by(centre_x));
    // Needs at least one box: with none, `slices` would be 0 and the division below would fail.
    // The constructor returns early for that case.
    const std::size_t nodes = (boxes.size() + kFanout - 1) / kFanout;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
    // 100 boxes need 7 nodes, so 3 slices of 3 nodes each: 48, 48 and 4 boxes. Whole nodes per
    // slice keep a node from straddling two slices.
    const std::size_t slice = std::max<std::size_t>(1, (nodes + slices - 1) / slices) * kFanout;
    for (std::size_t first = 0; first < order.size(); first += slice) {
        const auto end = order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), first + slice));
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), end, by(centre_z));
    }
    return order;
}

}  // namespace

RectIndex::RectIndex(std::span<const IndexedRect> rects) : rects_(rects.begin(), rects.end()) {
    if (rects_.empty()) return;
    order_ = packed_order(rects_);
    std::vector<IndexedRect> bounds;
    // Testing `leaves` first keeps back() off the empty vector. 300 rectangles give levels of 19,
    // 2 and 1 nodes.
    for (bool leaves = true; leaves || levels_.back().size() > 1; leaves = false) {
        std::vector<Node> level;
        const std::size_t below = leaves ? order_.size() : levels_.back().size();
        for (std::size_t first = 0; first < below; first += kFanout) {
            Node node;
            node.first = static_cast<std::uint32_t>(first);
            node.count = static_cast<std::uint32_t>(std::min(kFanout, below - first));
            // Starts from the first child, as a default rectangle would stretch the bounds to the
            // origin.
            node.bounds = leaves ? rects_[order_[first]] : levels_.back()[first].bounds;
            for (std::size_t i = first + 1; i < first + node.count; ++i)
                node.bounds = joined(node.bounds, leaves ? rects_[order_[i]] : levels_.back()[i].bounds);
            level.push_back(node);
        }
        // The next level packs these nodes; they take the order it packs them in.
        if (level.size() > 1) {
            bounds.clear();
            for (const Node& node : level) bounds.push_back(node.bounds);
            const std::vector<std::uint32_t> order = packed_order(bounds);
            std::vector<Node> sorted;
            sorted.reserve(level.size());
            for (const std::uint32_t i : order) sorted.push_back(level[i]);
            level = std::move(sorted);
        }
        // Stored only after reordering, because the parents built next refer to nodes by their
        // place in this order.
        levels_.push_back(std::move(level));
    }
}

void RectIndex::meeting(const IndexedRect& area, std::vector<std::uint32_t>& found) const {
    found.clear();
    if (levels_.empty()) return;
    struct Visit {
        std::size_t level;
        std::uint32_t node;
    };
    std::vector<Visit> pending;
    for (std::uint32_t i = 0; i < levels_.back().size(); ++i) pending.push_back(Visit{levels_.size() - 1, i});
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const Node& node = levels_[visit.level][visit.node];
        if (!meet(node.bounds, area)) continue;
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            if (visit.level > 0) {
                pending.push_back(Visit{visit.level - 1, i});
            } else if (meet(rects_[order_[i]], area)) {
                found.push_back(order_[i]);
            }
        }
    }
    // The walk finds rectangles in packing order; each sits in one leaf, so sorting gives
    // ascending numbers without repeats.
    std::sort(found.begin(), found.end());
}

}  // namespace korvel
