#include "formats/command_streams/tibi_block_text.hpp"

#include <string>
#include <vector>

#include "blocks/block_text_resolver.hpp"
#include "core/text_trim.hpp"
#include "formats/common/command_words.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/common/quote_tracker.hpp"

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

bool add_tibi_property(std::string_view piece, std::vector<BlockStateProperty>& properties) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = trim_whitespace(piece.substr(0, equals));
    std::string_view value = trim_whitespace(piece.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    BlockStatePropertyType type = BlockStatePropertyType::string_value;
    std::string text(value);
    if (value == "true" || value == "false") {
        type = BlockStatePropertyType::byte_value;
        text = value == "true" ? "1" : "0";
    } else if (parse_int32_word(value)) {
        type = BlockStatePropertyType::int_value;
    }
    properties.push_back({std::string(key), type, std::move(text)});
    return true;
}

}  // namespace

std::optional<std::vector<BlockStateProperty>> parse_tibi_state_list(std::string_view text) {
    std::vector<BlockStateProperty> properties;
    if (text.empty()) return properties;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    const std::string_view inside = text.substr(1, text.size() - 2);
    QuoteTracker quotes;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inside.size(); ++i) {
        const bool end = i == inside.size();
        if (!end && !(quotes.plain(inside[i]) && inside[i] == ',')) continue;
        if (end && quotes.open()) return std::nullopt;
        const std::string_view piece = inside.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        if (properties.size() == kTibiMaxProperties || !add_tibi_property(piece, properties)) return std::nullopt;
    }
    return properties;
}

std::uint32_t resolve_tibi_block(std::string_view block_text, std::string_view property_text,
                                 const RuntimeRegistry& registry) {
    const std::string_view text = trim_whitespace(block_text);
    if (text.empty()) return registry.air_runtime_id;
    std::string_view name = text;
    std::string_view states;
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        name = trim_whitespace(text.substr(0, open));
        states = text.substr(open, close - open + 1);
    }
    std::vector<BlockStateProperty> properties;
    if (!states.empty()) properties = parse_tibi_state_list(states).value_or(std::vector<BlockStateProperty>{});
    std::optional<std::uint16_t> data;
    if (const auto word = parse_int32_word(first_word(property_text))) data = static_cast<std::uint16_t>(*word);
    if (auto id = resolve_bedrock_block(registry, name, properties, data)) return *id;
    if (auto id = registry.find_runtime_id_by_name(kUnknownBlockName, {})) return *id;
    return registry.air_runtime_id;
}

}  // namespace korvel
