#pragma once
// Small pieces shared by the readers of the mapping-asset JSON files.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "blocks/block_state.hpp"

namespace korvel {

// How an optional asset file stands before it is read.
enum class AssetFileStatus { missing, present };

AssetFileStatus asset_file_status(const std::filesystem::path& path);

// Parses the first complete JSON value of the file; whatever follows it is
// not examined. Empty when the file cannot be opened; syntax errors throw.
std::optional<nlohmann::json> read_asset_json(const std::filesystem::path& path);

// "byte", "short", "int", "long" or "string"; empty for any other word.
std::optional<BlockStatePropertyType> property_type_from_word(std::string_view word);

// A JSON number written as a non-negative integer: no sign, fraction or exponent.
inline bool is_unsigned_integer(const nlohmann::json& value) { return value.is_number_unsigned(); }

}  // namespace korvel
