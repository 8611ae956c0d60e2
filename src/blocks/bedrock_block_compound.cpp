/*
 * Turns a block's NBT compound into a registry lookup. The name, the tags under "states" and the
 * version are read from the compound, each state tag becomes a typed property with its value as
 * text, and the three go together to the block resolver. Nothing is kept between calls, and a
 * block without a usable name ends before its states are read.
 */
#include "blocks/bedrock_block_compound.hpp"

#include <utility>

#include "blocks/block_text_resolver.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

// Every integer width is widened to 64 bits first, so a byte tag of 1 becomes the text "1", not a
// character; the type field alone keeps the original width.
BlockStateProperty numeric_property(const std::string& name, BlockStatePropertyType type, std::int64_t number) {
    return BlockStateProperty{name, type, std::to_string(number)};
}

}  // namespace

std::optional<BlockStateProperty> property_from_tag(const std::string& name, const nbt::value& value) {
    if (!value) return std::nullopt;
    switch (value.get_type()) {
        case nbt::tag_type::Byte:
            return numeric_property(name, BlockStatePropertyType::byte_value, value.as<nbt::tag_byte>().get());
        case nbt::tag_type::Short:
            return numeric_property(name, BlockStatePropertyType::short_value, value.as<nbt::tag_short>().get());
        case nbt::tag_type::Int:
            return numeric_property(name, BlockStatePropertyType::int_value, value.as<nbt::tag_int>().get());
        case nbt::tag_type::Long:
            return numeric_property(name, BlockStatePropertyType::long_value, value.as<nbt::tag_long>().get());
        case nbt::tag_type::String:
            return BlockStateProperty{name, BlockStatePropertyType::string_value, value.as<nbt::tag_string>().get()};
        // Floats, lists, compounds and other tags have no property type here.
        default: return std::nullopt;
    }
}

std::vector<BlockStateProperty> bedrock_compound_properties(const nbt::tag_compound& block) {
    std::vector<BlockStateProperty> properties;
    const nbt::tag_compound* states = compound_member(block, "states");
    // A block without states still resolves, with an empty property list.
    if (states == nullptr) return properties;
    for (const auto& [key, value] : *states) {
        // A tag that yields no property is skipped without failing the block.
        if (auto property = property_from_tag(key, value)) properties.push_back(std::move(*property));
    }
    return properties;
}

std::optional<std::uint32_t> resolve_bedrock_compound(const RuntimeRegistry& registry, const nbt::tag_compound& block) {
    const std::string* name = string_member(block, "name");
    if (name == nullptr || name->empty()) return std::nullopt;
    // A version kept as a long keeps its low 32 bits, as palette entries do.
    const auto version = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer_member(block, "version").value_or(0)));
    // An absent version arrives as 0; a long of 4294967297 arrives as 1.
    return resolve_bedrock_block(registry, *name, bedrock_compound_properties(block), std::nullopt, version);
}

}  // namespace korvel
