/*
 * Reads a FuHong document into a block store and answers chunk, block-entity and count queries
 * from it. Both read calls lead to read_document, which clears the old contents, derives the
 * memory limits, picks the reader by format id and turns exceptions into a failed Result. The
 * queries use only what the last read left in the store and the cached count, so a read must come
 * first.
 */
#include "formats/fuhong_gangban/fuhong_structure.hpp"

#include <stdexcept>
#include <string>

#include "blocks/java_waterlogging.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_read_context.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

std::string_view fuhong_format_name(StructureId id) {
    switch (id) {
        case kFuHongV1Id: return "FuHongV1";
        case kFuHongV2Id: return "FuHongV2";
        case kFuHongV3Id: return "FuHongV3";
        case kFuHongV4Id: return "FuHongV4";
        case kFuHongV5Id: return "FuHongV5";
        default: return "FuHong";
    }
}

FuHongStructure::FuHongStructure(RuntimeRegistry& registry, StructureId id)
    : registry_(registry), id_(id), store_(cell_blocks_of(registry)) {}

std::string_view FuHongStructure::name() const { return fuhong_format_name(id_); }

Result<void> FuHongStructure::read(const std::filesystem::path& path) { return read_document(path, std::nullopt); }

// The view is used only during this call; its characters must stay valid until it returns.
Result<void> FuHongStructure::read_bytes(std::string_view document) { return read_document({}, document); }

Result<void> FuHongStructure::read_document(const std::filesystem::path& path,
                                            std::optional<std::string_view> memory) {
    store_.clear();
    block_text_cache_.clear();
    non_air_count_ = 0;
    const std::string format_name(name());
    // An element may grow to twice the budget, so that the writer's largest groups read back.
    const std::uint64_t budget = effective_soft_memory_budget(soft_memory_budget_);
    // The comparison prevents the doubling from overflowing: a budget of 100 gives 200, while one
    // above half the range gives UINT64_MAX.
    const std::uint64_t element_limit = budget > UINT64_MAX / 2 ? UINT64_MAX : 2 * budget;
    store_.set_memory_budget(budget);
    block_text_cache_.set_limit(budget);
    // Initialised by position, so the order must match the struct's fields; the two budgets are
    // max_tree_bytes and kept_limit.
    FuHongReadContext context{registry_, block_text_cache_, store_, path, memory, id_, format_name, element_limit,
                              budget, budget, {}, 0};
    Result<void> read = result_of_throwing("parse " + format_name + " failed: ", [&] {
        if (id_ == kFuHongV1Id) {
            read_fuhong_v1(context);
        } else if (id_ == kFuHongV2Id) {
            // Versions 3 to 5 share this reader, which tells version 3 apart by the id in the
            // context.
            read_fuhong_v2(context);
        } else {
            read_fuhong_tuples(context);
        }
        if (context.placed == 0 || block_text_cache_.empty()) throw std::runtime_error("structure has no valid blocks");
    });
    // After a failure the count stays at the 0 set above.
    if (!read.ok) return read;
    non_air_count_ = store_.non_air_count();
    return make_ok();
}

Result<ChunkDataMap> FuHongStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return store_.materialize(positions, true);
}

Result<ChunkDataMap> FuHongStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return store_.materialize(positions, false);
}

Result<BlockEntityMap> FuHongStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    return store_.chunk_block_entities(positions);
}

Result<std::size_t> FuHongStructure::count_non_air_blocks() const { return make_value<std::size_t>(non_air_count_); }

}  // namespace korvel
