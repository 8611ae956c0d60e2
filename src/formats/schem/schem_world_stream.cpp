#include "formats/schem/schem_world_stream.hpp"

#include <chrono>
#include <algorithm>
#include <array>
#include <vector>
#include <string>
#include <utility>

#include "core/int32_range.hpp"
#include "formats/schem/schem_structure.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"
#include "world_storage/java_item_table.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLargestDirectIndex = 0xFFFF;

// The profile record of a direct placement, completed by the adapter when it
// commits (or handed over at once when the target is not the adapter).
void hand_over_profile(const SchemStructure& structure, BedrockWorldAdapter* adapter,
                       const WorldWriteOptions& callbacks, const Result<void>& result, Clock::time_point start,
                       const LeftOutItemTally& items_left_out) {
    if (!callbacks.on_profile) return;
    ConversionProfile profile;
    profile.source_id = structure.id();
    profile.left_out_item_data = items_left_out.since_start();
    profile.target_id = kMcWorldId;
    const Size size = structure.size();
    profile.total_chunks =
        static_cast<std::uint64_t>(chunk_count_x(size)) * static_cast<std::uint64_t>(chunk_count_z(size));
    profile.completed_chunks = result.ok ? profile.total_chunks : 0;
    profile.success = result.ok;
    if (!result.ok) {
        profile.failed_stage = "schem world stream";
        profile.error_detail = result.error;
    }
    profile.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (adapter != nullptr) {
        profile.encode_ms += std::exchange(adapter->encode_ms, 0);
        profile.leveldb_ms += std::exchange(adapter->leveldb_ms, 0);
        profile.payload_bytes += std::exchange(adapter->payload_bytes, 0);
        profile.save_batches += std::exchange(adapter->save_batches, 0);
        if (result.ok) {
            adapter->start_profile(std::move(profile), callbacks.on_profile);
            return;
        }
    }
    try {
        callbacks.on_profile(profile);
    } catch (...) {
        // A report's consumer cannot fail the placement.
    }
}

}  // namespace

Result<void> SchemStructure::write_to_world(WorldTarget& target, SubChunkPos origin,
                                            WorldWriteOptions callbacks) const {
    return SchemWorldStream(*this, target, origin, std::move(callbacks)).run();
}

SchemWorldStream::SchemWorldStream(const SchemStructure& structure, WorldTarget& target, SubChunkPos origin,
                                   WorldWriteOptions callbacks)
    : structure_(structure), target_(target), origin_(origin), callbacks_(std::move(callbacks)) {
    kept_cells_.set_limit(structure_.kept_entities.room());
}

Result<void> SchemWorldStream::run() {
    const bool wide_palette = structure_.palette_max_index > kLargestDirectIndex;
    const BlockPos offset = structure_.offset();
    const bool has_offset = offset.x != 0 || offset.y != 0 || offset.z != 0;
    auto* adapter = dynamic_cast<BedrockWorldAdapter*>(&target_);
    // Slabs write a chunk's blocks in several writes and its entities last;
    // into an existing folder the generic road writes each chunk whole, with
    // its entities, so a killed run leaves none half placed. Deferred data
    // takes it only where a spool may be made.
    const bool whole_chunks = adapter != nullptr && adapter->writes_existing_folder() &&
                              (!structure_.block_data_deferred || callbacks_.limits.allow_temporary_spool);
    // The generic road reads blocks by rows, which deferred data cannot give.
    if (structure_.block_data_deferred && (wide_palette || has_offset || whole_chunks)) {
        if (!callbacks_.limits.allow_temporary_spool) {
            return make_error(wide_palette
                                  ? "capability error: Schem palette 索引超过 uint16，世界流式写入需要临时 BlockData "
                                    "spool，但 allow_temporary_spool=false"
                                  : "capability error: Schem offset 需要临时 BlockData spool 才能进入通用世界写入路径，"
                                    "但 allow_temporary_spool=false");
        }
        if (auto spooled = write_fallback_spool(); !spooled.ok) return spooled;
    }
    if (has_offset || wide_palette || whole_chunks) {
        return write_structure_to_world(structure_, target_, origin_, std::move(callbacks_));
    }
    // The world adapter encodes and saves with the call's limits, as on the generic road.
    if (adapter != nullptr) adapter->apply_call_limits(callbacks_.limits);
    const Clock::time_point start = Clock::now();
    const LeftOutItemTally items_left_out;
    Result<void> result = run_direct();
    if (adapter != nullptr && !result.ok) adapter->failed = true;
    hand_over_profile(structure_, adapter, callbacks_, result, start, items_left_out);
    return result;
}

Result<void> SchemWorldStream::run_direct() {
    Result<void> streamed = stream_blocks();
    if (!streamed.ok) return streamed;
    return save_block_entities();
}

Result<void> SchemWorldStream::stream_blocks() {
    if (structure_.block_data_deferred) {
        if (structure_.source_path.empty()) return make_error("Schem 延迟 BlockData 缺少源文件路径");
        return structure_.consume_deferred_block_data(
            structure_.source_path, structure_.id_, structure_.block_data_bytes,
            [this](schem::LimitedEncodedReader& reader) {
                // Inflating the next piece overlaps decoding this one.
                schem::ReadAheadSource inflated_ahead(reader);
                return stream_schem_slabs(inflated_ahead, "gzip_direct");
            });
    }
    schem::EncodedReader reader(structure_.spool_path);
    if (!reader.good()) return make_error("无法打开 Schem 临时 BlockData 文件");
    return stream_schem_slabs(reader, "temp_file");
}

// After the blocks, as the tags after deferred block data are read only with
// it; one chunk column at a time, so only one column's Bedrock entities are
// made at once, and within the room a placement gives them.
Result<void> SchemWorldStream::save_block_entities() {
    const std::uint64_t room = placed_entity_room(callbacks_.limits.soft_memory_budget);
    entity_cells_.sort_by_column(structure_.base_size);
    const BlockEntityCells& java = structure_.java_block_entities;
    std::array<std::int64_t, 2> from{0, 0};
    for (;;) {
        const auto java_next = java.column_from(from[0], from[1]);
        const auto cell_next = entity_cells_.column_from(from[0], from[1]);
        if (!java_next && !cell_next) return make_ok();
        const std::array<std::int64_t, 2> column =
            java_next && cell_next ? std::min(*java_next, *cell_next) : java_next ? *java_next : *cell_next;
        from = {column[0], column[1] + 1};
        BlockEntityAccount account(room);
        std::vector<BlockEntity> entities =
            structure_.column_block_entities(entity_cells_, column[0], column[1], nullptr, &account);
        if (account.exceeded()) {
            return make_error(placed_entities_refusal(
                ChunkPos{static_cast<std::int32_t>(column[0]), static_cast<std::int32_t>(column[1])}));
        }
        if (entities.empty()) continue;
        for (BlockEntity& entity : entities) {
            const std::int64_t x = std::int64_t{16} * origin_.x + entity.position.x;
            const std::int64_t y = std::int64_t{16} * origin_.y + entity.position.y;
            const std::int64_t z = std::int64_t{16} * origin_.z + entity.position.z;
            if (!fits_int32(x) || !fits_int32(y) || !fits_int32(z)) return make_error("方块实体坐标超出 int32 范围");
            entity.position = BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
        }
        const ChunkPos chunk{static_cast<std::int32_t>(column[0] + origin_.x), static_cast<std::int32_t>(column[1] + origin_.z)};
        Result<void> saved = target_.save_block_entities(chunk, entities);
        if (!saved.ok) return make_error("保存区块 NBT 失败: " + saved.error);
    }
}

}  // namespace korvel
