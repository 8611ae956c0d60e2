/*
 * Upgrades a block state by running it through a list of schemas in list order. The properties are
 * moved into a map once, every schema that applies edits that map together with the state's name
 * and version, and the map is written back at the end. Within one schema a matching state rule
 * replaces everything; the section-by-section changes run only when no rule did. The version is
 * read again before each schema, so a change made by one schema decides which later ones apply.
 */
#include "blocks/upgrade_schema.hpp"

#include <algorithm>
#include <set>

namespace korvel {
namespace {

// Only the properties the rule lists are compared, by type and by value. Others in the state are
// ignored, so a rule with an empty old_state matches every state.
bool rule_matches_old_state(const RemappedStateRule& rule, const SchemaPropertyMap& properties) {
    return std::all_of(rule.old_state.begin(), rule.old_state.end(), [&](const auto& wanted) {
        const auto found = properties.find(wanted.first);
        return found != properties.end() && found->second.type == wanted.second.type &&
               found->second.value == wanted.second.value;
    });
}

// The name a flattening spells, or nothing when its property is absent or of another type.
std::optional<std::string> flattened_block_name(const FlattenedName& flattening, const SchemaPropertyMap& properties) {
    const auto flattened = properties.find(flattening.flattened_property);
    if (flattened == properties.end() || flattened->second.type != flattening.flattened_type) return std::nullopt;
    // With prefix "minecraft:", suffix "_wool" and a remap from "silver" to "light_gray", the
    // value "silver" gives "minecraft:light_gray_wool". A value without a remap is used as it
    // stands.
    const auto remapped = flattening.flattened_value_remaps.find(flattened->second.value);
    const std::string& value = remapped == flattening.flattened_value_remaps.end() ? flattened->second.value
                                                                                   : remapped->second;
    return flattening.prefix + value + flattening.suffix;
}

// The block name a rule gives, or nothing when its flattened property does not fit.
std::optional<std::string> rule_block_name(const RemappedStateRule& rule, const SchemaPropertyMap& properties) {
    if (!rule.new_name.empty()) return rule.new_name;
    return flattened_block_name(rule.flattened, properties);
}

// Rules are tried in order and the first that both matches and yields a name wins. False means
// neither state nor properties was touched, which the caller relies on before it tries the
// sections.
bool apply_state_rules(const UpgradeSchema& schema, const std::string& name, BlockState& state,
                       SchemaPropertyMap& properties) {
    const auto rules = schema.remapped_states.find(name);
    if (rules == schema.remapped_states.end()) return false;
    for (const RemappedStateRule& rule : rules->second) {
        if (!rule_matches_old_state(rule, properties)) continue;
        std::optional<std::string> new_name = rule_block_name(rule, properties);
        // A match whose flattened property is absent or of another type is passed over, and the
        // next rule gets its turn.
        if (!new_name) continue;
        SchemaPropertyMap replaced = rule.new_state;
        // The state becomes new_state plus the copied properties, and anything else is dropped. A
        // copied value overrides a new_state entry of the same name, and one the old state lacks
        // is skipped.
        for (const std::string& copied : rule.copied_state) {
            if (const auto old = properties.find(copied); old != properties.end()) replaced[copied] = old->second;
        }
        state.name = std::move(*new_name);
        properties = std::move(replaced);
        state.version = schema.version;
        return true;
    }
    return false;
}

// All sections are looked up by the name the block had before this schema, even after a rename or
// flattening has chosen a new one. The order matters: additions come before removals, and both
// before property renames and value remaps.
void apply_schema_sections(const UpgradeSchema& schema, const std::string& name, BlockState& state,
                           SchemaPropertyMap& properties) {
    bool changed = false;
    std::string new_name = name;
    if (const auto renamed = schema.renamed_ids.find(name); renamed != schema.renamed_ids.end()) {
        new_name = renamed->second;
        // A renamed id takes precedence: flattening is considered only for a name without one.
        changed = true;
    } else if (const auto flattening = schema.flattened_properties.find(name);
               flattening != schema.flattened_properties.end()) {
        // The flattened value moves into the name and leaves the state.
        if (std::optional<std::string> flattened = flattened_block_name(flattening->second, properties)) {
            new_name = std::move(*flattened);
            properties.erase(flattening->second.flattened_property);
            changed = true;
        }
    }
    if (const auto added = schema.added_properties.find(name); added != schema.added_properties.end()) {
        for (const auto& [property_name, property] : added->second) {
            // An existing property keeps its value. The insertion stands left of the ||, so it
            // still runs once changed is true; the other way round, only the first addition would
            // happen.
            changed = properties.try_emplace(property_name, property).second || changed;
        }
    }
    if (const auto removed = schema.removed_properties.find(name); removed != schema.removed_properties.end()) {
        for (const std::string& property_name : removed->second) changed = properties.erase(property_name) > 0 || changed;
    }
    if (const auto renamed = schema.renamed_properties.find(name); renamed != schema.renamed_properties.end()) {
        for (const auto& [old_name, next_name] : renamed->second) {
            const auto old = properties.find(old_name);
            if (old == properties.end()) continue;
            // Remaps are listed under the old property name, so the value is converted before the
            // entry moves to its new name.
            BlockStateProperty property = remap_property_value(schema, name, old_name, old->second);
            properties.erase(old);
            property.name = next_name;
            // A property already present under the new name is overwritten.
            properties.insert_or_assign(next_name, std::move(property));
            changed = true;
        }
    }
    if (const auto remapped = schema.remapped_property_values.find(name);
        remapped != schema.remapped_property_values.end()) {
        for (const auto& entry : remapped->second) {
            const auto present = properties.find(entry.first);
            if (present == properties.end()) continue;
            BlockStateProperty result = remap_property_value(schema, name, entry.first, present->second);
            if (result.type != present->second.type || result.value != present->second.value) {
                present->second = std::move(result);
                changed = true;
            }
        }
    }
    // An untouched state keeps its old version as well as its name.
    if (changed) {
        state.name = std::move(new_name);
        state.version = schema.version;
    }
}

// A state saved without a version goes through every schema.
constexpr std::int32_t kUnknownStateVersion = 0;

bool applies_to(const UpgradeSchema& schema, std::int32_t state_version) {
    if (state_version != schema.version) return state_version < schema.version;
    // For a schema of version 5, a state at 5 skips the first schema of that version but takes the
    // later ones. A state at 0 also takes a first schema whose own version is 0.
    return !schema.first_of_version || state_version == kUnknownStateVersion;
}

}  // namespace

void mark_first_of_versions(UpgradeSchemaList& schemas) {
    // insert reports true only when the version was not yet in the set, so the result depends on
    // the final order of the list.
    std::set<std::int32_t> seen;
    for (UpgradeSchema& schema : schemas) schema.first_of_version = seen.insert(schema.version).second;
}

BlockStateProperty remap_property_value(const UpgradeSchema& schema, const std::string& block_name,
                                        const std::string& property_name, const BlockStateProperty& property) {
    const auto by_block = schema.remapped_property_values.find(block_name);
    if (by_block == schema.remapped_property_values.end()) return property;
    const auto remaps = by_block->second.find(property_name);
    if (remaps == by_block->second.end()) return property;
    // The first remap equal in type and value wins and is applied once, without following chains.
    // The result keeps the property's own name, not the remap's.
    for (const ValueRemap& remap : remaps->second) {
        if (remap.old_value.type == property.type && remap.old_value.value == property.value) {
            return BlockStateProperty{property.name, remap.new_value.type, remap.new_value.value};
        }
    }
    return property;
}

BlockState apply_upgrade_schemas(const UpgradeSchemaList& schemas, BlockState state) {
    SchemaPropertyMap properties;
    for (BlockStateProperty& property : state.states) {
        // The key is copied first because the property, name included, is moved in the same call.
        // Of two properties with one name, the later stays.
        std::string key = property.name;
        properties.insert_or_assign(std::move(key), std::move(property));
    }
    for (const UpgradeSchema& schema : schemas) {
        // A state at 3 meeting schemas 5, 5 and 7 may be raised to 5 by the first. The second
        // still applies, as it is not the first of its version, and then 7 does.
        if (!applies_to(schema, state.version)) continue;
        const std::string name = state.name;
        if (!apply_state_rules(schema, name, state, properties)) apply_schema_sections(schema, name, state, properties);
    }
    state.states.clear();
    state.states.reserve(properties.size());
    // The states come back sorted by name, whatever order they arrived in.
    for (auto& entry : properties) state.states.push_back(std::move(entry.second));
    return state;
}

}  // namespace korvel
