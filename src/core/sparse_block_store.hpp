#pragma once
// Block store of the readers whose files list blocks one by one in no useful
// order. Blocks live in 16-block sections ordered by position, so a chunk
// column is materialised from the sections it covers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "platform/result.hpp"
#include "core/block_sections.hpp"
#include "core/kept_bytes.hpp"
#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"

namespace korvel {

class ChunkPlacer;

// Orders positions by x, then y, then z.
struct BlockPosLess {
    bool operator()(const BlockPos& a, const BlockPos& b) const noexcept {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    }
};

class SparseBlockStore {
public:
    using BlockMap = std::map<BlockPos, std::uint32_t, BlockPosLess>;
    using BlockEntityBytesMap = std::map<BlockPos, std::vector<std::uint8_t>, BlockPosLess>;

    // Readers pass their registry's air identifier; those whose blocks may
    // be marked as waterlogged pass its still water too.
    explicit SparseBlockStore(std::uint32_t air_runtime_id) : cells_{air_runtime_id, air_runtime_id} {}
    explicit SparseBlockStore(CellBlocks cells) : cells_(cells) {}

    // Readers set the extent they established (both equal at that point), and
    // the GangBan V3 reader sets keep_out_of_range before it sets blocks.
    Size base_size;
    Size size;
    bool keep_out_of_range = false;

    void clear();
    // The bytes the store may keep, its sections and block entities counted
    // as they grow: past it set_block, set_second_layer_block and
    // set_block_entity throw std::length_error. No bound until a reader sets one.
    void set_memory_budget(std::uint64_t bytes) { kept_.set_limit(bytes); }
    // A block marked as waterlogged counts as its block; its water is placed
    // with both layers.
    void set_block(BlockPos pos, std::uint32_t runtime_id);
    // The second-layer block of a cell inside the base extent (water under a
    // waterlogged block); air erases it, and so does a later set_block there.
    void set_second_layer_block(BlockPos pos, std::uint32_t runtime_id);
    // An empty vector erases the position's block entity.
    void set_block_entity(BlockPos pos, std::vector<std::uint8_t> nbt);

    BlockPos offset() const { return offset_; }
    // Stores the offset; each axis of `size` becomes base + |offset|. A sum
    // beyond INT32_MAX is capped there and reported as a failure.
    Result<void> set_offset(BlockPos offset);

    Result<ChunkDataMap> materialize(std::span<const ChunkPos> positions, bool fill_second_layer) const;
    Result<BlockEntityMap> chunk_block_entities(std::span<const ChunkPos> positions) const;
    // The columns of the chunk grid of `size` holding a stored block or block
    // entity, offset applied, ascending by z then x; nothing past `limit`.
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const;

    std::uint64_t non_air_count() const { return non_air_count_; }
    std::uint64_t second_layer_count() const { return second_layer_.size(); }
    std::uint32_t air_runtime_id() const { return cells_.air; }
    std::uint64_t kept_bytes() const { return kept_.held(); }
    // Every stored block (out-of-range ones too) as (position, identifier).
    template <typename Visit>
    void for_each_block(Visit&& visit) const {
        blocks_.for_each([&](const BlockPos& pos, std::uint32_t id) {
            visit(pos, id);
            return true;
        });
    }
    const BlockEntityBytesMap& block_entities() const { return block_entities_; }

private:
    bool in_range(const BlockPos& pos) const;
    // Places the stored blocks of `blocks` that fall in the chunk's columns
    // into the layer; false when one lands outside the chunk.
    bool place_in_range(const BlockSections& blocks, ChunkPos pos, ChunkPlacer& placer, std::size_t layer) const;
    // Counts what the sections grew or shrank by since `before` bytes.
    void count_sections(std::uint64_t before);
    std::uint64_t section_bytes() const { return blocks_.bytes() + second_layer_.bytes(); }

    CellBlocks cells_;
    BlockPos offset_;
    BlockSections blocks_;
    BlockMap out_of_range_blocks_;
    BlockSections second_layer_;
    BlockEntityBytesMap block_entities_;
    std::uint64_t non_air_count_ = 0;
    KeptBytes kept_{"stored blocks"};
};

}  // namespace korvel
