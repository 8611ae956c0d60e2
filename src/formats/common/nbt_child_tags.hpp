#pragma once
// Lookups of a compound's children that never throw: the NBT-based readers
// and writers read many optional keys whose type a file may get wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nbt/tag_compound.hpp"
#include "nbt/value.hpp"

namespace korvel {

// The child's value holder, or null when the compound has no child of that name.
const nbt::value* find_child_tag(const nbt::tag_compound& compound, std::string_view name);

// True when the holder is set and holds a tag of that type.
bool has_type(const nbt::value* value, nbt::tag_type type);

// Byte and short sign-extended, int as is, long truncated to its low 32 bits;
// null, empty or any other type gives none.
std::optional<std::int32_t> tag_as_int32(const nbt::value* value);

// The text of a string tag; empty for null, empty holders and other types.
std::string nbt_string_value(const nbt::value* value);

// A byte, short, int or long tag sign-extended; 0 for null, empty holders and other types.
std::int64_t nbt_integer_value(const nbt::value* value);

}  // namespace korvel
