#pragma once
// Conversions of single JSON values for the GangBan reader: numbers,
// coordinates and name lists, and the name list packed into a V3 palette
// string. Failures are std::runtime_error texts that begin with the caller's
// label (the field read); the reader wraps them into its own message. The
// rules and texts differ from the FuHong conversions on purpose.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/value_types.hpp"

namespace korvel {

// An integer, a finite number (truncated toward zero) or a string of a whole decimal number.
std::int64_t gangban_json_int64(const nlohmann::json& value, std::string_view label);
std::int32_t gangban_json_int32(const nlohmann::json& value, std::string_view label);
std::uint16_t gangban_json_uint16(const nlohmann::json& value, std::string_view label);
// A non-empty array of strings.
std::vector<std::string> gangban_string_array(const nlohmann::json& value, std::string_view label);
// An array of exactly three int32 values; their labels are label + ".x", ".y" and ".z".
BlockPos json_xyz_triple(const nlohmann::json& value, std::string_view label);
// A member of an object as an integer; 0 when it is absent or is no integer.
std::int64_t gangban_item_number(const nlohmann::json& object, const char* member);
// The names of "[i]name[i]" entries by index, every index from 0 to the largest present.
std::vector<std::string> split_v3_palette(std::string_view text);

}  // namespace korvel
