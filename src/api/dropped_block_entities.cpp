#include "api/dropped_block_entities.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/column_walk.hpp"
#include "core/format_ids.hpp"
#include "formats/command_streams/ibimport_command_block_json.hpp"
#include "formats/fuhong_gangban/fuhong_writer_blocks.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// Columns whose block entities are asked for in one call: some sources look
// through all their block entities for each call, so calls are few.
constexpr std::size_t kColumnsPerRequest = 256;

using KeepsBlockEntity = bool (*)(std::string_view id);

bool keeps_none(std::string_view) { return false; }

// Which block entities the writer of a target keeps, by their id; null when it
// keeps every one. A writer that starts keeping some needs its row here.
KeepsBlockEntity block_entities_kept_by(StructureId target) {
    switch (target) {
        case kMcStructureId: return nullptr;
        case kIbImportId: return ibimport_keeps_block_entity;
        case kFuHongV4Id:
        case kFuHongV5Id: return fuhong_keeps_block_entity;
        default: return keeps_none;
    }
}

// Empty bytes stand for no block-entity data, so they count as none.
std::uint64_t dropped_among(const BlockEntityMap& entities, KeepsBlockEntity keeps) {
    std::uint64_t dropped = 0;
    for (const auto& [column, listed] : entities) {
        for (const BlockEntity& entity : listed) {
            if (entity.nbt.empty()) continue;
            if (keeps == keeps_none || !keeps(block_entity_id(entity.nbt))) ++dropped;
        }
    }
    return dropped;
}

}  // namespace

Result<std::uint64_t> count_dropped_block_entities(const IStructure& source, StructureId target,
                                                   std::uint64_t budget) {
    const KeepsBlockEntity keeps = block_entities_kept_by(target);
    if (keeps == nullptr) return make_value<std::uint64_t>(0);
    const ColumnWalk walk(source, kColumnsPerRequest, budget);
    std::vector<ChunkPos> batch, span;
    std::uint64_t dropped = 0;
    const auto count_batch = [&]() -> Result<void> {
        const Result<BlockEntityMap> entities = source.get_block_entities(batch);
        if (!entities.ok) return forward_error<void>(entities);
        dropped += dropped_among(entities.value, keeps);
        source.release_caches();
        batch.clear();
        return make_ok();
    };
    for (std::uint64_t index = 0; index < walk.span_count(); ++index) {
        walk.span_positions(walk.span(index), span);
        batch.insert(batch.end(), span.begin(), span.end());
        if (batch.size() < kColumnsPerRequest) continue;
        if (Result<void> counted = count_batch(); !counted.ok) return forward_error<std::uint64_t>(counted);
    }
    if (!batch.empty()) {
        if (Result<void> counted = count_batch(); !counted.ok) return forward_error<std::uint64_t>(counted);
    }
    return make_value(dropped);
}

}  // namespace korvel
