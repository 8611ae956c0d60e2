#pragma once
// KBDX files: a count, a table of 20-byte block records (x, y, z, palette
// number, data value) and a JSON text naming the palette numbers and
// carrying block entities. The records are resolved once, merged by
// position (the later record wins), moved to the minimum corner and served
// through a per-chunk index.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/structure.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/kbdx_metadata.hpp"
#include "formats/common/block_record_list.hpp"
#include "platform/default_memory_budget.hpp"

namespace korvel {

class KbdxStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kKbdxId;

    explicit KbdxStructure(RuntimeRegistry& registry) : registry(registry) {}

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "KBDX"; }
    Size size() const override { return blocks.size(); }
    BlockPos offset() const override { return blocks.offset(); }
    void set_offset(BlockPos offset) override { blocks.set_offset(offset); }
    // Bounds the metadata read: its text, its document and the block entities made of it.
    void set_soft_memory_budget(std::uint64_t budget) { soft_memory_budget_ = budget; }
    Result<void> read(const std::filesystem::path& path) override;
    // The same read from a stream at the start of a whole file of file_size
    // bytes (at least 4), as read does after opening and sizing the file.
    Result<void> read_stream(std::istream& file, std::uint64_t file_size);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    bool holds_its_block_entities() const override { return true; }
    Result<std::size_t> count_non_air_blocks() const override { return make_value<std::size_t>(block_count); }

private:
    // The second pass: records from the start of the table to sorted, unique, shifted blocks.
    void read_blocks(std::istream& file, std::uint32_t count, KbdxMetadata& metadata);

    RuntimeRegistry& registry;
    BlockRecordList blocks;
    BdxBlockEntityMap block_entities;  // positions relative to the minimum corner
    std::uint64_t block_count = 0;
    std::uint64_t soft_memory_budget_ = kDefaultSoftMemoryBudget;
};

}  // namespace korvel
