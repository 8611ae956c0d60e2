#pragma once
// The regions of a Litematic document checked and placed in one structure:
// each region spans from its Position over |Size| cells per axis (a negative
// size component extends towards lower coordinates), the structure's box is
// the union of the region boxes and its origin their lowest corner.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/block_entity_cells.hpp"
#include "core/value_types.hpp"
#include "formats/nbt_structures/litematic_document.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "platform/result.hpp"

namespace korvel {

struct PlacedLitematicRegion {
    explicit PlacedLitematicRegion(BlockEntityCells cells) : tile_entities(std::move(cells)) {}

    BlockPos origin;  // the region's lowest corner relative to the structure's origin
    Size size;        // the absolute region size
    std::uint8_t bits_per_entry = 2;
    std::vector<std::uint32_t> palette_runtime_ids;
    // 1 for palette entries whose Java state is waterlogged.
    std::vector<std::uint8_t> palette_waterlogged;
    bool has_waterlogged = false;
    std::vector<std::uint64_t> words;
    // Positions relative to the region's lowest corner, in Bedrock form where
    // the block in their cell gives one.
    BlockEntityCells tile_entities;
    // The Bedrock entity each palette entry's block gives without a tile
    // entity (beds, banners, skulls, potted plants); made for the cells
    // asked, not kept per cell.
    std::vector<std::optional<std::vector<std::uint8_t>>> state_entities;
    bool has_state_entities = false;

    // Entry i = (j · size.z + k) · size.x + i of region cell (i, j, k).
    std::uint64_t entry_of(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return static_cast<std::uint64_t>((j * size.z + k) * size.x + i);
    }
    // The runtime id of an entry; none when its palette index is past the palette.
    std::optional<std::uint32_t> runtime_id_of(std::uint64_t entry) const {
        const std::uint32_t index = unpack_litematic_entry(words, bits_per_entry, entry);
        if (index >= palette_runtime_ids.size()) return std::nullopt;
        return palette_runtime_ids[index];
    }
};

struct PlacedLitematicRegions {
    Size size;
    // In the order they apply: a later region's non-air block overwrites,
    // and so does its block entity.
    std::vector<PlacedLitematicRegion> regions;
    // Still water, known when some region has a waterlogged entry.
    std::optional<std::uint32_t> water_runtime_id;
};

// Fails with the reader's messages; unresolvable palette texts take the id of "minecraft:unknown".
Result<PlacedLitematicRegions> place_litematic_regions(LitematicDocument document, RuntimeRegistry& registry);

}  // namespace korvel
