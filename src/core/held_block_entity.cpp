/*
 * Answers id and member questions about a block entity, by default through two virtual calls. For
 * entities held as Bedrock bytes, look() reads id and members in one glance when the id is not
 * known yet. Bytes that cannot be glanced at give an empty id and no filled bits.
 */
#include "core/held_block_entity.hpp"

namespace korvel {
namespace {

std::string_view id_in(std::span<const std::uint8_t> bytes) {
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes);
    return glance ? glance->id : std::string_view{};
}

}  // namespace

BlockEntityLook HeldBlockEntity::look(std::span<const std::string_view> members,
                                      bool (*asks_members)(std::string_view id)) const {
    BlockEntityLook seen{bedrock_id(), 0};
    if (asks_members(seen.id)) seen.filled = filled_members(members);
    return seen;
}

BlockEntityLook BedrockBytesEntity::look(std::span<const std::string_view> members,
                                         bool (*asks_members)(std::string_view id)) const {
    // With the id known or no members to test, the default way needs at most one glance anyway.
    if (id_ || members.empty()) return HeldBlockEntity::look(members, asks_members);
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes_, members);
    if (!glance) return {};
    // The glance tested the members before the id was known, so bits for an id not asked about are
    // dropped.
    return BlockEntityLook{glance->id, asks_members(glance->id) ? glance->filled : 0};
}

std::string_view BedrockBytesEntity::bedrock_id() const { return id_ ? *id_ : id_in(bytes_); }

std::uint32_t BedrockBytesEntity::filled_members(std::span<const std::string_view> members) const {
    if (members.empty()) return 0;
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes_, members);
    return glance ? glance->filled : 0;
}

}  // namespace korvel
