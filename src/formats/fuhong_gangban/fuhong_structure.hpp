#pragma once
// FuHong building files, versions 1 to 5 (catalogue ids 27 to 31). Each file
// is parsed twice by a streaming parser that keeps only the element at hand:
// the first pass checks the document and finds the box of all blocks, the
// second resolves and stores every block in a sparse store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/options.hpp"
#include "core/sparse_block_store.hpp"
#include "core/structure.hpp"
#include "formats/fuhong_gangban/fuhong_block_text.hpp"

namespace korvel {

class RuntimeRegistry;

class FuHongStructure final : public IStructure {
public:
    FuHongStructure(RuntimeRegistry& registry, StructureId id);

    // One element of the document (a block, entry or tuple) may take twice this
    // while it is parsed; the blocks stored stay within it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }

    StructureId id() const override { return id_; }
    std::string_view name() const override;
    Size size() const override { return store_.size; }
    BlockPos offset() const override { return store_.offset(); }
    void set_offset(BlockPos offset) override { (void)store_.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;
    // Reads a document held in memory (the bytes a file of this version would hold).
    Result<void> read_bytes(std::string_view document);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }
    std::optional<std::vector<ChunkPos>> occupied_columns(std::uint64_t limit) const override {
        return store_.occupied_columns(limit);
    }
    Result<std::size_t> count_non_air_blocks() const override;

private:
    Result<void> read_document(const std::filesystem::path& path, std::optional<std::string_view> memory);

    RuntimeRegistry& registry_;
    StructureId id_;
    SparseBlockStore store_;
    FuHongBlockTextCache block_text_cache_;
    std::uint64_t non_air_count_ = 0;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

// The catalogue name of a FuHong id ("FuHongV1" to "FuHongV5"), "FuHong" for any other.
std::string_view fuhong_format_name(StructureId id);

}  // namespace korvel
