/*
 * Numbers the spans of a walk over chunk columns so that a caller can ask for them by index. The
 * constructors settle on one of three sources: a sweep over boxes, a sorted list of spans, or
 * plain arithmetic over the whole grid when neither was set. span_count() and span() test for them
 * in that same order. All three cut rows at multiples of width_, and columns_ starts as the grid's
 * count until a box or list source replaces it.
 */
#include "core/column_walk.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/column_box_sweep.hpp"

#include "core/structure.hpp"

namespace korvel {
namespace {

// Bytes of budget one listed column may take.
constexpr std::uint64_t kBudgetPerWalkedColumn = 64;

// The sweep's rows run along z, so boxes for a walk by x rows swap their axes first.
ColumnRange transposed(const ColumnRange& r) { return ColumnRange{r.z0, r.z1, r.x0, r.x1}; }

}  // namespace

// The spans of a union of boxes, worked out slab by slab as they are asked
// for: a slab's rows each hold the same spans, so a span's place is found by
// arithmetic within the slab.
class ColumnWalk::BoxSpans {
public:
    BoxSpans(std::vector<ColumnRange> boxes, std::int64_t rows, std::int64_t row_length, std::uint64_t width)
        : sweep_(std::move(boxes), row_length, rows), width_(width) {}

    // Every span and column, counted in one walk; the next span asked starts it over.
    void count(std::uint64_t& spans, std::uint64_t& columns) {
        // Takes no lock: it runs from follow_boxes, which only the constructors call.
        spans = 0;
        columns = 0;
        sweep_.restart();
        for (ColumnSlab slab; sweep_.next(slab);) {
            load(slab);
            spans += slab_spans();
            std::uint64_t row_columns = 0;
            for (const auto& [first, last] : slab.spans) row_columns += static_cast<std::uint64_t>(last - first + 1);
            columns += row_columns * static_cast<std::uint64_t>(row_count_);
        }
        // The count has used up the sweep, so the next span() must restart it instead of trusting
        // the last slab loaded.
        loaded_ = false;
    }

    ColumnSpan span(std::uint64_t index) {
        // Asking for a span moves the shared sweep and reloads the slab, so the whole lookup is
        // done under the lock.
        const std::lock_guard lock(mutex_);
        // The sweep only moves forward, so an index before the loaded slab means starting again
        // from the first one.
        if (!loaded_ || index < first_index_) {
            sweep_.restart();
            first_index_ = 0;
            loaded_ = next_slab();
        }
        // Skips whole slabs without visiting their spans. With slabs of 6 and 4 spans, index 7
        // passes the first, first_index_ becomes 6 and the local index is 1.
        while (loaded_ && index - first_index_ >= slab_spans()) {
            first_index_ += slab_spans();
            loaded_ = next_slab();
        }
        // An index past the last span gives an empty span.
        if (!loaded_) return ColumnSpan{};
        const std::uint64_t local = index - first_index_;
        const std::uint64_t piece = local % pieces_per_row_;
        // Finds the first span whose pieces start after the wanted one; the span before it holds
        // the piece. There is always one before, as the first span's pieces start at 0.
        const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), piece,
                                            [](std::uint64_t p, const RowSpan& s) { return p < s.first_piece; });
        const RowSpan& span = *(after - 1);
        // The span's first window plus the piece's place within the span. With width 8, columns 5
        // to 20 give the pieces 5..8, 8..16 and 16..21, ends exclusive; the max and min trim the
        // outer two to the span.
        const std::uint64_t window = static_cast<std::uint64_t>(span.begin) / width_ + (piece - span.first_piece);
        const std::int64_t begin = std::max<std::int64_t>(span.begin, static_cast<std::int64_t>(window * width_));
        const std::int64_t end = std::min<std::int64_t>(span.end, static_cast<std::int64_t>((window + 1) * width_));
        return ColumnSpan{static_cast<std::int32_t>(row_begin_ + static_cast<std::int64_t>(local / pieces_per_row_)),
                          static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)};
    }

private:
    // A span of each row of the slab, and the number of its first window piece in the row.
    struct RowSpan {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        std::uint64_t first_piece = 0;
    };

    std::uint64_t slab_spans() const { return pieces_per_row_ * static_cast<std::uint64_t>(row_count_); }

    bool next_slab() {
        ColumnSlab slab;
        if (!sweep_.next(slab)) return false;
        load(slab);
        return true;
    }

    // A span is cut where the grid walk's windows of `width` columns cut the row.
    void load(const ColumnSlab& slab) {
        row_begin_ = slab.z_begin;
        row_count_ = slab.z_end - slab.z_begin;
        pieces_.clear();
        std::uint64_t pieces = 0;
        for (const auto& [first, last] : slab.spans) {
            pieces_.push_back(RowSpan{first, last + 1, pieces});
            // Counts the windows the span touches: with width 8, columns 5 to 20 touch 20/8 - 5/8
            // + 1 = 3.
            pieces += static_cast<std::uint64_t>(last) / width_ - static_cast<std::uint64_t>(first) / width_ + 1;
        }
        pieces_per_row_ = pieces;
    }

    std::mutex mutex_;
    ColumnBoxSweep sweep_;
    std::uint64_t width_;
    bool loaded_ = false;
    // The index of the loaded slab's first span.
    std::uint64_t first_index_ = 0;
    std::int64_t row_begin_ = 0;
    std::int64_t row_count_ = 0;
    std::uint64_t pieces_per_row_ = 0;
    std::vector<RowSpan> pieces_;
};

std::uint64_t listable_columns(std::uint64_t budget) {
    // At least one column may be listed, even with a budget of 0.
    return std::max<std::uint64_t>(1, budget / kBudgetPerWalkedColumn);
}

// A width of 0 is raised to 1, since span indices are worked out by dividing by it.
ColumnWalk::ColumnWalk(Size size, std::uint64_t width, ColumnOrder order)
    : order_(order), width_(std::max<std::uint64_t>(1, width)) {
    const std::int64_t chunks_x = chunk_count_x(size), chunks_z = chunk_count_z(size);
    rows_ = order == ColumnOrder::z_rows ? chunks_z : chunks_x;
    row_length_ = order == ColumnOrder::z_rows ? chunks_x : chunks_z;
    columns_ = static_cast<std::uint64_t>(chunks_x) * static_cast<std::uint64_t>(chunks_z);
}

ColumnWalk::ColumnWalk(const IStructure& structure, std::uint64_t width, std::uint64_t budget, ColumnOrder order)
    : ColumnWalk(structure.size(), width, order) {
    const std::uint64_t grid = columns_;
    if (grid == 0) return;
    if (std::optional<std::vector<ColumnRange>> boxes = structure.occupied_column_boxes()) {
        follow_boxes(std::move(*boxes));
        return;
    }
    // Asks for no more columns than the grid has. When the structure gives no list, the walk stays
    // on the whole grid.
    std::optional<std::vector<ChunkPos>> occupied = structure.occupied_columns(std::min(grid, listable_columns(budget)));
    if (occupied) list_spans(std::move(*occupied));
}

ColumnWalk::ColumnWalk(Size size, std::vector<ColumnRange> boxes, std::uint64_t width, ColumnOrder order)
    : ColumnWalk(size, width, order) {
    follow_boxes(std::move(boxes));
}

// The moves and the destructor are defined here because unique_ptr needs the complete BoxSpans to
// destroy it.
ColumnWalk::ColumnWalk(ColumnWalk&&) noexcept = default;
ColumnWalk& ColumnWalk::operator=(ColumnWalk&&) noexcept = default;
ColumnWalk::~ColumnWalk() = default;

void ColumnWalk::follow_boxes(std::vector<ColumnRange> boxes) {
    if (order_ == ColumnOrder::x_rows) std::transform(boxes.begin(), boxes.end(), boxes.begin(), transposed);
    boxes_ = std::make_unique<BoxSpans>(std::move(boxes), rows_, row_length_, width_);
    // Overlapping boxes are counted once here, because the sweep has already merged them.
    boxes_->count(box_span_count_, columns_);
}

void ColumnWalk::list_spans(std::vector<ChunkPos> occupied) {
    const bool z_rows = order_ == ColumnOrder::z_rows;
    const auto row_of = [z_rows](const ChunkPos& p) { return z_rows ? p.z : p.x; };
    const auto along_of = [z_rows](const ChunkPos& p) { return z_rows ? p.x : p.z; };
    // Walk order, which also brings neighbours along a row and duplicates next to each other for
    // the steps below.
    std::sort(occupied.begin(), occupied.end(), [&](const ChunkPos& a, const ChunkPos& b) {
        return std::pair(row_of(a), along_of(a)) < std::pair(row_of(b), along_of(b));
    });
    // A duplicate left in would not extend the last span but start a second one over the same
    // column.
    occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
    std::vector<ColumnSpan> spans;
    const auto window = [this](std::int32_t along) { return static_cast<std::uint64_t>(along) / width_; };
    for (const ChunkPos& column : occupied) {
        const std::int32_t row = row_of(column), along = along_of(column);
        // Columns outside the grid are dropped before the window is taken, where a negative place
        // would wrap to a huge unsigned one.
        if (row < 0 || row >= rows_ || along < 0 || along >= row_length_) continue;
        // A column extends the last span only if it follows directly in the same row and window.
        // With width 8, columns 6, 7, 8 give 6..8 and 8..9, ends exclusive.
        if (!spans.empty() && spans.back().row == row && spans.back().end == along &&
            window(spans.back().begin) == window(along)) {
            ++spans.back().end;
            continue;
        }
        spans.push_back(ColumnSpan{row, along, along + 1});
    }
    columns_ = 0;
    for (const ColumnSpan& span : spans) columns_ += static_cast<std::uint64_t>(span.end - span.begin);
    listed_ = std::move(spans);
}

std::uint64_t ColumnWalk::span_count() const {
    if (listed_) return listed_->size();
    if (boxes_) return box_span_count_;
    // Windows per row, rounded up so that a short last one counts: 20 columns at width 8 make 3.
    const std::uint64_t per_row = (static_cast<std::uint64_t>(row_length_) + width_ - 1) / width_;
    return per_row * static_cast<std::uint64_t>(rows_);
}

// The index must be below span_count(); the list and grid paths do not check it.
ColumnSpan ColumnWalk::span(std::uint64_t index) const {
    if (listed_) return (*listed_)[static_cast<std::size_t>(index)];
    if (boxes_) return boxes_->span(index);
    const std::uint64_t per_row = (static_cast<std::uint64_t>(row_length_) + width_ - 1) / width_;
    // With 20 columns per row and width 8, index 5 is row 1, window 2: begin is 16 and end is cut
    // from 24 to 20.
    const std::uint64_t begin = index % per_row * width_;
    const std::uint64_t end = std::min(begin + width_, static_cast<std::uint64_t>(row_length_));
    return ColumnSpan{static_cast<std::int32_t>(index / per_row), static_cast<std::int32_t>(begin),
                      static_cast<std::int32_t>(end)};
}

ChunkPos ColumnWalk::position(std::int32_t row, std::int32_t along) const {
    return order_ == ColumnOrder::z_rows ? ChunkPos{along, row} : ChunkPos{row, along};
}

void ColumnWalk::span_positions(const ColumnSpan& span, std::vector<ChunkPos>& positions) const {
    positions.clear();
    for (std::int32_t along = span.begin; along < span.end; ++along) positions.push_back(position(span.row, along));
}

}  // namespace korvel
