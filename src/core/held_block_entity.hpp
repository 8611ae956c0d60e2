#pragma once
// A block entity as a structure holds it, asked only what a count of block
// entities needs: the id of its Bedrock form and whether a few of that form's
// members hold something. A structure answers from what it has at hand, so a
// count over millions of entities never puts them all in Bedrock form.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/block_entity_glance.hpp"

namespace korvel {

// An entity's Bedrock id and, where asked, which members hold something.
struct BlockEntityLook {
    std::string_view id;
    std::uint32_t filled = 0;
};

class HeldBlockEntity {
public:
    // Empty when the Bedrock form has no string id.
    virtual std::string_view bedrock_id() const = 0;
    // Bit i set: members[i] holds something in the Bedrock form, as a glance judges it.
    virtual std::uint32_t filled_members(std::span<const std::string_view> members) const = 0;
    // The id and, for an id `asks_members` accepts, filled_members(members);
    // by default asked in turn.
    virtual BlockEntityLook look(std::span<const std::string_view> members,
                                 bool (*asks_members)(std::string_view id)) const;

protected:
    ~HeldBlockEntity() = default;
};

using HeldBlockEntityVisitor = std::function<void(const HeldBlockEntity&)>;

// An entity already in Bedrock form, looked at in place; its id is read
// when asked, so a count for a target that keeps no entity reads none.
class BedrockBytesEntity final : public HeldBlockEntity {
public:
    explicit BedrockBytesEntity(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Bytes whose id a glance has read already.
    BedrockBytesEntity(std::span<const std::uint8_t> bytes, std::string_view id) : bytes_(bytes), id_(id) {}
    std::string_view bedrock_id() const override;
    std::uint32_t filled_members(std::span<const std::string_view> members) const override;
    // One walk of the bytes where the id is not known yet.
    BlockEntityLook look(std::span<const std::string_view> members,
                         bool (*asks_members)(std::string_view id)) const override;

private:
    std::span<const std::uint8_t> bytes_;
    std::optional<std::string_view> id_;
};

}  // namespace korvel
