/*
 * Turns one palette compound into a runtime id, a waterlogged flag and optional Bedrock entity
 * bytes. The compound is first flattened into a name, a property list and one text of both. The
 * text drives the Java-edition lookup and the entity bytes, while the name and list serve the
 * registry lookups tried when the Java tables give no id.
 */
#include "formats/nbt_structures/axiombp_palette.hpp"

#include <optional>
#include <string>
#include <vector>

#include "blocks/bedrock_block_compound.hpp"
#include "blocks/java_waterlogging.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "world_storage/java_block_state_entity.hpp"

namespace korvel {
namespace {

constexpr const char* kUnknownBlock = "minecraft:unknown";

struct PaletteState {
    std::string name;
    std::string text;
    std::vector<BlockStateProperty> properties;
};

// Two properties a=1 and b=2 give the text "name[a=1,b=2]"; without a Properties compound the text
// is the bare name. A missing or non-string Name becomes the unknown block, and a property that
// cannot be converted is left out of both text and list.
PaletteState palette_state(const nbt::tag_compound& entry) {
    PaletteState state;
    const nbt::value* name = find_child_tag(entry, "Name");
    state.name = name != nullptr && *name && name->get_type() == nbt::tag_type::String ? nbt_string_value(name)
                                                                                          : kUnknownBlock;
    state.text = state.name;
    const nbt::value* properties = find_child_tag(entry, "Properties");
    if (properties == nullptr || !*properties || properties->get_type() != nbt::tag_type::Compound) return state;
    state.text += '[';
    bool first = true;
    for (const auto& [key, value] : properties->as<nbt::tag_compound>()) {
        auto property = property_from_tag(key, value);
        if (!property) continue;
        if (!first) state.text += ',';
        first = false;
        // The text takes its copy of the value before the property is moved into the list.
        state.text += key + "=" + property->value;
        state.properties.push_back(std::move(*property));
    }
    state.text += ']';
    return state;
}

}  // namespace

namespace {

std::uint32_t resolve_state(RuntimeRegistry& registry, const PaletteState& state,
                            std::optional<std::uint32_t> java_id) {
    if (java_id) return *java_id;
    if (const auto id = registry.find_runtime_id_by_name(state.name, state.properties)) return *id;
    if (const auto id = registry.find_runtime_id_by_name(state.name, {})) return *id;
    if (const auto id = registry.find_runtime_id_by_name(kUnknownBlock, {})) return *id;
    // Registering the unknown block here means an id comes back even from a registry that lacks
    // it.
    return registry.get_or_assign_runtime_id(BlockState{kUnknownBlock, {}, 0});
}

}  // namespace

AxiomPaletteBlock resolve_axiom_palette_entry(RuntimeRegistry& registry, const nbt::tag_compound& entry) {
    const PaletteState state = palette_state(entry);
    const JavaTextCell cell = resolve_java_text_cell(registry, state.text);
    AxiomPaletteBlock block{resolve_state(registry, state, cell.runtime_id), cell.waterlogged, std::nullopt};
    // Whether an entity is needed depends on the Java text alone, not on which fallback supplied
    // the runtime id.
    if (java_block_needs_bedrock_entity(state.text)) block.entity = bedrock_entity_bytes_of_java_block(state.text, nullptr);
    return block;
}

}  // namespace korvel
