#pragma once
// A parse that builds only what a callback keeps, with the JSON library's
// callback rules (depths, events, what a kept or dropped start means), in time
// linear in the document. The library's own callback parse searches the
// enclosing container for a dropped value each time an object ends, which is
// quadratic in the number of objects one container holds.
#include <cstdint>
#include <istream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/common/json_token_window.hpp"

namespace korvel {

using KeptJsonCallback = nlohmann::json::parser_callback_t;

// The kept root (null when the root was dropped); a dropped value never stays
// in a kept container. Parse errors throw the library's exceptions; the
// callback's own exceptions pass through. A stream is read through a
// JsonTokenWindow, whose strings stay within `element_limit` bytes.
nlohmann::json parse_kept_json(std::string_view text, const KeptJsonCallback& callback);
nlohmann::json parse_kept_json(std::istream& input, const KeptJsonCallback& callback,
                               std::uint64_t element_limit = kMaxJsonStringBytes);

}  // namespace korvel
