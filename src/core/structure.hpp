#pragma once
// The interface of every format's structure object. A simple format implements
// identity, size, read, get_chunks and its block count; the rest have defaults
// built from those.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/block_entity_account.hpp"
#include "core/column_range.hpp"
#include "core/held_block_entity.hpp"
#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/value_types.hpp"
#include "core/world_target.hpp"

namespace korvel {

using ChunkVisitor = std::function<Result<void>(ChunkPos, const ChunkData&)>;
using ChunkNbtVisitor = std::function<Result<void>(ChunkPos, std::span<const BlockEntity>)>;
using ChunkPaletteVisitor = std::function<Result<void>(ChunkPos, std::span<const SubChunkPaletteData>)>;
// Whether a caller wants the block entity of a cell, named as
// get_block_entities places an entity: its chunk and, in it, x and z within
// the chunk and y as the entity's own.
using EntityCellTest = std::function<bool(ChunkPos chunk, const BlockPos& local)>;

// The cells a file names:
//  - placed_blocks: those it places a block in (a file of commands or of
//    placed blocks);
//  - whole_box: every cell of its box (a dense file of one box);
//  - parts: every cell of its parts (a Litematic's regions, an AxiomBP's
//    stored sections), which visit_placed_chunks tells apart; the cells
//    between the parts belong to none.
enum class NamedCells { placed_blocks, whole_box, parts };

class IStructure {
public:
    virtual ~IStructure() = default;

    virtual StructureId id() const = 0;
    virtual std::string_view name() const = 0;
    virtual Size size() const = 0;
    virtual BlockPos offset() const = 0;
    virtual void set_offset(BlockPos offset) = 0;
    virtual Result<void> read(const std::filesystem::path& path) = 0;

    // Both block layers filled.
    virtual Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const = 0;
    // Layer 1 need not be filled.
    virtual Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const;
    virtual Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const;
    // The columns as a placement over a world's blocks writes them: those of
    // visit_chunks, but a cell the structure leaves as the world has it (a
    // structure void, a cell of no part) holds kKeptCellId in layer 0, in a
    // column marked so, and every subchunk holding one is delivered; a
    // structure of parts delivers every subchunk a part reaches. By default
    // visit_chunks.
    virtual Result<void> visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const;
    virtual Result<void> visit_chunk_nbt(std::span<const ChunkPos> positions, const ChunkNbtVisitor& visitor) const;
    // Called after each batch so a format may drop per-batch caches.
    virtual void release_caches() const;
    virtual Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                              const ChunkPaletteVisitor& visitor) const;
    // Chunks per batch the format prefers; 0 for no preference.
    virtual std::size_t preferred_chunk_batch() const;
    // The columns of the chunk grid that may hold blocks, ascending by z then
    // x, when the format knows them and they number at most `limit`; nothing
    // otherwise, and a caller walks the whole grid.
    virtual std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const;
    // The columns occupied_columns names, as rectangles of columns whose
    // union they are, for a format that keeps its blocks in boxes: a caller
    // walks the union without listing it, however many columns it holds.
    // Nothing by default.
    virtual std::optional<std::vector<ColumnRange>> occupied_column_boxes() const;
    virtual Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const;
    // get_block_entities answers with copies of entities the structure holds
    // already, so an answer for any columns takes no more than that; false
    // where it makes them for the asked cells (a chest for a chest block),
    // which a caller asks for a few columns at a time.
    virtual bool holds_its_block_entities() const;
    // Those of get_block_entities at the cells `wanted` takes, so a caller
    // after a few kinds of block holds none of the others, and a structure
    // that makes its entities makes none of them; by default
    // get_block_entities' answer with the others dropped.
    virtual Result<BlockEntityMap> get_block_entities_at(std::span<const ChunkPos> positions,
                                                         const EntityCellTest& wanted) const;
    // get_block_entities, or get_block_entities_at given `wanted`, each
    // entity charged to `account` as it is put in the answer: a structure
    // that makes its entities stops at the one that passes the account's
    // room, before the rest of its column is made, and fails. By default the
    // whole answer is charged once it is given.
    virtual Result<BlockEntityMap> get_block_entities_charged(std::span<const ChunkPos> positions,
                                                              const EntityCellTest& wanted,
                                                              BlockEntityAccount& account) const;
    // Each block entity of the asked chunks that get_block_entities gives, as
    // a count needs it; by default looked at in the bytes that call gives.
    virtual Result<void> visit_block_entities(std::span<const ChunkPos> positions,
                                              const HeldBlockEntityVisitor& visitor) const;
    virtual Result<std::size_t> count_non_air_blocks() const = 0;
    // Blocks of the source that the reader found no block for and reads as
    // air, among those count_non_air_blocks counts; what a conversion or
    // placement leaves out counts them with what its target cannot hold.
    // None by default: most readers place an unknown block instead.
    virtual std::uint64_t count_blocks_read_as_air() const;
    // Which cells the file names, so that a placement writes them over the
    // world's blocks, air where the structure has no block.
    virtual NamedCells named_cells() const;
    // For a structure of parts: the columns its parts reach, as
    // occupied_columns lists them. By default occupied_columns.
    virtual std::optional<std::vector<ChunkPos>> part_columns(std::uint64_t limit) const;
    // For a structure of parts: the rectangles whose union is the columns
    // its parts reach. By default occupied_column_boxes.
    virtual std::optional<std::vector<ColumnRange>> part_column_boxes() const;
    // Some cell holds no block of the structure (an MCStructure's structure
    // void): the game's load keeps the world's block there. None by default.
    virtual bool holds_no_block_cells() const;
    // What the columns of get_chunks, get_chunks_primary_layer and
    // visit_chunks hold at such a cell from now on: air (the default), a
    // block standing for it, or kKeptCellId for a target that says "no
    // block" itself. visit_placed_chunks holds kKeptCellId there whatever is
    // set. Ignored by a structure without such cells.
    virtual void set_no_block_stand_in(std::uint32_t runtime_id);
    virtual Result<void> write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const;
    // Export from a world into the format; no format offers it, and each
    // refuses in its own words.
    virtual Result<void> read_from_world(WorldSource& world, BlockBox selection, ConversionCallbacks callbacks);
    // What a writer reads from for a look aside its own walk (a chest's
    // partner in a column it has not reached): the structure itself, or the
    // one a wrapper that counts the walk's chunks as progress wraps, so that
    // such a look is not counted as a chunk done.
    virtual const IStructure& uncounted_reads() const { return *this; }
};

}  // namespace korvel
