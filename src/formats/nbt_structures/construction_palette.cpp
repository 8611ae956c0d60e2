/*
 * Resolves one palette compound to a runtime id by joining its name, collecting its block state
 * properties and asking the registry with and without them. Bad properties never fail an entry;
 * they are left out, and the result of the lookup by name stands ready as the fallback.
 */
#include "formats/nbt_structures/construction_palette.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocks/unknown_block.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/tag_string.hpp"

namespace korvel {
namespace {

// A value can be present and yet hold no tag, so the pointer and the value are both tested before
// the type is asked for.
bool is_string(const nbt::value* value) {
    return value != nullptr && *value && value->get_type() == nbt::tag_type::String;
}

// Every integer width is an int state, a long by its low 32 bits; strings
// stay strings; other types are dropped.
std::optional<BlockStateProperty> palette_property(const std::string& name, const nbt::value& value) {
    if (const auto number = tag_as_int32(&value)) {
        return BlockStateProperty{name, BlockStatePropertyType::int_value, std::to_string(*number)};
    }
    if (is_string(&value)) {
        return BlockStateProperty{name, BlockStatePropertyType::string_value, value.as<nbt::tag_string>().get()};
    }
    return std::nullopt;
}

// In key order, without the editor's "__version__".
std::vector<BlockStateProperty> palette_properties(const nbt::tag_compound& entry) {
    std::vector<BlockStateProperty> properties;
    const nbt::value* compound = find_child_tag(entry, "properties");
    // A missing or wrongly typed child counts as no properties, which makes both registry lookups
    // ask for the same thing.
    if (compound == nullptr || !*compound || compound->get_type() != nbt::tag_type::Compound) return properties;
    for (const auto& [key, value] : compound->as<nbt::tag_compound>()) {
        if (key == "__version__") continue;
        if (auto property = palette_property(key, value)) properties.push_back(std::move(*property));
    }
    return properties;
}

}  // namespace

std::uint32_t palette_runtime_id(RuntimeRegistry& registry, const nbt::tag_compound& entry) {
    const nbt::value* space = find_child_tag(entry, "namespace");
    const nbt::value* base = find_child_tag(entry, "blockname");
    if (!is_string(space) || !is_string(base)) {
        throw std::runtime_error("Construction palette entry is missing namespace/blockname");
    }
    // "minecraft" and "stone" become "minecraft:stone".
    const std::string name = space->as<nbt::tag_string>().get() + ":" + base->as<nbt::tag_string>().get();
    // Kept for the case where the registry knows the block but not this set of properties; the
    // entry then still becomes that block and not the unknown one.
    const std::optional<std::uint32_t> by_name = registry.find_runtime_id_by_name(name, {});
    const std::vector<BlockStateProperty> properties = palette_properties(entry);
    if (const auto with_states = registry.find_runtime_id_by_name(name, properties)) return *with_states;
    if (by_name) return *by_name;
    return unknown_block_runtime_id(registry);
}

}  // namespace korvel
