#pragma once
// A block entity of a Java-edition file as its reader holds it: the Java
// entity's bytes, or none, and the text of its block. Its Bedrock id is told
// from the block and the Java id, and a member of its Bedrock form holds
// something when the Java members it is made of do (a name, items, banner
// patterns: what a target loses of the file), all read in one glance of the
// Java bytes. Where those do not settle it, and for entities made of the
// block, it is put in Bedrock form once, as a tree never written out.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/held_block_entity.hpp"
#include "nbt/tag_compound.hpp"
#include "world_storage/java_block_state_entity.hpp"

namespace korvel {

class JavaHeldBlockEntity final : public HeldBlockEntity {
public:
    // Both must outlive the object.
    JavaHeldBlockEntity(std::string_view java_block, const std::vector<std::uint8_t>* java_bytes);

    // Whether the entity has a Bedrock form at all.
    bool has_bedrock_form() const;
    std::string_view bedrock_id() const override;
    std::uint32_t filled_members(std::span<const std::string_view> members) const override;

private:
    const std::optional<nbt::tag_compound>& bedrock_tree() const;

    std::string_view java_block_;
    const std::vector<std::uint8_t>* java_bytes_;
    // Bit i: the Java member java_members_held()[i] holds something.
    std::uint32_t java_filled_ = 0;
    std::optional<ToldBedrockEntity> told_;
    mutable std::optional<std::optional<nbt::tag_compound>> tree_;
};

}  // namespace korvel
