/*
 * Turns the two texts of a TIBI command into a runtime identifier. The block text is cut into a
 * name and a bracketed state list, the list is split into properties by the shared parser with a
 * callback from here, and the property text yields an optional number. All three go to the Bedrock
 * lookup, whose failure leads to fallbacks, so a caller gets an identifier for any text.
 */
#include "formats/command_streams/tibi_block_text.hpp"

#include <string>
#include <vector>

#include "blocks/block_text_resolver.hpp"
#include "core/text_trim.hpp"
#include "formats/common/command_words.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/common/state_list_pieces.hpp"

namespace korvel {
namespace {

constexpr std::size_t kTibiMaxProperties = 128;

std::string_view first_word(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    return text.substr(start, at - start);
}

// Splits at the first '=', so a later one stays in the value. A piece with no '=' or starting with
// one is refused, while "k=" gives an empty value.
bool add_tibi_property(std::string_view piece, std::vector<BlockStateProperty>& properties) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = trim_whitespace(piece.substr(0, equals));
    std::string_view value = trim_whitespace(piece.substr(equals + 1));
    // The size test keeps a lone quote from counting as both ends; "\"north\"" becomes north.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    properties.push_back(command_text_property(key, value));
    return true;
}

}  // namespace

std::optional<std::vector<BlockStateProperty>> parse_tibi_state_list(std::string_view text) {
    return parse_bracketed_state_list(text, kTibiMaxProperties, add_tibi_property);
}

std::uint32_t resolve_tibi_block(std::string_view block_text, std::string_view property_text,
                                 const RuntimeRegistry& registry) {
    const std::string_view text = trim_whitespace(block_text);
    if (text.empty()) return registry.air_runtime_id;
    std::string_view name = text;
    std::string_view states;
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    // The slice keeps its brackets for the list parser and drops what follows the last ']': "wool
    // [color=red] x" gives "wool" and "[color=red]".
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        name = trim_whitespace(text.substr(0, open));
        states = text.substr(open, close - open + 1);
    }
    std::vector<BlockStateProperty> properties;
    // A malformed list counts as no properties, so the name can still resolve.
    if (!states.empty()) properties = parse_tibi_state_list(states).value_or(std::vector<BlockStateProperty>{});
    std::optional<std::uint16_t> data;
    // The cast wraps modulo 65536, so -1 becomes 65535.
    if (const auto word = parse_int32_word(first_word(property_text))) data = static_cast<std::uint16_t>(*word);
    if (auto id = resolve_bedrock_block(registry, name, properties, data)) return *id;
    if (auto id = registry.find_runtime_id_by_name(kUnknownBlockName, {})) return *id;
    return registry.air_runtime_id;
}

}  // namespace korvel
