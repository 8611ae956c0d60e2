#pragma once
// BCF building files of the community Bedrock building tool: boxes, each
// filled with one palette block, kept as compact records and filled into
// chunk columns on request.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/structure.hpp"
#include "formats/nbt_structures/bcf_column_index.hpp"
#include "formats/common/offset_extent.hpp"

namespace korvel {

class BcfStructure final : public IStructure {
public:
    static constexpr StructureId structure_id = kBcfId;

    explicit BcfStructure(RuntimeRegistry& registry) : registry(registry) {}

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "BCF"; }
    Size size() const override { return extent.size; }
    BlockPos offset() const override { return extent.offset; }
    void set_offset(BlockPos offset) override;
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream open at the file's first byte.
    Result<void> read_stream(std::istream& in);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;

    std::span<const BcfRegion> stored_regions() const { return regions; }

private:
    void reset();
    void parse(std::istream& in);
    Result<ChunkDataMap> materialize_chunks(std::span<const ChunkPos> positions, bool with_second_layer) const;
    Result<void> fill_column(ChunkPos pos, ChunkData& chunk, bool with_second_layer) const;
    const BcfColumnIndex& column_index() const;

    RuntimeRegistry& registry;
    OffsetExtent extent;
    std::vector<BcfRegion> regions;
    std::uint64_t non_air_count = 0;
    // Built on the first chunk request after a read or an offset change.
    mutable std::mutex index_mutex;
    mutable std::optional<BcfColumnIndex> index;
};

}  // namespace korvel
