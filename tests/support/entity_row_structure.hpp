#pragma once
// A row of cells along x (one block high and deep), each with a first-layer
// block, a second-layer block and, where given, a Bedrock-form block entity:
// for the tests of the Java writers' choice of the state an entity or water
// decides.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/structure.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel::testkit {

struct EntityRowCell {
    std::uint32_t block = 0;
    std::uint32_t second_layer = 0;  // air where nothing stands in the cell
    std::optional<nbt::tag_compound> entity;  // Bedrock form; the place is added
};

class EntityRowStructure final : public IStructure {
public:
    EntityRowStructure(std::vector<EntityRowCell> cells, std::uint32_t air);
    StructureId id() const override { return 0; }
    std::string_view name() const override { return "EntityRow"; }
    Size size() const override { return Size{static_cast<std::int32_t>(cells_.size()), 1, 1}; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }

private:
    std::vector<EntityRowCell> cells_;
    std::uint32_t air_;
};

}  // namespace korvel::testkit
