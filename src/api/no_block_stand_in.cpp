#include "api/no_block_stand_in.hpp"

#include "core/format_ids.hpp"

namespace korvel {
namespace {

constexpr const char* kStructureVoid = "minecraft:structure_void";

// Java's structure void, which the Java writers name as such and the
// Schematic writer as its id 217; air where the tables lack it.
std::uint32_t structure_void(const RuntimeRegistry& registry) {
    return registry.find_runtime_id_by_name(kStructureVoid, {}).value_or(registry.air_runtime_id);
}

}  // namespace

std::uint32_t no_block_stand_in(StructureId target, const ConversionOptions& options,
                                const RuntimeRegistry& registry) {
    switch (target) {
        case kMcStructureId: return kKeptCellId;
        case kMcFunctionId: return options.mcf_clear_area ? kKeptCellId : registry.air_runtime_id;
        case kSchematicId:
        case kSchemV1Id:
        case kSchemV2Id:
        case kLitematicId:
        case kAxiomBpId: return structure_void(registry);
        default: return registry.air_runtime_id;
    }
}

NoBlockStandInScope::NoBlockStandInScope(IStructure& source, StructureId target, const ConversionOptions& options,
                                         const RuntimeRegistry& registry)
    : source_(source), air_(registry.air_runtime_id) {
    source_.set_no_block_stand_in(no_block_stand_in(target, options, registry));
}

NoBlockStandInScope::~NoBlockStandInScope() { source_.set_no_block_stand_in(air_); }

}  // namespace korvel
