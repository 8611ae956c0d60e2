// The columns a writer walks: the grid in aligned windows, or only the
// occupied columns in spans that keep to the same windows, in either order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/column_walk.hpp"
#include "frame/fake_structure.hpp"

namespace korvel::frame_test {
namespace {

// A structure that can name its occupied columns. `listed` keeps two states apart: unset means it
// cannot tell, while an empty vector means it holds no columns. The first makes the walk fall back
// to the whole grid, the second gives a walk of zero spans.
class ListingStructure final : public FakeStructure {
public:
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override {
        // The limit is inclusive: a list of exactly `limit` columns is still returned, and one
        // column more turns the answer into "cannot tell".
        if (!listed || listed->size() > limit) return std::nullopt;
        return listed;
    }
    std::optional<std::vector<ChunkPos>> listed;
};

// Describes its occupied columns as boxes, which may overlap each other and reach outside the
// grid. An empty `boxes` is still returned as an answer, so it means nothing is occupied.
class BoxStructure final : public FakeStructure {
public:
    std::optional<std::vector<ColumnRange>> occupied_column_boxes() const override { return boxes; }
    std::vector<ColumnRange> boxes;
};

using Spans = std::vector<std::vector<ChunkPos>>;

// One walk and the spans it must give, in order. `budget` bounds the column list the walk may ask
// for. With 64, the two listed columns are already too many, so that case expects column (1,0) as
// well, which is in the grid but not in the list.
struct WalkCase {
    const char* name;
    Size size;
    std::optional<std::vector<ChunkPos>> listed;
    std::uint64_t width;
    std::uint64_t budget;
    ColumnOrder order;
    Spans spans;
};

// Collects the walk's spans in index order. One `positions` vector serves all spans, so a
// `span_positions` that appended instead of replacing would carry the first span's columns into
// the second and fail the comparisons.
Spans walked_spans(const ColumnWalk& walk) {
    Spans spans;
    std::vector<ChunkPos> positions;
    for (std::uint64_t i = 0; i < walk.span_count(); ++i) {
        walk.span_positions(walk.span(i), positions);
        spans.push_back(positions);
    }
    return spans;
}

TEST(ColumnWalk, GridOrOccupiedSpansInTheGridWindows) {
    constexpr std::uint64_t kBudget = 1 << 20;
    // Out of order on purpose, since the walk has to sort. With width 2 the windows start at x =
    // 0, 2, 4, so the row 0, 1, 2 splits after 1 although its columns are adjacent, and (5,1)
    // stands alone in the window 4 to 5.
    const std::vector<ChunkPos> row_and_far{{2, 0}, {0, 0}, {1, 0}, {5, 1}};
    const WalkCase cases[] = {
        {"grid", {40, 1, 20}, std::nullopt, 2, kBudget, ColumnOrder::z_rows,
         {{{0, 0}, {1, 0}}, {{2, 0}}, {{0, 1}, {1, 1}}, {{2, 1}}}},
        {"occupied, cut at the window edge", {100, 1, 32}, row_and_far, 2, kBudget, ColumnOrder::z_rows,
         {{{0, 0}, {1, 0}}, {{2, 0}}, {{5, 1}}}},
        {"occupied past the budget's list walks the grid", {40, 1, 16}, std::vector<ChunkPos>{{0, 0}, {2, 0}}, 4, 64,
         ColumnOrder::z_rows, {{{0, 0}, {1, 0}, {2, 0}}}},
        {"occupied x by x", {40, 1, 40}, std::vector<ChunkPos>{{1, 0}, {0, 1}, {0, 0}, {0, 2}}, 1, kBudget,
         ColumnOrder::x_rows, {{{0, 0}}, {{0, 1}}, {{0, 2}}, {{1, 0}}}},
        {"nothing occupied", {40, 1, 40}, std::vector<ChunkPos>{}, 8, kBudget, ColumnOrder::z_rows, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListingStructure structure;
        structure.size_value = c.size;
        structure.listed = c.listed;
        const ColumnWalk walk(structure, c.width, c.budget, c.order);
        const Spans spans = walked_spans(walk);
        EXPECT_EQ(spans, c.spans);
        // Summed from the spans themselves, so the count the walk announces is checked against
        // what it really hands out.
        std::uint64_t columns = 0;
        for (const auto& span : spans) columns += span.size();
        EXPECT_EQ(walk.column_count(), columns);
    }
}

// The union of boxes, walked slab by slab without being listed, gives the
// spans a list of its columns gives, whatever the budget; asked backwards
// the spans are the same.
TEST(ColumnWalk, BoxesWalkTheirUnionAsItsListWould) {
    struct BoxCase {
        const char* name;
        Size size;
        std::vector<ColumnRange> boxes;
        std::uint64_t width;
        ColumnOrder order;
    };
    const BoxCase cases[] = {
        {"overlapping", {100, 1, 64}, {{0, 2, 0, 0}, {1, 1, 0, 1}, {5, 5, 1, 3}}, 2, ColumnOrder::z_rows},
        {"past the grid", {40, 1, 40}, {{-3, 1, -2, 0}, {2, 9, 2, 2}}, 4, ColumnOrder::z_rows},
        {"x by x", {64, 1, 64}, {{0, 0, 0, 3}, {0, 3, 1, 1}}, 1, ColumnOrder::x_rows},
        {"strips far past the budget", {1 << 20, 1, 1 << 20}, {{0, 0, 0, 65535}, {0, 65535, 0, 0}}, 64,
         ColumnOrder::z_rows},
        {"nothing", {40, 1, 40}, {}, 8, ColumnOrder::z_rows},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoxStructure boxed;
        boxed.size_value = c.size;
        boxed.boxes = c.boxes;
        // The budget of 64 is tiny beside the strips case, whose union has 65536 + 65536 - 1 =
        // 131071 columns. The listing walk below gets 1 << 24 instead, enough to take its list and
        // not fall back to the grid.
        const ColumnWalk walk(boxed, c.width, 64, c.order);
        ListingStructure listing;
        listing.size_value = c.size;
        std::vector<ChunkPos> columns;
        // The list names the columns of the grid only, as a listing structure does.
        const std::int64_t last_x = chunk_count_x(c.size) - 1, last_z = chunk_count_z(c.size) - 1;
        // Clamping keeps the list inside the grid: 40 blocks make 3 chunks, so the box from x -3
        // to 1 and z -2 to 0 adds just (0,0) and (1,0). Columns shared by two boxes are pushed
        // twice, so the listing walk must drop duplicates for the counts to agree.
        for (const ColumnRange& box : c.boxes)
            for (std::int64_t x = std::max<std::int64_t>(box.x0, 0); x <= std::min(box.x1, last_x); ++x)
                for (std::int64_t z = std::max<std::int64_t>(box.z0, 0); z <= std::min(box.z1, last_z); ++z)
                    columns.push_back(ChunkPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
        listing.listed = columns;
        const ColumnWalk listed(listing, c.width, 1 << 24, c.order);
        const Spans spans = walked_spans(walk);
        EXPECT_EQ(spans, walked_spans(listed));
        EXPECT_EQ(walk.column_count(), listed.column_count());
        Spans backwards;
        std::vector<ChunkPos> positions;
        // Runs from `span_count()` down to 1 and subtracts inside the call, because an unsigned
        // index tested against zero or more would wrap round and never end.
        for (std::uint64_t i = walk.span_count(); i > 0; --i) {
            walk.span_positions(walk.span(i - 1), positions);
            backwards.push_back(positions);
        }
        // Reverses the order of the spans and leaves the columns within each as they are, since a
        // span asked for backwards still lists its positions forwards.
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, spans);
    }
}

}  // namespace
}  // namespace korvel::frame_test
