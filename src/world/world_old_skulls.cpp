/*
 * Replaces skull blocks whose kind is known only from their block entities with the head that
 * entity names, either in a decoded column or in stored palettes, changing the caller's data in
 * place. Both entry points first look for a cell or palette entry that could need it and return
 * without reading entities when there is none. The palette form edits cells while the entities are
 * visited. The column form first gathers candidate cells, then loads the stored palettes of their
 * subchunks to tell old skulls from skeleton skulls, since both can carry the same runtime id in
 * the column.
 */
#include "world/world_old_skulls.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "blocks/old_skull_heads.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

// A cell whose skeleton skull the entity there names another head.
struct HeadCell {
    std::int32_t subchunk_y = 0;
    // Coordinates within the subchunk, 0 to 15 on each axis, as floor_mod16 leaves them.
    BlockPos local;
    std::uint32_t head = 0;
};

// `ids` ascending and not empty; most blocks fall outside their range at once.
bool is_one_of(std::uint32_t id, const std::vector<std::uint32_t>& ids) {
    return id >= ids.front() && id <= ids.back() && std::binary_search(ids.begin(), ids.end(), id);
}

bool holds_any(const ChunkData& column, const std::vector<std::uint32_t>& ids) {
    // is_one_of reads front() and back(), so an empty list must stop here.
    if (ids.empty()) return false;
    return std::any_of(column.subchunks.begin(), column.subchunks.end(), [&](const auto& subchunk) {
        const BlockLayer& layer = subchunk.second.layers[0];
        return std::any_of(layer.begin(), layer.end(), [&](std::uint32_t id) { return is_one_of(id, ids); });
    });
}

std::uint32_t& layer_cell(ChunkData& column, const HeadCell& cell) {
    // at() throws for a subchunk the column lacks, so a cell's height must be checked with
    // contains() before it gets here.
    return column.subchunks.at(cell.subchunk_y)
        .layers[0][frame_layer_index(static_cast<std::uint32_t>(cell.local.x), static_cast<std::uint32_t>(cell.local.y),
                                     static_cast<std::uint32_t>(cell.local.z))];
}

// Whether the stored palette names the cell's block minecraft:skull: a
// skeleton skull stored under its own name keeps its kind.
bool stored_as_old_skull(const StoredSubChunkPalette& stored, const BlockPos& local) {
    if (!stored.indices) return false;
    const std::uint16_t entry = (*stored.indices)[native_layer_index(
        static_cast<std::uint32_t>(local.x), static_cast<std::uint32_t>(local.y), static_cast<std::uint32_t>(local.z))];
    // An index past the palette's end counts as no old skull, so the cell keeps its block.
    return entry < stored.palette.size() && names_old_skull(stored.palette[entry].name);
}

bool names_an_old_skull(const std::vector<StoredSubChunkPalette>& stored) {
    return std::any_of(stored.begin(), stored.end(), [](const StoredSubChunkPalette& subchunk) {
        return subchunk.indices && std::any_of(subchunk.palette.begin(), subchunk.palette.end(),
                                               [](const BlockState& entry) { return names_old_skull(entry.name); });
    });
}

// The palette entry of `head` in the subchunk, added when it has none yet;
// nothing when the palette is full.
std::optional<std::uint16_t> palette_entry_of(StoredSubChunkPalette& subchunk, const BlockState& head) {
    const auto found = std::find(subchunk.palette.begin(), subchunk.palette.end(), head);
    if (found != subchunk.palette.end()) return static_cast<std::uint16_t>(found - subchunk.palette.begin());
    // With 65535 entries the new one still gets index 65535, the largest a cell can hold; with
    // 65536 there is no index left.
    if (subchunk.palette.size() > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    subchunk.palette.push_back(head);
    return static_cast<std::uint16_t>(subchunk.palette.size() - 1);
}

// Gives the stored cell at `at` the head `entity` names, where the cell is an old skull.
void give_stored_cell_its_head(const RuntimeRegistry& registry, ChunkPos pos, std::vector<StoredSubChunkPalette>& stored,
                               const BlockPos& at, const nbt::tag_compound& entity) {
    // An entity outside this chunk is passed over, since floor_mod16 would fold it onto an
    // unrelated cell: x 35 in chunk 1 would become local x 3.
    if (floor_div16(at.x) != pos.x || floor_div16(at.z) != pos.z) return;
    const auto subchunk = std::find_if(stored.begin(), stored.end(), [&](const StoredSubChunkPalette& candidate) {
        return candidate.indices && candidate.y == floor_div16(at.y);
    });
    if (subchunk == stored.end()) return;
    std::uint16_t& cell = (*subchunk->indices)[native_layer_index(static_cast<std::uint32_t>(floor_mod16(at.x)),
                                                                 static_cast<std::uint32_t>(floor_mod16(at.y)),
                                                                 static_cast<std::uint32_t>(floor_mod16(at.z)))];
    if (cell >= subchunk->palette.size() || !names_old_skull(subchunk->palette[cell].name)) return;
    const std::optional<std::uint32_t> skull = registry.find_runtime_id(subchunk->palette[cell]);
    if (!skull) return;
    const std::optional<std::uint32_t> head = head_of_old_skull(registry, *skull, entity);
    if (!head) return;
    const std::optional<BlockState> head_state = registry.find_block_state(*head);
    if (!head_state) return;
    // Only this cell's index moves; renaming the shared entry would turn every other skull that
    // uses it into the same head. The reference into the indices stays valid while the palette
    // grows.
    if (const auto entry = palette_entry_of(*subchunk, *head_state)) cell = *entry;
}

}  // namespace

Result<void> give_old_skulls_their_heads(BedrockWorldAdapter& world, const RuntimeRegistry& registry, ChunkPos pos,
                                         std::vector<StoredSubChunkPalette>& stored, std::uint64_t soft_memory_budget) {
    if (!names_an_old_skull(stored)) return make_ok();
    nbt::TreeAllowance allowance(soft_memory_budget);
    // Cells change as entities are visited, so a walk that fails midway leaves the heads already
    // given in `stored`.
    return world.visit_block_entities(pos, allowance, [&](const BlockPos& at, const nbt::tag_compound& entity) {
        give_stored_cell_its_head(registry, pos, stored, at, entity);
    });
}

Result<void> give_old_skulls_their_heads(BedrockWorldAdapter& world, const RuntimeRegistry& registry, ChunkPos pos,
                                         ChunkData& column, std::uint64_t soft_memory_budget) {
    const std::vector<std::uint32_t> skulls = skeleton_skull_ids(registry);
    if (!holds_any(column, skulls)) return make_ok();
    std::vector<HeadCell> cells;
    nbt::TreeAllowance allowance(soft_memory_budget);
    Result<void> walked =
        world.visit_block_entities(pos, allowance, [&](const BlockPos& at, const nbt::tag_compound& entity) {
            // For example, y -60 gives subchunk -4 and local y 4. The trailing 0 only fills the
            // head field until one is found.
            const HeadCell cell{static_cast<std::int32_t>(floor_div16(at.y)),
                                BlockPos{static_cast<std::int32_t>(floor_mod16(at.x)),
                                         static_cast<std::int32_t>(floor_mod16(at.y)),
                                         static_cast<std::int32_t>(floor_mod16(at.z))},
                                0};
            const bool in_chunk = floor_div16(at.x) == pos.x && floor_div16(at.z) == pos.z;
            if (!in_chunk || !column.subchunks.contains(cell.subchunk_y)) return;
            const std::uint32_t block = layer_cell(column, cell);
            if (!is_one_of(block, skulls)) return;
            if (const auto head = head_of_old_skull(registry, block, entity)) {
                cells.push_back(HeadCell{cell.subchunk_y, cell.local, *head});
            }
        });
    // No cell has been changed yet, so a failed walk leaves the column as it was.
    if (!walked.ok) return walked;
    std::map<std::int32_t, std::optional<StoredSubChunkPalette>> palettes;
    for (const HeadCell& cell : cells) {
        // Palettes are loaded once per subchunk height, however many cells share it. An empty
        // result is remembered as nullopt, and its cells stay as they are.
        auto [stored, first] = palettes.try_emplace(cell.subchunk_y);
        if (first) {
            auto loaded = world.load_subchunk_palettes(pos, cell.subchunk_y, cell.subchunk_y);
            // Heads already given in subchunks handled earlier remain in the column when a load
            // fails.
            if (!loaded.ok) return forward_error<void>(loaded);
            if (!loaded.value.empty()) stored->second = std::move(loaded.value.front());
        }
        if (stored->second && stored_as_old_skull(*stored->second, cell.local)) layer_cell(column, cell) = cell.head;
    }
    return make_ok();
}

}  // namespace korvel
