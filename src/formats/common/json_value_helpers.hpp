#pragma once
// Conversions of single JSON values shared by the streaming readers of the
// community formats (FuHong, GangBan, QingXu), so that every reader turns
// numbers, texts and flags into values with the same rules and messages.
// Failures are std::runtime_error texts that begin with the caller's label;
// the calling reader wraps them into its own message.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/value_types.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// The box of the positions seen so far; the limits mean something once has_any is set.
struct BlockBounds {
    bool has_any = false;
    BlockPos min;
    BlockPos max;
};

void include_in_bounds(BlockBounds& bounds, std::int32_t x, std::int32_t y, std::int32_t z);

// Without leading and trailing blanks (space, tab, CR, LF) and double quotes.
std::string trim_space_and_quotes(std::string_view text);

// A string's own text, "<nil>" for null, the compact JSON text of anything else.
std::string json_value_text(const nlohmann::json& value);

// Integers, finite numbers truncated toward zero and strings of "-"? digits.
std::int64_t json_to_int64(const nlohmann::json& value, std::string_view label);
// The same, 0 where the value is no integer.
std::int64_t json_to_int64_or_zero(const nlohmann::json& value, std::string_view label);
std::int32_t json_to_int32(const nlohmann::json& value, std::string_view label);
std::int32_t checked_add_int32(std::int32_t a, std::int32_t b, std::string_view label);
// An array stands for its first element.
std::int32_t json_coordinate_int32(const nlohmann::json& value, std::string_view label);
// Never fails: booleans, "true"/"false" texts, otherwise a nonzero integer.
bool json_to_bool(const nlohmann::json& value);

// One named little-endian NBT tag; a compound is returned, any other tag gives null.
std::unique_ptr<nbt::tag_compound> nbt_compound_from_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace korvel
