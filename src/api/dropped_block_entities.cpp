#include "api/dropped_block_entities.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/column_walk.hpp"
#include "core/format_ids.hpp"
#include "core/kept_cell.hpp"
#include "formats/command_streams/ibimport_command_block_json.hpp"
#include "formats/common/java_kept_block_entities.hpp"
#include "formats/fuhong_gangban/fuhong_writer_blocks.hpp"

namespace korvel {
namespace {

// What one copy of a block entity of the common small kinds takes in a batch
// (its bytes and its place), reckoned for every cell of a column: a batch's
// copies stay within their share of the budget however full of entities the
// columns are.
constexpr std::uint64_t kEntityBytesPerCell = 256;
constexpr std::uint64_t kCellsPerColumnLevel = 16 * 16;
// A batch's copies take at most this part of the budget; the source holds its own.
constexpr std::uint64_t kBudgetPart = 4;
// Some sources look through all their block entities for each request, so a
// roomy budget asks for many columns at once.
constexpr std::uint64_t kMostColumnsPerRequest = 256;

using KeepsBlockEntity = bool (*)(const HeldBlockEntity& entity);

bool keeps_none(const HeldBlockEntity&) { return false; }

bool ibimport_keeps(const HeldBlockEntity& entity) { return ibimport_keeps_block_entity(entity.bedrock_id()); }

bool fuhong_keeps(const HeldBlockEntity& entity) { return fuhong_keeps_block_entity(entity.bedrock_id()); }

// Which block entities the writer of a target keeps; null when it keeps
// every one. A writer that starts keeping some needs its row here.
KeepsBlockEntity block_entities_kept_by(StructureId target) {
    switch (target) {
        case kMcStructureId: return nullptr;
        case kIbImportId: return ibimport_keeps;
        case kFuHongV4Id:
        case kFuHongV5Id: return fuhong_keeps;
        case kLitematicId:
        case kSchemV1Id:
        case kSchemV2Id:
        case kAxiomBpId: return java_writers_keep_block_entity;
        case kSchematicId: return schematic_writer_keeps_block_entity;
        default: return keeps_none;
    }
}

// The entities of a batch of a source with cells of no block: those at such a
// cell left out, since the target writes a block or nothing there and the
// entity has no block of its own to sit on; the others as `keeps` says. Such
// cells are known from the columns as placed over a world, which hold them
// as kKeptCellId.
Result<void> count_beside_no_block_cells(const IStructure& source, std::span<const ChunkPos> batch,
                                         KeepsBlockEntity keeps, std::uint64_t& dropped) {
    Result<BlockEntityMap> entities = source.get_block_entities(batch);
    if (!entities.ok) return forward_error<void>(entities);
    const auto count_column = [&](const std::vector<BlockEntity>& listed, const ChunkData* column) {
        for (const BlockEntity& entity : listed) {
            if (entity.nbt.empty()) continue;
            const bool on_no_block = column != nullptr && at_kept_cell(*column, entity.position);
            if (on_no_block || !keeps(BedrockBytesEntity(entity.nbt))) ++dropped;
        }
    };
    std::vector<ChunkPos> held;
    for (const auto& [pos, listed] : entities.value) {
        if (!listed.empty()) held.push_back(pos);
    }
    const ChunkVisitor count_placed = [&](ChunkPos pos, const ChunkData& column) -> Result<void> {
        const auto listed = entities.value.find(pos);
        if (listed == entities.value.end()) return make_ok();
        count_column(listed->second, &column);
        entities.value.erase(listed);
        return make_ok();
    };
    if (Result<void> visited = source.visit_placed_chunks(held, count_placed); !visited.ok) return visited;
    // A column the visit did not deliver holds no block at all, so no cell of no block.
    for (const auto& [pos, listed] : entities.value) count_column(listed, nullptr);
    return make_ok();
}

// Columns per request: as many as the budget's part holds when every cell has an entity.
std::uint64_t columns_per_request(const Size& size, std::uint64_t budget) {
    const auto height = static_cast<std::uint64_t>(std::max(size.y, 1));
    const std::uint64_t column = kCellsPerColumnLevel * height * kEntityBytesPerCell;
    return std::clamp<std::uint64_t>(budget / kBudgetPart / column, 1, kMostColumnsPerRequest);
}

}  // namespace

bool target_writes_items(StructureId target) {
    switch (target) {
        case kMcStructureId:
        case kFuHongV4Id:
        case kFuHongV5Id: return true;
        default: return false;
    }
}

Result<std::uint64_t> count_dropped_block_entities(const IStructure& source, StructureId target,
                                                   std::uint64_t budget) {
    const KeepsBlockEntity keeps = block_entities_kept_by(target);
    if (keeps == nullptr) return make_value<std::uint64_t>(0);
    const std::uint64_t width = columns_per_request(source.size(), budget);
    const ColumnWalk walk(source, width, budget);
    std::vector<ChunkPos> batch, span;
    std::uint64_t dropped = 0;
    const HeldBlockEntityVisitor count_dropped = [&](const HeldBlockEntity& entity) {
        if (!keeps(entity)) ++dropped;
    };
    // A target that keeps no entity leaves out those at cells of no block with the rest.
    const bool apart_at_no_block = keeps != keeps_none && source.holds_no_block_cells();
    const auto count_batch = [&]() -> Result<void> {
        const Result<void> visited = apart_at_no_block ? count_beside_no_block_cells(source, batch, keeps, dropped)
                                                       : source.visit_block_entities(batch, count_dropped);
        if (!visited.ok) return visited;
        source.release_caches();
        batch.clear();
        return make_ok();
    };
    for (std::uint64_t index = 0; index < walk.span_count(); ++index) {
        walk.span_positions(walk.span(index), span);
        if (batch.size() + span.size() > width) {
            if (Result<void> counted = count_batch(); !counted.ok) return forward_error<std::uint64_t>(counted);
        }
        batch.insert(batch.end(), span.begin(), span.end());
    }
    if (!batch.empty()) {
        if (Result<void> counted = count_batch(); !counted.ok) return forward_error<std::uint64_t>(counted);
    }
    return make_value(dropped);
}

}  // namespace korvel
