#pragma once
// A JSON document whose values are counted in a tree allowance as they are
// parsed: "{}," is three bytes of text and some 80 of document. Block-entity
// texts and metadata are parsed so before a tag tree is made of them, and the
// tree then counts in the same allowance.
#include <string_view>

#include <nlohmann/json.hpp>

#include "nbt/tree_footprint.hpp"

namespace korvel {

enum class JsonSyntaxErrors { discard, throw_library_error };

// Throws the allowance's refusal. A text that is no JSON gives a discarded
// value, or throws the JSON library's parse error, as `errors` says. Linear
// in the document: the library's own callback parse searches the parent for a
// dropped value each time an object ends, quadratic for an array of objects.
nlohmann::json parse_bounded_json(std::string_view text, nbt::TreeAllowance& allowance,
                                  JsonSyntaxErrors errors = JsonSyntaxErrors::discard);

}  // namespace korvel
