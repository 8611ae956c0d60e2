// The columns a writer walks: the grid in aligned windows, or only the
// occupied columns in spans that keep to the same windows, in either order.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/column_walk.hpp"
#include "frame/fake_structure.hpp"

namespace korvel::frame_test {
namespace {

class ListingStructure final : public FakeStructure {
public:
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override {
        if (!listed || listed->size() > limit) return std::nullopt;
        return listed;
    }
    std::optional<std::vector<ChunkPos>> listed;
};

using Spans = std::vector<std::vector<ChunkPos>>;

struct WalkCase {
    const char* name;
    Size size;
    std::optional<std::vector<ChunkPos>> listed;
    std::uint64_t width;
    std::uint64_t budget;
    ColumnOrder order;
    Spans spans;
};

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
        std::uint64_t columns = 0;
        for (const auto& span : spans) columns += span.size();
        EXPECT_EQ(walk.column_count(), columns);
    }
}

}  // namespace
}  // namespace korvel::frame_test
