/*
 * Finds the runtime id for a block name and its accompanying data element. An integer element goes
 * directly to the legacy lookup, while text is tried as blank, then as a number, then as a state
 * list. Whatever fits none of these is looked up by name alone, and a failed lookup ends in the
 * unknown block.
 */
#include "formats/community/msgpack_block_resolution.hpp"

#include "blocks/block_text_resolver.hpp"
#include "blocks/unknown_block.hpp"
#include "core/text_trim.hpp"
#include "formats/community/whole_decimal.hpp"

namespace korvel {

namespace {

std::uint32_t resolve_block_name(RuntimeRegistry& registry, const std::string& name) {
    if (const auto id = resolve_bedrock_block_text(registry, name)) return *id;
    return unknown_block_runtime_id(registry);
}

std::uint32_t resolve_state_list(RuntimeRegistry& registry, const std::string& name, std::string_view states) {
    if (const auto id = resolve_bedrock_block_text(registry, name + std::string(states))) return *id;
    return unknown_block_runtime_id(registry);
}

// Only the key must be non-blank: "lit=" passes, while "=1" and " =1" do not.
bool is_state_piece(std::string_view piece) {
    const std::size_t equals = piece.find('=');
    return equals != std::string_view::npos && !trim_characters(piece.substr(0, equals), kCWhitespace).empty();
}

std::uint32_t resolve_data_text(RuntimeRegistry& registry, const std::string& name, std::string_view raw) {
    std::string_view text = trim_characters(raw, kCWhitespace);
    if (text.empty()) return resolve_block_name(registry, name);
    std::string_view number = text;
    // Only the copy loses its plus sign; the state list test below still sees the whole text.
    if (number.front() == '+') number.remove_prefix(1);
    if (const auto data = parse_whole_int64(number)) return resolve_legacy_block(registry, name, *data);
    if (!is_state_list_text(text)) return resolve_block_name(registry, name);
    // An empty list adds no states, so the bare name is looked up without the brackets.
    if (text == "[]") return resolve_block_name(registry, name);
    return resolve_state_list(registry, name, text);
}

}  // namespace

bool is_state_list_text(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    if (text == "[]") return true;
    const std::string_view body = text.substr(1, text.size() - 2);
    bool quoted = false;
    std::size_t piece_start = 0;
    // The step at i == body.size() closes the last piece. In a="x,y",b=1 the quoted comma is
    // passed over, leaving the pieces a="x,y" and b=1; in a=1, the last piece is empty and fails.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] == '"') quoted = !quoted;
        if (i < body.size() && (quoted || body[i] != ',')) continue;
        if (!is_state_piece(body.substr(piece_start, i - piece_start))) return false;
        piece_start = i + 1;
    }
    return !quoted;
}

std::uint32_t resolve_legacy_block(RuntimeRegistry& registry, std::string_view name, std::int64_t data) {
    // Going through unsigned makes the cut well defined for negative data: -1 becomes 65535, and
    // 65537 becomes 1.
    const auto low_bits = static_cast<std::uint16_t>(static_cast<std::uint64_t>(data) & 0xffffu);
    return resolve_block_or_unknown(registry, name, low_bits);
}

std::uint32_t resolve_bds_block(RuntimeRegistry& registry, const std::string& name, const MsgpackScalar& data) {
    switch (data.kind) {
        case MsgpackScalar::Kind::integer: return resolve_legacy_block(registry, name, data.integer);
        case MsgpackScalar::Kind::string: return resolve_data_text(registry, name, data.text);
        case MsgpackScalar::Kind::none: break;
    }
    return resolve_block_name(registry, name);
}

}  // namespace korvel
