#pragma once
// The places of a structure whose block entity decides their Java-edition
// state (a bed's or banner's colour, a flower pot's plant, a chest's half, a
// note block's pitch, a shulker box's facing, a piston's extension), for the
// writers of Java-edition formats: their palettes go by runtime id, these go
// by place.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/java_entity_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "core/value_types.hpp"
#include "platform/result.hpp"

namespace korvel {

// Eight bytes a place, as millions of places can hold one of a few states.
struct JavaEntityOverride {
    // (y * size.z + z) * size.x + x: in the walk order of the writers that
    // stream their blocks (y, then z, then x) when sorted.
    std::uint32_t cell = 0;
    std::uint32_t state = 0;  // in JavaEntityOverrides::states
};

struct JavaEntityOverrides {
    Size size;
    std::vector<BlockState> states;          // each once
    std::vector<JavaEntityOverride> places;  // in walk order, one each

    const BlockState& state_of(const JavaEntityOverride& place) const { return states[place.state]; }
    BlockPos position_of(const JavaEntityOverride& place) const;
};

// The blocks, by runtime id, whose entities a caller asks for.
class WantedEntityBlocks {
public:
    explicit WantedEntityBlocks(std::span<const std::uint32_t> runtime_ids);
    bool contains(std::uint32_t runtime_id) const { return runtime_id < marks_.size() && marks_[runtime_id]; }

private:
    std::vector<bool> marks_;  // by runtime id
};

// What a call may hold while it decides, its words when that is not enough,
// and those before the structure's error when a column cannot be read.
struct OverrideAllowance {
    std::uint64_t bytes = 0;
    std::string_view refusal;
    std::string_view read_failure;
};

// Each block entity of the columns `positions` of `structure` (of at most
// int32 cells), in Bedrock form (a Java-edition one translated first), that
// names something its block's Java state lacks; entities that cannot be read
// decide nothing, and of a place's entities the last one listed decides.
// The entities are asked for a batch of columns at a time, keeping the
// batches beside it a chest's partner can stand in; `chunks` holds the blocks of the
// columns (a partner's column it lacks is read from the structure). Once the
// places and the columns held take more than the allowance, fails with its refusal.
// With `choice` decided, also the places whose entity names what their
// block's Java state already holds. Given `wanted`, only the places holding
// one of its blocks are asked for, and a column of `chunks` holding none of
// them not at all.
Result<JavaEntityOverrides> java_entity_overrides(std::span<const ChunkPos> positions, const ChunkDataMap& chunks,
                                                  const IStructure& structure, const RuntimeRegistry& registry,
                                                  const OverrideAllowance& allowance,
                                                  EntityStateChoice choice = EntityStateChoice::changed,
                                                  const WantedEntityBlocks* wanted = nullptr);

}  // namespace korvel
