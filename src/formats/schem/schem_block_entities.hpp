#pragma once
// Block entities of Schem files: read from the BlockEntities list (SchemV2 at
// the top with the fields beside Pos and Id, SchemV3 inside Blocks with the
// fields under Data, SchemV1 as TileEntities), kept in Java form, and put in
// Bedrock form with the text of the block in their cell, for the blocks that
// keep part of themselves in the Bedrock entity (beds, banners, skulls,
// potted plants).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/block_entity_account.hpp"
#include "core/block_entity_cells.hpp"
#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel::schem {

// Reads a BlockEntities list payload: one entity per compound with a Pos of
// three integers, its Java compound made of Data (`nested`) or of the fields
// beside Pos and Id, with Id as its "id", a later one at a cell replacing the
// earlier. Other elements are skipped. Throws std::length_error past the
// allowance of `out`.
void read_block_entity_list(nbt::io::stream_reader& reader, bool nested, BlockEntityCells& out);

// A cell whose palette index names a block that keeps part of itself in its
// Bedrock entity; cells count x fastest, then z, then y.
struct EntityBlockCell {
    std::uint64_t cell;
    std::uint32_t palette_index;
    // Its chunk column, numbered x then z, once the cells are sorted (it
    // fills what would be padding).
    std::uint32_t column = 0;
};

// The marked cells of a structure's blocks, their storage counted in an
// allowance; once sorted, by chunk column, then cell.
class EntityBlockCells {
public:
    explicit EntityBlockCells(KeptBytes& kept) : kept_(&kept) {}

    // Throws std::length_error, adding nothing, past the allowance.
    void add(std::uint64_t cell, std::uint32_t palette_index);
    void sort_by_column(const Size& size);
    // The cells of one chunk column of the sorted cells.
    std::span<const EntityBlockCell> column(std::int64_t column_x, std::int64_t column_z) const;
    // The first column at or after (column_x, column_z), x then z, with a
    // cell of the sorted cells; none past the last.
    std::optional<std::array<std::int64_t, 2>> column_from(std::int64_t column_x, std::int64_t column_z) const;

private:
    // The column's number; none outside the blocks.
    std::optional<std::uint32_t> number_of(std::int64_t column_x, std::int64_t column_z) const;
    std::array<std::int64_t, 2> column_of(const EntityBlockCell& cell) const;
    std::int64_t columns_along_z() const;

    std::vector<EntityBlockCell> cells_;
    KeptBytes* kept_;
    Size size_{};
};

// Why finding the marked cells failed: the data ended early.
inline constexpr const char* kEntityBlockCellsFailure = "Schem BlockData varint 读取失败";

// Adds the cells of `source`'s next `volume` values whose index is marked in
// `marked` (indexed by palette index). False when the data ends early;
// throws std::length_error past the allowance of `out`.
bool find_entity_block_cells(VarintSource& source, std::uint64_t volume, const std::vector<std::uint8_t>& marked,
                             EntityBlockCells& out);

// The same over palette indices already decoded: `values` are the cells
// from `first_cell` on.
void note_entity_block_cells(std::span<const std::uint16_t> values, std::uint64_t first_cell,
                             const std::vector<std::uint8_t>& marked, EntityBlockCells& out);

// `at` is a cell of blocks of `size` counted from their minimum corner.
bool inside_blocks(const BlockPos& at, const Size& size);

// What a column's walk hands over of each entity: its position as read, the
// text of its block when its cell is marked (empty otherwise) and its Java
// bytes (null for a marked cell the file gives no entity).
using ColumnEntityVisit =
    std::function<void(const BlockPos& at, std::string_view block_text, const std::vector<std::uint8_t>* java)>;

// Each Java entity of one chunk column of the blocks with the text of its
// cell's block when that cell is in `cells` (the column's marked cells), then
// every cell in `cells` left without one. Those outside the blocks are left out.
void for_each_column_entity(const BlockEntityCells& java, std::span<const EntityBlockCell> cells,
                            const std::unordered_map<std::uint32_t, std::string>& texts, const Size& size,
                            std::int64_t column_x, std::int64_t column_z, const ColumnEntityVisit& visit);

// Whether an entity at a position as read is wanted.
using PositionTest = std::function<bool(const BlockPos& at)>;

// The block entities of one chunk column of the blocks in Bedrock form,
// positions as read: each Java entity with the text of its cell's block when
// that cell is in `cells` (the column's marked cells), and an entity for
// every cell in `cells` without one. Those without a Bedrock form, those
// outside the blocks and, given `wanted`, those at positions it refuses are
// left out before they are made. Given `account`, each is charged to it as
// it is made, and none is made after one it refuses.
std::vector<BlockEntity> bedrock_column_entities(const BlockEntityCells& java, std::span<const EntityBlockCell> cells,
                                                 const std::unordered_map<std::uint32_t, std::string>& texts,
                                                 const Size& size, std::int64_t column_x, std::int64_t column_z,
                                                 const PositionTest& wanted = nullptr,
                                                 BlockEntityAccount* account = nullptr);

}  // namespace korvel::schem
