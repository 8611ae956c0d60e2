#pragma once
// The chunk columns a writer walks, as spans of neighbouring columns along one
// chunk row: the union of the boxes of columns the structure keeps its blocks
// in, followed slab by slab without being listed; else the columns it names
// as occupied when it can name them within the call's budget; else every
// column of the grid. A span never crosses the aligned windows of `width`
// columns that the grid walk cuts its rows into, so the batches a writer
// makes, and its output, are the same whichever way the columns come.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/column_range.hpp"
#include "core/value_types.hpp"

namespace korvel {

class IStructure;

enum class ColumnOrder {
    z_rows,  // rows of chunk z ascending, each along x
    x_rows,  // rows of chunk x ascending, each along z
};

struct ColumnSpan {
    std::int32_t row = 0;    // the chunk z of a z row, the chunk x of an x row
    std::int32_t begin = 0;  // the first column along the row
    std::int32_t end = 0;    // one past the last
};

// The most columns a call with `budget` bytes lists at once.
std::uint64_t listable_columns(std::uint64_t budget);

class ColumnWalk {
public:
    ColumnWalk(const IStructure& structure, std::uint64_t width, std::uint64_t budget,
               ColumnOrder order = ColumnOrder::z_rows);
    // The union of `boxes` inside the grid of `size`.
    ColumnWalk(Size size, std::vector<ColumnRange> boxes, std::uint64_t width, ColumnOrder order = ColumnOrder::z_rows);
    ColumnWalk(ColumnWalk&&) noexcept;
    ColumnWalk& operator=(ColumnWalk&&) noexcept;
    ~ColumnWalk();

    std::uint64_t span_count() const;
    // Of a union of boxes, spans are cheapest asked for in ascending order,
    // as a writer walks them: an earlier one than the last asked starts the
    // walk over. Safe from several threads.
    ColumnSpan span(std::uint64_t index) const;
    // The columns of a span in walk order, replacing `positions`.
    void span_positions(const ColumnSpan& span, std::vector<ChunkPos>& positions) const;
    ChunkPos position(std::int32_t row, std::int32_t along) const;
    // Every column the walk visits.
    std::uint64_t column_count() const { return columns_; }

private:
    class BoxSpans;

    ColumnWalk(Size size, std::uint64_t width, ColumnOrder order);
    void list_spans(std::vector<ChunkPos> occupied);
    void follow_boxes(std::vector<ColumnRange> boxes);

    ColumnOrder order_;
    std::int64_t rows_ = 0;
    std::int64_t row_length_ = 0;
    std::uint64_t width_ = 1;
    std::uint64_t columns_ = 0;
    std::optional<std::vector<ColumnSpan>> listed_;
    std::unique_ptr<BoxSpans> boxes_;
    std::uint64_t box_span_count_ = 0;
};

}  // namespace korvel
