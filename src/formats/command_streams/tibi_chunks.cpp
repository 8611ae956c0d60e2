// Chunk columns of a TIBI structure, expanded per request from the commands:
// air commands place nothing, a later command overwrites an earlier one, and
// one request expands at most 16,000,000 blocks and a bounded number of
// subchunks.
#include <algorithm>

#include "formats/common/column_box_fill.hpp"
#include "blocks/java_waterlogging.hpp"
#include "formats/common/materialisation_bound.hpp"
#include "formats/command_streams/tibi_reader.hpp"
#include "formats/common/occupied_box_columns.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kMinimumIndexCells = 1024;
constexpr std::uint64_t kMaximumIndexCells = 500000;

bool places_blocks(const TibiCommand& c) { return c.type == 0 || c.type == 1; }

// The command's box in world coordinates: relative to the origin, then offset.
WorldBox world_box(const TibiCommand& c, BlockPos origin, BlockPos offset) {
    const auto axis = [](std::int32_t a, std::int32_t b, std::int32_t from, std::int32_t by) {
        return std::pair<std::int64_t, std::int64_t>{std::int64_t{std::min(a, b)} - from + by,
                                                      std::int64_t{std::max(a, b)} - from + by};
    };
    const auto [x0, x1] = axis(c.x, c.x2, origin.x, offset.x);
    const auto [y0, y1] = axis(c.y, c.y2, origin.y, offset.y);
    const auto [z0, z1] = axis(c.z, c.z2, origin.z, offset.z);
    return WorldBox{x0, x1, y0, y1, z0, z1};
}

// Expands commands into the columns of one request within its bounds.
class TibiExpansion {
public:
    explicit TibiExpansion(CellBlocks cells) : cells_(cells) {}

    Result<void> expand(const TibiCommand& command, const WorldBox& box, ChunkPos pos, ChunkData& column) {
        if (command.runtime_id == cells_.air) return make_ok();
        // A setblock counts only in its own column, like a fill's clipped part.
        const std::optional<WorldBox> clipped = clip_box_to_column(box, pos);
        if (!clipped) return make_ok();
        const std::uint64_t blocks = clipped->volume();
        if (blocks > kTibiMaxExpandedBlocks - expanded_) {
            return make_error(command.type == 1 ? "TIBI fill 请求展开量超过限制" : "TIBI 请求展开量超过限制");
        }
        expanded_ += blocks;
        if (!fill_clipped_box(pos, column, *clipped, command.runtime_id, cells_, allowance_)) {
            return make_error("TIBI 请求展开量超过限制");
        }
        return make_ok();
    }

private:
    CellBlocks cells_;
    std::uint64_t expanded_ = 0;
    SubchunkAllowance allowance_;
};

}  // namespace

std::optional<ColumnRange> TibiReader::columns_of(std::size_t i) const {
    const TibiCommand& c = commands_[i];
    if (!places_blocks(c)) return std::nullopt;
    const WorldBox box = world_box(c, origin_, extent_.offset);
    return ColumnRange{floor_div16(box.x0), floor_div16(box.x1), floor_div16(box.z0), floor_div16(box.z1)};
}

void TibiReader::ensure_index() const {
    const std::uint64_t cells = std::min(std::max(soft_memory_budget_ / 64, kMinimumIndexCells), kMaximumIndexCells);
    index_.ensure_built(commands_.size(), cells, [this](std::size_t i) { return columns_of(i); });
}

std::optional<std::vector<ChunkPos>> TibiReader::occupied_columns(std::uint64_t limit) const {
    ensure_index();
    return occupied_box_columns(index_.covered_ranges([this](std::size_t i) { return columns_of(i); }),
                                chunk_count_x(extent_.size), chunk_count_z(extent_.size), limit);
}

Result<ChunkDataMap> TibiReader::get_chunks(std::span<const ChunkPos> positions) const {
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    ensure_index();
    TibiExpansion expansion(cell_blocks_of(registry_));
    for (auto& entry : chunks) {
        const ChunkPos pos = entry.first;
        ChunkData& column = entry.second;
        Result<void> outcome = make_ok();
        index_.for_each_command(pos, [&](std::uint32_t i) {
            outcome = expansion.expand(commands_[i], world_box(commands_[i], origin_, extent_.offset), pos, column);
            return outcome.ok;
        });
        if (!outcome.ok) return forward_error<ChunkDataMap>(outcome);
    }
    return make_value(std::move(chunks));
}

}  // namespace korvel
