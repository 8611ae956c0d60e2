#pragma once
// Block entities of Schem files: read from the BlockEntities list (SchemV2 at
// the top with the fields beside Pos and Id, SchemV3 inside Blocks with the
// fields under Data, SchemV1 as TileEntities), kept in Java form, and put in
// Bedrock form with the text of the block in their cell, for the blocks that
// keep part of themselves in the Bedrock entity (beds, banners, skulls,
// potted plants).
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel::schem {

// The most bytes of block entities one file may hold in memory.
inline constexpr std::uint64_t kMaxBlockEntityBytes = std::uint64_t{256} << 20;

// Reads a BlockEntities list payload: one entity per compound with a Pos of
// three integers, its Java compound made of Data (`nested`) or of the fields
// beside Pos and Id, with Id as its "id". Other elements are skipped. Fails
// with nbt::io::input_error past kMaxBlockEntityBytes in all (`held_bytes`).
void read_block_entity_list(nbt::io::stream_reader& reader, bool nested, std::vector<BlockEntity>& out,
                            std::uint64_t& held_bytes);

// A cell whose palette index names a block that keeps part of itself in its
// Bedrock entity; cells count x fastest, then z, then y.
struct EntityBlockCell {
    std::uint64_t cell;
    std::uint32_t palette_index;
};

// Why finding the marked cells failed: the data ended early or too many cells are marked.
inline constexpr const char* kEntityBlockCellsFailure = "Schem BlockData varint 读取失败或方块实体过多";

// The cells of `source`'s next `volume` values whose index is marked in
// `marked` (indexed by palette index). False when the data ends early or
// too many cells are marked.
bool find_entity_block_cells(VarintSource& source, std::uint64_t volume, const std::vector<std::uint8_t>& marked,
                             std::vector<EntityBlockCell>& out);

// The same over palette indices already decoded: `values` are the cells
// from `first_cell` on. False when too many cells are marked.
bool note_entity_block_cells(std::span<const std::uint16_t> values, std::uint64_t first_cell,
                             const std::vector<std::uint8_t>& marked, std::vector<EntityBlockCell>& out);

// `at` is a cell of blocks of `size` counted from their minimum corner.
bool inside_blocks(const BlockPos& at, const Size& size);

// The block entities in Bedrock form, positions as read: each Java entity
// with the text of its cell's block when that cell is in `cells`, and an
// entity for every cell in `cells` without one. Those without a Bedrock form,
// and those outside the blocks, are left out.
std::vector<BlockEntity> bedrock_schem_block_entities(const std::vector<BlockEntity>& java,
                                                      const std::vector<EntityBlockCell>& cells,
                                                      const std::unordered_map<std::uint32_t, std::string>& texts,
                                                      const Size& size);

}  // namespace korvel::schem
