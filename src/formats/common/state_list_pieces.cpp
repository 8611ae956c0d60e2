/*
 * Splits bracketed state lists and turns their pieces into properties. parse_bracketed_state_list
 * strips the brackets, has the inside split, then passes the pieces to the caller's reader in
 * order. The pieces are views, so the source text must outlive them.
 */
#include "formats/common/state_list_pieces.hpp"

#include <string>

#include "formats/common/decimal_word.hpp"
#include "formats/common/quote_tracker.hpp"

namespace korvel {

std::optional<std::vector<std::string_view>> split_state_list_pieces(std::string_view inside) {
    std::vector<std::string_view> pieces;
    QuoteTracker quotes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        // plain() must stand first: it advances the tracker and has to see each byte, not just the
        // commas.
        if (quotes.plain(inside[i]) && inside[i] == ',') {
            pieces.push_back(inside.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quotes.open()) return std::nullopt;
    // The last piece has no comma after it: "a,,b" gives "a", "" and "b", and an empty inside
    // gives one empty piece.
    pieces.push_back(inside.substr(start));
    return pieces;
}

std::optional<std::vector<BlockStateProperty>> parse_bracketed_state_list(std::string_view text,
                                                                          std::size_t max_properties,
                                                                          StatePieceReader read_piece) {
    std::vector<BlockStateProperty> properties;
    if (text.empty()) return properties;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    const std::optional<std::vector<std::string_view>> pieces = split_state_list_pieces(text.substr(1, text.size() - 2));
    if (!pieces) return std::nullopt;
    for (const std::string_view piece : *pieces) {
        if (piece.empty()) continue;
        // The limit is tested before reading, so exactly max_properties pass and one more piece
        // fails.
        if (properties.size() == max_properties || !read_piece(piece, properties)) return std::nullopt;
    }
    return properties;
}

BlockStateProperty command_text_property(std::string_view key, std::string_view value) {
    if (value == "true") return {std::string(key), BlockStatePropertyType::byte_value, "1"};
    if (value == "false") return {std::string(key), BlockStatePropertyType::byte_value, "0"};
    const auto type = parse_int32_word(value) ? BlockStatePropertyType::int_value : BlockStatePropertyType::string_value;
    return {std::string(key), type, std::string(value)};
}

}  // namespace korvel
