/*
 * Finds chests that stand side by side as one double chest and gives each half block entity bytes
 * naming its other half. Every (block, data) pair is first resolved once into a table, and a scan
 * of the cells uses it to list the paired halves in ascending order. Two passes then change the
 * entities: the first grows those already present, the second appends new ones for halves still
 * without. The grid and the list point into the table, so it has to outlive both, and one budget
 * is drawn on throughout.
 */
#include "formats/schem/schematic_chest_pairs.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "blocks/state_text.hpp"
#include "formats/schem/legacy_entity_budget.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/java_facings.hpp"

namespace korvel {
namespace {

constexpr const char* kPairsOverBudget = "Schematic 箱子方块实体超过内存限制";

// A (block, data) pair that places a chest: its Bedrock block (equal for the
// same kind and facing), the Java name and facing, and the step to its left
// partner, a quarter turn clockwise of its facing.
struct LegacyChest {
    std::uint32_t runtime_id = 0;
    std::string java_name;
    const JavaFacing* facing = nullptr;
    // For a chest facing north this is east, dx = 1 and dz = 0; negated, the step leads to the
    // right partner.
    const JavaFacing* left_side = nullptr;
};

struct PairedChest {
    std::uint64_t cell = 0;
    const LegacyChest* chest = nullptr;
    bool left = false;
};

std::optional<LegacyChest> legacy_chest(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const std::optional<BlockState> state = registry.find_java_block_state(runtime_id);
    if (!state) return std::nullopt;
    const std::string name = normalize_block_name(state->name);
    if (name != "minecraft:chest" && name != "minecraft:trapped_chest") return std::nullopt;
    for (const BlockStateProperty& property : state->states) {
        const JavaFacing* facing = property.name == "facing" ? java_facing_named(property.value) : nullptr;
        const JavaFacing* side = facing != nullptr ? clockwise_of(*facing) : nullptr;
        if (side != nullptr) return LegacyChest{runtime_id, name, facing, side};
    }
    return std::nullopt;
}

// The chest of every (block, data) pair that places one.
std::vector<std::optional<LegacyChest>> chests_by_pair(const LegacyCells& cells, const RuntimeRegistry& registry) {
    // Sized once and never grown, so pointers to its entries stay valid for the list of pairs.
    std::vector<std::optional<LegacyChest>> chests(kLegacyPairCount);
    for (std::size_t pair = 0; pair < kLegacyPairCount; ++pair) {
        if (const std::optional<std::uint32_t> id = cells.runtime_id_of_pair(pair)) chests[pair] = legacy_chest(registry, *id);
    }
    return chests;
}

class ChestGrid {
public:
    ChestGrid(const LegacyCells& cells, const std::vector<std::optional<LegacyChest>>& chests)
        : cells_(cells), chests_(chests) {}

    const LegacyChest* chest_at(std::uint64_t cell) const {
        const std::optional<LegacyChest>& chest = chests_[cells_.pair_at(cell)];
        return chest ? &*chest : nullptr;
    }

    // The chests of the same kind and facing beside the cell's, left and right of its facing.
    std::vector<std::uint64_t> like_chests_beside(std::uint64_t cell, const LegacyChest& chest) const {
        std::vector<std::uint64_t> found;
        for (const std::int32_t sign : {1, -1}) {
            const std::optional<std::uint64_t> beside = cell_beside(cell, sign * chest.left_side->dx, sign * chest.left_side->dz);
            const LegacyChest* other = beside ? chest_at(*beside) : nullptr;
            // Comparing Bedrock ids settles kind and facing in one test, and lets two (block,
            // data) pairs that resolve to the same block match.
            if (other != nullptr && other->runtime_id == chest.runtime_id) found.push_back(*beside);
        }
        return found;
    }

    std::int32_t x_of(std::uint64_t cell) const { return cells_.x_of(cell); }
    std::int32_t z_of(std::uint64_t cell) const { return cells_.z_of(cell); }
    std::uint64_t cell_of(const BlockPos& at) const { return cells_.cell_of(at); }

private:
    std::optional<std::uint64_t> cell_beside(std::uint64_t cell, std::int32_t dx, std::int32_t dz) const {
        // Widened to 64 bits so the sum cannot overflow, and checked before an index is formed: a
        // chest at x = 0 has no neighbour at x = -1.
        const std::int64_t x = std::int64_t{x_of(cell)} + dx, z = std::int64_t{z_of(cell)} + dz;
        if (x < 0 || x >= cells_.size.x || z < 0 || z >= cells_.size.z) return std::nullopt;
        return cell_of(BlockPos{static_cast<std::int32_t>(x), cells_.y_of(cell), static_cast<std::int32_t>(z)});
    }

    const LegacyCells& cells_;
    const std::vector<std::optional<LegacyChest>>& chests_;
};

// The chests that pair, ascending by cell; the list's storage comes off `budget`.
std::vector<PairedChest> paired_chests(const ChestGrid& grid, std::uint64_t volume, std::uint64_t& budget) {
    std::vector<PairedChest> paired;
    for (std::uint64_t cell = 0; cell < volume; ++cell) {
        const LegacyChest* chest = grid.chest_at(cell);
        if (chest == nullptr) continue;
        const std::vector<std::uint64_t> beside = grid.like_chests_beside(cell, *chest);
        // Both halves need exactly one like neighbour, which makes the choice mutual. Of three
        // north-facing chests at x = 0, 1 and 2, the outer two see one neighbour each but the
        // middle one sees two, so all three stay single. The neighbour has the same id and so the
        // same left step, which is why this chest serves for its lookup too.
        if (beside.size() != 1 || grid.like_chests_beside(beside.front(), *chest).size() != 1) continue;
        // With a north-facing pair at x = 4 and 5, the step from 4 is 5 - 4 = 1 and equals dx, so
        // 4 is the left half; from 5 it is -1, so 5 is the right.
        const bool left = grid.x_of(beside.front()) - grid.x_of(cell) == chest->left_side->dx &&
                          grid.z_of(beside.front()) - grid.z_of(cell) == chest->left_side->dz;
        make_room_for_one(paired, budget, kPairsOverBudget);
        paired.push_back(PairedChest{cell, chest, left});
    }
    return paired;
}

std::string java_text_of(const PairedChest& paired) {
    return paired.chest->java_name + "[facing=" + std::string(paired.chest->facing->java) +
           ",type=" + (paired.left ? "left" : "right") + "]";
}

// Replaces the bytes with those the chest's half adds: their heap block
// comes off `budget` while the old one is still held, the old one given back.
void give_pair(const PairedChest& paired, std::vector<std::uint8_t>& bytes, std::uint64_t& budget) {
    std::optional<std::vector<std::uint8_t>> grown = bedrock_entity_bytes_of_java_block(java_text_of(paired), &bytes);
    // Without a result, bytes and budget stay untouched; the pass that adds entities recognises
    // this by its bytes still being empty.
    if (!grown) return;
    take_off_budget(byte_storage_bytes(*grown), budget, kPairsOverBudget);
    budget += byte_storage_bytes(bytes);
    bytes = std::move(*grown);
}

}  // namespace

void pair_legacy_chests(const LegacyCells& cells, const RuntimeRegistry& registry, std::vector<BlockEntity>& entities,
                        std::uint64_t& budget) {
    const std::vector<std::optional<LegacyChest>> chests = chests_by_pair(cells, registry);
    const ChestGrid grid(cells, chests);
    const std::vector<PairedChest> paired = paired_chests(grid, cells.blocks.size(), budget);
    if (paired.empty()) return;
    std::vector<bool> has_entity(paired.size(), false);
    // The binary search relies on the ascending cell order in which the scan filled the list.
    const auto paired_at = [&](std::uint64_t cell) {
        return std::lower_bound(paired.begin(), paired.end(), cell,
                                [](const PairedChest& chest, std::uint64_t wanted) { return chest.cell < wanted; });
    };
    for (BlockEntity& entity : entities) {
        const auto found = paired_at(grid.cell_of(entity.position));
        if (found == paired.end() || found->cell != grid.cell_of(entity.position)) continue;
        give_pair(*found, entity.nbt, budget);
        // Set even when give_pair changed nothing, so the second pass never adds another entity to
        // a cell that has one.
        has_entity[static_cast<std::size_t>(found - paired.begin())] = true;
    }
    for (std::size_t i = 0; i < paired.size(); ++i) {
        if (has_entity[i]) continue;
        std::vector<std::uint8_t> bytes;
        give_pair(paired[i], bytes, budget);
        if (bytes.empty()) continue;
        // The bytes were charged in give_pair; this charges the slot, before push_back, so the
        // list never reallocates uncounted.
        make_room_for_one(entities, budget, kPairsOverBudget);
        const std::uint64_t cell = paired[i].cell;
        entities.push_back(BlockEntity{cells.position_of(cell), std::move(bytes)});
    }
}

}  // namespace korvel
