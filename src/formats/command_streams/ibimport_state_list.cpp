/*
 * Parses a bracketed block-state list into typed properties. parse_ibimport_block_state splits the
 * list into pieces and each piece at its equals sign, unquote_state_text cleans the key, and
 * typed_value derives the type from how the value is written.
 */
#include "formats/command_streams/ibimport_state_list.hpp"

#include <nlohmann/json.hpp>

#include "core/text_trim.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/common/state_list_pieces.hpp"

namespace korvel {
namespace {

using Properties = std::vector<BlockStateProperty>;

Result<Properties> state_failure(const char* message) { return make_failure<Properties>(message); }

// The value must not be empty, since its first character is read. Quotes decide the type: true
// becomes the byte 1, but "true" in quotes stays a string. Unquoted text that is no 32-bit integer
// is also kept as a string.
BlockStateProperty typed_value(std::string key, std::string_view value) {
    if (value == "true") return {std::move(key), BlockStatePropertyType::byte_value, "1"};
    if (value == "false") return {std::move(key), BlockStatePropertyType::byte_value, "0"};
    if (value.front() == '"') return {std::move(key), BlockStatePropertyType::string_value, unquote_state_text(value)};
    if (const std::optional<std::int32_t> number = parse_int32_word(value)) {
        return {std::move(key), BlockStatePropertyType::int_value, std::to_string(*number)};
    }
    return {std::move(key), BlockStatePropertyType::string_value, std::string(value)};
}

}  // namespace

std::string unquote_state_text(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    if (trimmed.size() < 2 || trimmed.front() != '"' || trimmed.back() != '"') return std::string(trimmed);
    nlohmann::json parsed = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    // Quoted text that is not valid JSON loses its outer quotes and keeps its backslashes as they
    // are.
    if (parsed.is_discarded()) return std::string(trimmed.substr(1, trimmed.size() - 2));
    if (parsed.is_string()) return parsed.get<std::string>();
    return std::string(trimmed);
}

Result<Properties> parse_ibimport_block_state(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    // Text without enclosing brackets counts as having no properties, not as an error.
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return make_value(Properties{});
    const std::string_view inside = trimmed.substr(1, trimmed.size() - 2);
    if (trim_whitespace(inside).empty()) return make_value(Properties{});
    const std::optional<std::vector<std::string_view>> pieces = split_state_list_pieces(inside);
    if (!pieces) return state_failure("IBImport 方块状态引号未闭合");
    if (pieces->size() > kIbImportMaxProperties) return state_failure("IBImport 方块状态属性过多");
    Properties properties;
    properties.reserve(pieces->size());
    for (const std::string_view raw : *pieces) {
        const std::string_view piece = trim_whitespace(raw);
        if (piece.empty()) return state_failure("IBImport 方块状态属性为空");
        // The first equals sign splits the piece, so a=b=c gives key a and value b=c.
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0) return state_failure("IBImport 方块状态缺少 '='");
        std::string key = unquote_state_text(piece.substr(0, equals));
        const std::string_view value = trim_whitespace(piece.substr(equals + 1));
        // A key written as two quotes passes the check above but is empty once unquoted.
        if (key.empty() || value.empty()) return state_failure("IBImport 方块状态属性无效");
        properties.push_back(typed_value(std::move(key), value));
    }
    return make_value(std::move(properties));
}

}  // namespace korvel
