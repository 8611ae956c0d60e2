#pragma once
// The places of a structure whose block entity decides their Java-edition
// state (a bed's or banner's colour, a flower pot's plant, a chest's half, a
// note block's pitch, a shulker box's facing, a piston's extension), for the
// writers of Java-edition formats: their palettes go by runtime id, these go
// by place.
#include <cstdint>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "core/value_types.hpp"

namespace korvel {

struct JavaEntityOverride {
    std::int32_t x = 0, y = 0, z = 0;  // structure position
    BlockState state;
};

// Each block entity of `entities` inside `structure`, in Bedrock form (a
// Java-edition one translated first), that names something its block's Java
// state lacks; entities that cannot be read decide nothing. `chunks` holds the
// blocks of the entities' columns (a chest's partner in a column it lacks is
// read from the structure). One place each, the last entity at a place
// deciding, in y, then z, then x order: the walk order of the writers that
// stream their blocks.
std::vector<JavaEntityOverride> java_entity_overrides(const BlockEntityMap& entities, const ChunkDataMap& chunks,
                                                      const IStructure& structure, const RuntimeRegistry& registry);

}  // namespace korvel
