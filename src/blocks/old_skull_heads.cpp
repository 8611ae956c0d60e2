/*
 * Replaces the block id of an old skull's cell with that of the head its block entity names. The
 * block text is tested first, so entity bytes of other blocks are never parsed. Bytes are then
 * decoded and handed to the overload for a compound, which checks the entity and the resolved
 * block, changes the name in a copy of the state and looks that state up. A check that fails gives
 * an empty result, which the callers here turn into the id already resolved.
 */
#include "blocks/old_skull_heads.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "blocks/state_text.hpp"
#include "core/text_trim.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/nbt_members.hpp"
#include "world_storage/skull_kinds.hpp"

namespace korvel {
namespace {

// Compared with normalized names, so it must stay lower case and keep its namespace.
constexpr std::string_view kOldSkullName = "minecraft:skull";
constexpr std::string_view kSkullEntityId = "Skull";
constexpr std::string_view kSkullTypeKey = "SkullType";
// What the upgrade schemas make of every old skull.
constexpr const SkullKind& kSkeletonSkull = kSkullKinds.front();
// A head's only state: down, up (standing), then the four walls.
constexpr std::string_view kFacingState = "facing_direction";
// Facings 0 to 5 are tried.
constexpr std::int32_t kFacingCount = 6;

std::string bedrock_name_of(const SkullKind& kind) { return std::string(kMinecraftNamespace).append(kind.floor); }

}  // namespace

bool names_old_skull(std::string_view text) {
    // Cuts the states off before normalizing: "Skull [facing_direction=1]" becomes "Skull " and,
    // trimmed, "minecraft:skull". Without a bracket the search gives npos and the whole text is
    // taken.
    return normalize_block_name_lower(trim_whitespace(text.substr(0, text.find_first_of("[{")))) == kOldSkullName;
}

std::vector<std::uint32_t> skeleton_skull_ids(const RuntimeRegistry& registry) {
    const std::string name = bedrock_name_of(kSkeletonSkull);
    std::vector<std::uint32_t> ids;
    for (std::int32_t facing = 0; facing < kFacingCount; ++facing) {
        const BlockStateProperty state{std::string(kFacingState), BlockStatePropertyType::int_value,
                                       std::to_string(facing)};
        // A facing the registry does not know is left out, so the list can be shorter than six or
        // empty.
        if (const auto id = registry.find_runtime_id_by_name(name, std::span(&state, 1))) ids.push_back(*id);
    }
    // Identifiers need not rise with the facing, so the promised ascending order has to be made
    // here.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::uint32_t> head_of_old_skull(const RuntimeRegistry& registry, std::uint32_t skull_id,
                                               const nbt::tag_compound& entity) {
    const std::string* id = string_member(entity, "id");
    if (id == nullptr || *id != kSkullEntityId) return std::nullopt;
    const std::optional<std::int64_t> type = integer_member(entity, kSkullTypeKey);
    const SkullKind* kind = type ? skull_kind_of_type(*type) : nullptr;
    // A skeleton needs no change, since the resolved block already is that skull.
    if (kind == nullptr || kind->skull_type == kSkeletonSkull.skull_type) return std::nullopt;
    std::optional<BlockState> skull = registry.find_block_state(skull_id);
    // Guards the renaming below: without it, any block whose cell has a Skull entity would be
    // turned into a head if such a state exists.
    if (!skull || skull->name != bedrock_name_of(kSkeletonSkull)) return std::nullopt;
    // Every head has the skeleton skull's states: only the name changes.
    skull->name = bedrock_name_of(*kind);
    // Still empty when the registry has no head of that name with these states.
    return registry.find_runtime_id(std::move(*skull));
}

std::uint32_t block_with_its_entity(const RuntimeRegistry& registry, std::string_view text, std::uint32_t resolved,
                                    const nbt::tag_compound& entity) {
    if (!names_old_skull(text)) return resolved;
    return head_of_old_skull(registry, resolved, entity).value_or(resolved);
}

std::uint32_t block_with_its_entity(const RuntimeRegistry& registry, std::string_view text, std::uint32_t resolved,
                                    std::span<const std::uint8_t> entity, std::uint64_t max_tree_bytes) {
    // Tested before the bytes are touched, which spares decoding for the other blocks.
    if (!names_old_skull(text)) return resolved;
    return head_of_old_skull(registry, resolved, entity, max_tree_bytes).value_or(resolved);
}

std::optional<std::uint32_t> head_of_old_skull(const RuntimeRegistry& registry, std::uint32_t skull_id,
                                               std::span<const std::uint8_t> entity, std::uint64_t max_tree_bytes) {
    std::unique_ptr<nbt::tag_compound> compound;
    try {
        compound = le_bytes_to_compound(entity, max_tree_bytes);
    } catch (const std::exception&) {
        return std::nullopt;  // what the reader keeps of such bytes is its own affair
    }
    return head_of_old_skull(registry, skull_id, *compound);
}

}  // namespace korvel
