#pragma once
// A JSON document whose values are counted in a tree allowance as they are
// parsed: "{}," is three bytes of text and some 80 of document. Block-entity
// texts and metadata are parsed so before a tag tree is made of them, and the
// tree then counts in the same allowance. An array counts its element storage
// as the vector allocates it, the capacity and not the size: "0," is two bytes
// of text and up to 32 of storage once settled, 48 while the storage moves.
#include <cstdint>
#include <string>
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

// What a parsed document takes, as parse_bounded_json counts it.
std::uint64_t json_document_bytes(const nlohmann::json& document);

// The parts of a document, for builders of their own that count like it.
// A container's own block (its members and elements apart).
std::uint64_t json_container_bytes(nlohmann::json::value_t type);
// A member's node in its object with the heap text of its name; the value's slot is in the node.
std::uint64_t json_member_bytes(const std::string& key);
// A string value's heap blocks.
std::uint64_t json_string_bytes(const std::string& text);
// Appends to an array, its storage counted as allocated; returns the element.
nlohmann::json& append_counted(nlohmann::json::array_t& elements, nlohmann::json&& element,
                               nbt::TreeAllowance& allowance);

// Frees a document value by value, holding no more than one open container
// per level meanwhile. The JSON library's own teardown first moves all the
// values of a container into a vector as large: one more slot for each
// value of the document, uncounted, at the moment it is freed. Leaves null.
void dismantle_json(nlohmann::json& document) noexcept;

// Dismantles a document when it goes out of scope, however the scope ends.
class JsonTeardown {
public:
    explicit JsonTeardown(nlohmann::json& document) noexcept : document_(document) {}
    ~JsonTeardown() { dismantle_json(document_); }
    JsonTeardown(const JsonTeardown&) = delete;
    JsonTeardown& operator=(const JsonTeardown&) = delete;

private:
    nlohmann::json& document_;
};

// The allowance of a tree made of a document that stays held meanwhile (an
// entry of a streamed file): the document counts first. Throws the tree
// refusal when the document alone passes max_tree_bytes.
nbt::TreeAllowance allowance_beside(const nlohmann::json& source, std::uint64_t max_tree_bytes);
// For a tree of fixed members made of source, counted once made: throws the
// tree refusal when both together pass max_tree_bytes.
void check_tree_beside(const nlohmann::json& source, const nbt::tag& tree, std::uint64_t max_tree_bytes);

}  // namespace korvel
