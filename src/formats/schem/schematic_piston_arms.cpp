#include "formats/schem/schematic_piston_arms.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "blocks/state_text.hpp"
#include "formats/schem/schematic_entity_room.hpp"
#include "world_storage/java_block_state_entity.hpp"

namespace korvel {
namespace {

constexpr const char* kArmsOverBudget = "Schematic 活塞方块实体超过内存限制";
// A piston's data value: its facing in the low three bits, this bit set while extended.
constexpr std::uint8_t kExtendedBit = 8;
// No arm for the pair: it places no piston.
constexpr std::uint8_t kNoArm = 0xff;

// The arm of each (block, data) pair that places a piston, as an index into
// a short list of the arms' bytes (one per kind, in or out).
struct LegacyArms {
    std::vector<std::uint8_t> of_pair = std::vector<std::uint8_t>(kLegacyPairCount, kNoArm);
    std::vector<std::vector<std::uint8_t>> bytes;
};

std::optional<std::string> piston_name(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    std::string name = normalize_block_name(state->name);
    if (name != "minecraft:piston" && name != "minecraft:sticky_piston") return std::nullopt;
    return name;
}

std::uint8_t arm_index(LegacyArms& arms, const std::string& java_block) {
    std::optional<std::vector<std::uint8_t>> bytes = bedrock_entity_bytes_of_java_block(java_block, nullptr);
    if (!bytes) return kNoArm;
    const auto known = std::find(arms.bytes.begin(), arms.bytes.end(), *bytes);
    if (known != arms.bytes.end()) return static_cast<std::uint8_t>(known - arms.bytes.begin());
    arms.bytes.push_back(std::move(*bytes));
    return static_cast<std::uint8_t>(arms.bytes.size() - 1);
}

LegacyArms arms_by_pair(const LegacyCells& cells, const RuntimeRegistry& registry) {
    LegacyArms arms;
    for (std::size_t pair = 0; pair < kLegacyPairCount; ++pair) {
        const std::optional<std::uint32_t> id = cells.runtime_id_of_pair(pair);
        const std::optional<std::string> name = id ? piston_name(registry, *id) : std::nullopt;
        if (!name) continue;
        const bool extended = (pair & kExtendedBit) != 0;
        arms.of_pair[pair] = arm_index(arms, *name + (extended ? "[extended=true]" : "[extended=false]"));
    }
    return arms;
}

// The cells holding a piston, ascending; the list's storage comes off `budget`.
std::vector<std::uint64_t> piston_cells(const LegacyCells& cells, const LegacyArms& arms, std::uint64_t& budget) {
    std::vector<std::uint64_t> found;
    for (std::uint64_t cell = 0; cell < cells.blocks.size(); ++cell) {
        if (arms.of_pair[cells.pair_at(cell)] == kNoArm) continue;
        make_room_for_one(found, budget, kArmsOverBudget);
        found.push_back(cell);
    }
    return found;
}

// Whether each piston cell, in the same order, has an entity already.
std::vector<bool> cells_with_entity(const LegacyCells& cells, const std::vector<std::uint64_t>& pistons,
                                    const std::vector<BlockEntity>& entities) {
    std::vector<bool> has_entity(pistons.size(), false);
    for (const BlockEntity& entity : entities) {
        const std::uint64_t cell = cells.cell_of(entity.position);
        const auto found = std::lower_bound(pistons.begin(), pistons.end(), cell);
        if (found != pistons.end() && *found == cell) has_entity[static_cast<std::size_t>(found - pistons.begin())] = true;
    }
    return has_entity;
}

}  // namespace

void give_legacy_piston_arms(const LegacyCells& cells, const RuntimeRegistry& registry,
                             std::vector<BlockEntity>& entities, std::uint64_t& budget) {
    const LegacyArms arms = arms_by_pair(cells, registry);
    if (arms.bytes.empty()) return;
    const std::vector<std::uint64_t> pistons = piston_cells(cells, arms, budget);
    const std::vector<bool> has_entity = cells_with_entity(cells, pistons, entities);
    for (std::size_t i = 0; i < pistons.size(); ++i) {
        if (has_entity[i]) continue;
        std::vector<std::uint8_t> bytes = arms.bytes[arms.of_pair[cells.pair_at(pistons[i])]];
        take_off_budget(byte_storage_bytes(bytes), budget, kArmsOverBudget);
        make_room_for_one(entities, budget, kArmsOverBudget);
        entities.push_back(BlockEntity{cells.position_of(pistons[i]), std::move(bytes)});
    }
}

}  // namespace korvel
