#pragma once
// Java keeps water in a block's cell as its `waterlogged=true` property;
// Bedrock keeps it as still water in the cell's second layer. The readers of
// Java texts mark such cells, and the placement fills the second layer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"

namespace korvel {

// True for the Java blocks that only ever stand in water and so have no
// waterlogged property (seagrass, kelp, bubble columns); `name` with or
// without its namespace.
bool is_water_by_nature_java_block(std::string_view name);

// True for a Java state text whose block stands in water: its properties hold
// waterlogged=true (blanks around names and values allowed, as the fuzzy
// resolution allows them), or its block is water by nature.
bool is_waterlogged_java_text(std::string_view text);

// A Java text's block, and whether water stands in its cell.
struct JavaTextCell {
    std::optional<std::uint32_t> runtime_id;  // empty when the text resolves nowhere
    bool waterlogged = false;
};

// The one resolution every reader of Java texts uses: the block through the
// Java path of the block-text resolution, the water from waterlogged=true.
JavaTextCell resolve_java_text_cell(const RuntimeRegistry& registry, std::string_view text);

// The identifier of still water (level 0), the second-layer block of a
// waterlogged cell; empty when the registry does not know water.
std::optional<std::uint32_t> still_water_runtime_id(const RuntimeRegistry& registry);

// Air and still water of the registry, for the chunk building of marked
// identifiers.
CellBlocks cell_blocks_of(const RuntimeRegistry& registry);

// Marks every non-air first-layer block with still water in its second
// layer, the Bedrock form of a waterlogged block.
void mark_waterlogged_blocks(ChunkDataMap& chunks, std::uint32_t air_runtime_id, std::uint32_t water_runtime_id);

// The Java state of a first-layer identifier, marked or not: where its Java
// block has the property, a marked one reads waterlogged=true and any other
// waterlogged=false (no water stands in the cell, whatever the block's
// default says).
std::optional<BlockState> find_java_cell_state(const RuntimeRegistry& registry, std::uint32_t marked_id);

}  // namespace korvel
