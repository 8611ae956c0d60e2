/*
 * Stands in for a conversion's source so that reads can be counted and timed without the reader or
 * the writer knowing. Chunk and block entity reads are overridden in the source file, where they
 * add to two atomic counters and call on_chunk. The remaining operations go straight to the
 * wrapped structure and leave the counters alone. The totals are meant to be read once the reads
 * have returned, since a read adds its time only at its end.
 */
#pragma once
// Wraps a conversion's source structure: forwards every operation and adds a
// progress tick per chunk delivered plus the time the writer waited for chunks
// and block entities. Fast paths (visits, palettes) stay fast paths.
#include <atomic>
#include <cstdint>

#include "core/structure.hpp"

namespace korvel {

// Methods that are forwarded here have to be forwarded by hand: one left to a default in
// IStructure would answer for the wrapper instead of the source.
class ProgressStructure final : public IStructure {
public:
    // Keeps a reference to `inner`, which must outlive this object; the callbacks are owned.
    ProgressStructure(IStructure& inner, ConversionCallbacks callbacks)
        : inner_(inner), callbacks_(std::move(callbacks)) {}

    StructureId id() const override { return inner_.id(); }
    std::string_view name() const override { return inner_.name(); }
    Size size() const override { return inner_.size(); }
    BlockPos offset() const override { return inner_.offset(); }
    // Changes the wrapped structure itself, so the new offset remains there after this wrapper is
    // gone.
    void set_offset(BlockPos offset) override { inner_.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override { return inner_.read(path); }

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<void> visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override;
    Result<void> visit_chunk_nbt(std::span<const ChunkPos> positions, const ChunkNbtVisitor& visitor) const override;
    // Passed on with the caller's own visitor: chunks delivered this way give no tick and their
    // time is not counted.
    Result<void> visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const override {
        return inner_.visit_placed_chunks(positions, visitor);
    }
    void release_caches() const override { inner_.release_caches(); }
    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions,
                                      const ChunkPaletteVisitor& visitor) const override;
    // The source's own batch size is passed on, so wrapping it does not change how a caller groups
    // its chunk reads.
    std::size_t preferred_chunk_batch() const override { return inner_.preferred_chunk_batch(); }
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override {
        return inner_.occupied_columns(limit);
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    Result<BlockEntityMap> get_block_entities_at(std::span<const ChunkPos> positions,
                                                 const EntityCellTest& wanted) const override;
    Result<BlockEntityMap> get_block_entities_charged(std::span<const ChunkPos> positions,
                                                      const EntityCellTest& wanted,
                                                      BlockEntityAccount& account) const override;
    Result<std::size_t> count_non_air_blocks() const override { return inner_.count_non_air_blocks(); }
    std::uint64_t count_blocks_read_as_air() const override { return inner_.count_blocks_read_as_air(); }
    NamedCells named_cells() const override { return inner_.named_cells(); }
    std::optional<std::vector<ChunkPos>> part_columns(std::uint64_t limit) const override {
        return inner_.part_columns(limit);
    }
    std::optional<std::vector<ColumnRange>> occupied_column_boxes() const override {
        return inner_.occupied_column_boxes();
    }
    std::optional<std::vector<ColumnRange>> part_column_boxes() const override { return inner_.part_column_boxes(); }
    bool holds_no_block_cells() const override { return inner_.holds_no_block_cells(); }
    void set_no_block_stand_in(std::uint32_t runtime_id) override { inner_.set_no_block_stand_in(runtime_id); }
    bool holds_its_block_entities() const override { return inner_.holds_its_block_entities(); }
    // The callbacks in the options are handed on as they are; the ones held by this wrapper play
    // no part in this call.
    Result<void> write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const override {
        return inner_.write_to_world(target, origin, std::move(callbacks));
    }
    // Uses the callbacks given here, not callbacks_, and fills the wrapped structure.
    Result<void> read_from_world(WorldSource& world, BlockBox selection, ConversionCallbacks callbacks) override {
        return inner_.read_from_world(world, selection, std::move(callbacks));
    }
    // Asks the source rather than returning this object, so reads made through the result bypass
    // the ticks and timers here.
    const IStructure& uncounted_reads() const override { return inner_.uncounted_reads(); }

    // Public so that a caller can also account for chunks it settles without reading them; each
    // count is one on_chunk call.
    void tick_unvisited(std::uint64_t count) const;

    // Nanoseconds the source spent producing chunks and block entities,
    // without the time spent inside the writer's visitors.
    std::uint64_t chunk_read_ns() const { return chunk_read_ns_.load(); }
    std::uint64_t entity_read_ns() const { return entity_read_ns_.load(); }

private:
    void tick() const;
    // Defined in the source file, so it can only be instantiated by the methods implemented there.
    template <typename Visitor, typename Visit>
    Result<void> visit_with_ticks(std::size_t requested, const Visitor& visitor, Visit&& visit) const;

    IStructure& inner_;
    ConversionCallbacks callbacks_;
    // Mutable because the const reads add to them, atomic so that reads on several threads may do
    // so at once. Times of overlapping reads add up, so a total can exceed the wall time.
    mutable std::atomic<std::uint64_t> chunk_read_ns_{0};
    mutable std::atomic<std::uint64_t> entity_read_ns_{0};
};

}  // namespace korvel
