#pragma once
// Blueprints of the Java-edition building mod (.bp): 16x16x16 regions of
// palette-packed Java-edition block states, read into the sparse block store.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/sparse_store_structure.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

class AxiomBpReader final : public SparseStoreStructure {
public:
    static constexpr StructureId structure_id = kAxiomBpId;

    explicit AxiomBpReader(RuntimeRegistry& registry)
        : SparseStoreStructure(registry.air_runtime_id), registry(registry) {}

    StructureId id() const override { return structure_id; }
    std::string_view name() const override { return "AxiomBP"; }
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a stream open at the file's first byte.
    Result<void> read_stream(std::istream& in);
    Result<void> read_from_world(WorldSource& world, BlockBox selection, ConversionCallbacks callbacks) override;

private:
    void reset();
    void place_regions(const nbt::tag_compound& root);

    RuntimeRegistry& registry;
};

}  // namespace korvel
