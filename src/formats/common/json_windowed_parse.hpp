#pragma once
// One strict SAX parse of a JSON stream (a single value, standard JSON, no
// comments) through a JsonTokenWindow, so that the parser never holds more
// than the window whatever the stream's blanks or token lengths.
#include <cstdint>
#include <istream>

#include <nlohmann/json.hpp>

#include "formats/common/json_token_window.hpp"

namespace korvel {

// Reads from where `window`'s source stands; the window's refusals throw.
template <typename Handler>
bool parse_json_through(JsonTokenWindow& window, Handler& handler) {
    std::istream limited(&window);
    return nlohmann::json::sax_parse(limited, &handler, nlohmann::json::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
}

// The same from where `input` stands, strings within `element_limit` bytes
// and at most `max_nesting` containers open.
template <typename Handler>
bool parse_json_windowed(std::istream& input, Handler& handler, std::uint64_t element_limit = kMaxJsonStringBytes,
                         std::size_t max_nesting = kMaxJsonNesting) {
    JsonTokenWindow window(*input.rdbuf(), element_limit, max_nesting);
    return parse_json_through(window, handler);
}

}  // namespace korvel
