/*
 * Looks up a key, compares the stored tag's type and only then casts, so a tag of another type
 * never reaches the cast. The string, compound, list and float readers share one lookup that wants
 * an exact type, while the integer reader does its own because it takes four widths. Returned
 * pointers lead into the compound passed in and last only as long as that member stays there.
 */
#pragma once
// Typed reads of compound members that untrusted compounds may lack or hold
// with another type: each gives null (or empty) rather than throwing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nbt/nbt_tags.hpp"

namespace korvel {

inline constexpr std::string_view kMinecraftNamespace = "minecraft:";

// "minecraft:stone" gives "stone"; an id of another namespace, or with none, comes back whole. The
// result views the caller's characters.
inline std::string_view without_minecraft_namespace(std::string_view id) {
    if (id.starts_with(kMinecraftNamespace)) id.remove_prefix(kMinecraftNamespace.size());
    return id;
}

inline const nbt::tag* member_of_type(const nbt::tag_compound& compound, std::string_view key, nbt::tag_type type) {
    const auto found = compound.find(key);
    // A member can exist and hold no tag, so that is tested before get() dereferences it.
    if (found == compound.end() || !found->second || found->second.get().get_type() != type) return nullptr;
    return &found->second.get();
}

inline const std::string* string_member(const nbt::tag_compound& compound, std::string_view key) {
    const nbt::tag* tag = member_of_type(compound, key, nbt::tag_type::String);
    return tag == nullptr ? nullptr : &tag->as<nbt::tag_string>().get();
}

inline const nbt::tag_compound* compound_member(const nbt::tag_compound& compound, std::string_view key) {
    const nbt::tag* tag = member_of_type(compound, key, nbt::tag_type::Compound);
    return tag == nullptr ? nullptr : &tag->as<nbt::tag_compound>();
}

inline const nbt::tag_list* list_member(const nbt::tag_compound& compound, std::string_view key) {
    const nbt::tag* tag = member_of_type(compound, key, nbt::tag_type::List);
    return tag == nullptr ? nullptr : &tag->as<nbt::tag_list>();
}

// Only a Float tag counts: a Double or an Int gives nullopt and is not converted.
inline std::optional<float> float_member(const nbt::tag_compound& compound, std::string_view key) {
    const nbt::tag* tag = member_of_type(compound, key, nbt::tag_type::Float);
    if (tag == nullptr) return std::nullopt;
    return tag->as<nbt::tag_float>().get();
}

// A member of any integer tag type, widened.
inline std::optional<std::int64_t> integer_member(const nbt::tag_compound& compound, std::string_view key) {
    const auto found = compound.find(key);
    if (found == compound.end() || !found->second) return std::nullopt;
    switch (found->second.get().get_type()) {
        case nbt::tag_type::Byte:
        case nbt::tag_type::Short:
        case nbt::tag_type::Int:
        case nbt::tag_type::Long: return static_cast<std::int64_t>(found->second);
        default: return std::nullopt;
    }
}

}  // namespace korvel
