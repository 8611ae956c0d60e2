/*
 * Answers what an entity's Bedrock form holds without building it where it can. The constructor
 * glances at the Java bytes once and stores a verdict in told_; the queries use that, and fall
 * back on bedrock_tree() where the verdict is missing or, for members, where the entity is made of
 * the block.
 */
#include "world_storage/java_held_block_entity.hpp"

#include <array>
#include <span>

#include "world_storage/java_block_entity.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

// The Java names of java_members_held(), in its order.
std::span<const std::string_view> held_java_names() {
    // Built on the first call and kept for the program's life, so the returned span stays valid.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const JavaMemberHeld& member : java_members_held()) out.push_back(member.java);
        return out;
    }();
    return names;
}

}  // namespace

// Unreadable bytes count as no entity, as the translation takes them.
JavaHeldBlockEntity::JavaHeldBlockEntity(std::string_view java_block, const std::vector<std::uint8_t>* java_bytes)
    : java_block_(java_block), java_bytes_(java_bytes) {
    std::optional<BlockEntityGlance> java;
    if (java_bytes != nullptr) java = glance_block_entity(*java_bytes, held_java_names());
    if (java) java_filled_ = java->filled;
    told_ = told_bedrock_entity(java_block, java ? &*java : nullptr);
}

bool JavaHeldBlockEntity::has_bedrock_form() const { return told_ ? !told_->id.empty() : bedrock_tree().has_value(); }

std::string_view JavaHeldBlockEntity::bedrock_id() const {
    if (told_) return told_->id;
    const std::optional<nbt::tag_compound>& tree = bedrock_tree();
    const std::string* id = tree ? string_member(*tree, "id") : nullptr;
    return id != nullptr ? std::string_view(*id) : std::string_view{};
}

// Bit i of the result stands for members[i]. If held[2] names members[1] as its Bedrock member and
// bit 2 of java_filled_ is set, the result gains bit 1, value 2. Several Java members may fill one
// Bedrock member.
std::uint32_t JavaHeldBlockEntity::filled_members(std::span<const std::string_view> members) const {
    if (!told_ || !told_->of_java_entity) {
        const std::optional<nbt::tag_compound>& tree = bedrock_tree();
        return tree ? filled_members_of(*tree, members) : 0;
    }
    const std::span<const JavaMemberHeld> held = java_members_held();
    std::uint32_t filled = 0;
    for (std::size_t i = 0; i < members.size() && i < kMaxGlancedMembers; ++i) {
        for (std::size_t j = 0; j < held.size(); ++j) {
            if (held[j].bedrock == members[i] && (java_filled_ >> j & 1u) != 0) filled |= std::uint32_t{1} << i;
        }
    }
    return filled;
}

const std::optional<nbt::tag_compound>& JavaHeldBlockEntity::bedrock_tree() const {
    // The outer optional tells whether the translation has run, the inner whether it gave a form,
    // so an empty result is not computed again.
    if (!tree_) tree_ = bedrock_entity_tree_of_java_block(java_block_, java_bytes_);
    return *tree_;
}

}  // namespace korvel
