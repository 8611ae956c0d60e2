/*
 * Resolves a runtime id to a Java-edition state, then derives from that state either the compound
 * to be written or a string key by which LitematicPalette spots duplicates.
 */
#include "formats/nbt_structures/java_palette_entry.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"

namespace korvel {

BlockState java_block_state_for(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    BlockState state = find_java_cell_state(registry, runtime_id).value_or(BlockState{"minecraft:air", {}, 0});
    // Done before any key is built, so "stone" and "minecraft:stone" end up as one palette entry.
    if (state.name.find(':') == std::string::npos) state.name.insert(0, kDefaultNamespace);
    return state;
}

nbt::tag_compound palette_entry_tag(const BlockState& state) {
    nbt::tag_compound entry;
    entry.put("Name", state.name);
    if (!state.states.empty()) {
        nbt::tag_compound properties;
        for (const BlockStateProperty& property : state.states)
            properties.put(property.name, java_property_value_text(property));
        entry.put("Properties", std::move(properties));
    }
    return entry;
}

std::string palette_key(const BlockState& state) {
    // Sorting pointers leaves the caller's state in its own order and copies no property; they are
    // valid only while `state` lives.
    std::vector<const BlockStateProperty*> properties;
    properties.reserve(state.states.size());
    for (const BlockStateProperty& property : state.states) properties.push_back(&property);
    std::sort(properties.begin(), properties.end(),
              [](const BlockStateProperty* a, const BlockStateProperty* b) { return a->name < b->name; });
    std::string key = state.name;
    for (const BlockStateProperty* property : properties) {
        key += '\0';
        key += property->name;
        // The type byte keeps properties apart whose name and value text agree but whose type
        // codes differ.
        key += static_cast<char>(property_type_code(property->type));
        key += property->value;
    }
    return key;
}

}  // namespace korvel
