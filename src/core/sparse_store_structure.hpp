#pragma once
// The structure operations that every grid reader answers from its sparse
// block store: size, offset, chunk columns, block entities and the non-air
// count its read established.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/sparse_block_store.hpp"
#include "core/structure.hpp"

namespace korvel {

class SparseStoreStructure : public IStructure {
public:
    explicit SparseStoreStructure(std::uint32_t air_runtime_id) : store_(air_runtime_id) {}
    // For readers whose blocks may be marked as waterlogged.
    explicit SparseStoreStructure(CellBlocks cells) : store_(cells) {}

    Size size() const override { return store_.size; }
    BlockPos offset() const override { return store_.offset(); }
    // The store caps the size at the int32 range; nothing else can fail.
    void set_offset(BlockPos offset) override { (void)store_.set_offset(offset); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        return store_.materialize(positions, true);
    }
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override {
        return store_.materialize(positions, false);
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        return store_.chunk_block_entities(positions);
    }
    bool holds_its_block_entities() const override { return true; }
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override {
        return store_.occupied_columns(limit);
    }
    Result<std::size_t> count_non_air_blocks() const override {
        return make_value(static_cast<std::size_t>(non_air_count_));
    }

protected:
    SparseBlockStore store_;
    std::uint64_t non_air_count_ = 0;
};

}  // namespace korvel
