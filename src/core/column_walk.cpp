#include "core/column_walk.hpp"

#include <algorithm>
#include <utility>

#include "core/structure.hpp"

namespace korvel {
namespace {

// Bytes of budget one listed column may take.
constexpr std::uint64_t kBudgetPerWalkedColumn = 64;

}  // namespace

std::uint64_t listable_columns(std::uint64_t budget) {
    return std::max<std::uint64_t>(1, budget / kBudgetPerWalkedColumn);
}

ColumnWalk::ColumnWalk(const IStructure& structure, std::uint64_t width, std::uint64_t budget, ColumnOrder order)
    : order_(order), width_(std::max<std::uint64_t>(1, width)) {
    const Size size = structure.size();
    const std::int64_t chunks_x = chunk_count_x(size), chunks_z = chunk_count_z(size);
    rows_ = order == ColumnOrder::z_rows ? chunks_z : chunks_x;
    row_length_ = order == ColumnOrder::z_rows ? chunks_x : chunks_z;
    const auto grid = static_cast<std::uint64_t>(chunks_x) * static_cast<std::uint64_t>(chunks_z);
    columns_ = grid;
    if (grid == 0) return;
    std::optional<std::vector<ChunkPos>> occupied = structure.occupied_columns(std::min(grid, listable_columns(budget)));
    if (occupied) list_spans(std::move(*occupied));
}

void ColumnWalk::list_spans(std::vector<ChunkPos> occupied) {
    const bool z_rows = order_ == ColumnOrder::z_rows;
    const auto row_of = [z_rows](const ChunkPos& p) { return z_rows ? p.z : p.x; };
    const auto along_of = [z_rows](const ChunkPos& p) { return z_rows ? p.x : p.z; };
    std::sort(occupied.begin(), occupied.end(), [&](const ChunkPos& a, const ChunkPos& b) {
        return std::pair(row_of(a), along_of(a)) < std::pair(row_of(b), along_of(b));
    });
    occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
    std::vector<ColumnSpan> spans;
    const auto window = [this](std::int32_t along) { return static_cast<std::uint64_t>(along) / width_; };
    for (const ChunkPos& column : occupied) {
        const std::int32_t row = row_of(column), along = along_of(column);
        if (row < 0 || row >= rows_ || along < 0 || along >= row_length_) continue;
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
    const std::uint64_t per_row = (static_cast<std::uint64_t>(row_length_) + width_ - 1) / width_;
    return per_row * static_cast<std::uint64_t>(rows_);
}

ColumnSpan ColumnWalk::span(std::uint64_t index) const {
    if (listed_) return (*listed_)[static_cast<std::size_t>(index)];
    const std::uint64_t per_row = (static_cast<std::uint64_t>(row_length_) + width_ - 1) / width_;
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
