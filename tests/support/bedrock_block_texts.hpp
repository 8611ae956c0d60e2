#pragma once
// The block texts every Bedrock reader family is checked against: an old
// state, old names with and without states, a Bedrock name that is also a
// Java name, a name without its namespace, an unknown modded name. Each family
// writes them in its own syntax and must read the game state given here; the
// readers of the formats the library writes keep a modded name's own block.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"

namespace korvel::testkit {

struct BedrockTextCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> states;  // values as written: numbers, true/false, words
    const char* state;  // the game state, name[key=value,...] with values as the registry holds them
    const char* named_state = nullptr;  // where a reader keeps an add-on's name, when it differs from `state`
};

// The state a reader of a format the library writes gives (BDX, MCFunction,
// IBImport, FuHong): an add-on's name keeps its block with the states as written.
inline const char* named_state(const BedrockTextCase& c) { return c.named_state ? c.named_state : c.state; }

inline const std::vector<BedrockTextCase>& bedrock_text_cases() {
    static const std::vector<BedrockTextCase> cases = {
        {"minecraft:chest", {{"facing_direction", "4"}}, "minecraft:chest[minecraft:cardinal_direction=west]"},
        {"chest", {{"facing_direction", "5"}}, "minecraft:chest[minecraft:cardinal_direction=east]"},
        {"minecraft:stone_brick_stairs", {{"weirdo_direction", "3"}, {"upside_down_bit", "true"}},
         "minecraft:stone_brick_stairs[upside_down_bit=1,weirdo_direction=3]"},
        {"minecraft:stone", {{"stone_type", "granite"}}, "minecraft:granite"},
        {"minecraft:wool", {}, "minecraft:white_wool"},
        {"minecraft:grass", {}, "minecraft:grass_block"},
        {"stone", {}, "minecraft:stone"},
        {"mymod:widget", {{"power", "3"}}, "minecraft:unknown", "mymod:widget[power=3]"},
    };
    return cases;
}

// How a state list quotes: nothing, word values (as block tables write them), or
// keys and word values (as game commands write them).
enum class StateQuotes { none, values, keys_and_values };

// "[key=value,...]", or "" without states.
inline std::string bedrock_state_list(const BedrockTextCase& c, StateQuotes quotes) {
    if (c.states.empty()) return "";
    const auto is_word = [](std::string_view value) {
        return value != "true" && value != "false" && value.find_first_not_of("-0123456789") != std::string_view::npos;
    };
    const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
    std::string text = "[";
    for (std::size_t i = 0; i < c.states.size(); ++i) {
        const auto& [key, value] = c.states[i];
        if (i > 0) text += ',';
        text += quotes == StateQuotes::keys_and_values ? quoted(key) : std::string(key);
        text += '=';
        text += quotes != StateQuotes::none && is_word(value) ? quoted(value) : std::string(value);
    }
    return text + "]";
}

// The registry state of an identifier in the form of `BedrockTextCase::state`.
inline std::string registry_state_text(const RuntimeRegistry& registry, std::optional<std::uint32_t> id) {
    if (!id) return "";
    const std::optional<BlockState> state = registry.find_block_state(*id);
    if (!state) return "?";
    std::string text = state->name;
    for (std::size_t i = 0; i < state->states.size(); ++i) {
        text += i == 0 ? '[' : ',';
        text += state->states[i].name + "=" + state->states[i].value;
    }
    if (!state->states.empty()) text += ']';
    return text;
}

}  // namespace korvel::testkit
