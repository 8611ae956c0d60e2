/*
 * Collects the id and filled members of every block entity in a structure by either of two roads,
 * so that a test can compare the results. Both roads share one visitor and one member list, so a
 * difference can only come from the visit itself.
 */
#include "support/held_entities.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "support/structure_checks.hpp"

namespace korvel::testkit {
namespace {

constexpr std::array<std::string_view, 6> kMembers{"CustomName", "Items",    "LootTable",
                                                   "Patterns",   "PotionId", "CustomColor"};

}  // namespace

HeldEntitiesSeen held_entities_seen(const IStructure& structure, HeldEntityRoad road) {
    HeldEntitiesSeen seen;
    const HeldBlockEntityVisitor note = [&](const HeldBlockEntity& entity) {
        // A multiset keeps duplicates: two entities with the same id and members count as two.
        seen.emplace(std::string(entity.bedrock_id()), entity.filled_members(kMembers));
    };
    for (const ChunkPos& column : all_columns(structure)) {
        const std::span<const ChunkPos> one(&column, 1);
        // The qualified call in the other branch skips the structure's override and runs the base
        // class's visit.
        const Result<void> visited = road == HeldEntityRoad::OwnVisit
                                         ? structure.visit_block_entities(one, note)
                                         : structure.IStructure::visit_block_entities(one, note);
        // A failed column is reported and the rest are still visited.
        EXPECT_TRUE(visited.ok) << visited.error;
    }
    return seen;
}

std::multiset<std::string> ids_of(const HeldEntitiesSeen& seen) {
    std::multiset<std::string> ids;
    for (const auto& [id, filled] : seen) ids.insert(id);
    return ids;
}

}  // namespace korvel::testkit
