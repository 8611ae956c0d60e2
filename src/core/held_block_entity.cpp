#include "core/held_block_entity.hpp"

namespace korvel {
namespace {

std::string_view id_in(std::span<const std::uint8_t> bytes) {
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes);
    return glance ? glance->id : std::string_view{};
}

}  // namespace

std::string_view BedrockBytesEntity::bedrock_id() const { return id_ ? *id_ : id_in(bytes_); }

std::uint32_t BedrockBytesEntity::filled_members(std::span<const std::string_view> members) const {
    if (members.empty()) return 0;
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes_, members);
    return glance ? glance->filled : 0;
}

}  // namespace korvel
