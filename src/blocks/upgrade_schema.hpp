#pragma once
// Block upgrade schemas: a folder of JSON files that say, version by version,
// how older block names, properties and values change. Loading yields one
// shared, immutable list and a function object that applies it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>


#include "platform/result.hpp"
#include "blocks/block_state.hpp"

namespace korvel {

// Property name -> property, ordered byte-wise by name, one entry per name.
using SchemaPropertyMap = std::map<std::string, BlockStateProperty>;

struct ValueRemap {
    BlockStateProperty old_value;
    BlockStateProperty new_value;
};

// A block name spelled from one property's value: prefix, the value (or its
// replacement), suffix. The property must have `flattened_type`.
struct FlattenedName {
    std::string prefix;
    std::string flattened_property;
    BlockStatePropertyType flattened_type = BlockStatePropertyType::string_value;
    std::string suffix;
    std::unordered_map<std::string, std::string> flattened_value_remaps;
};

struct RemappedStateRule {
    SchemaPropertyMap old_state;
    std::string new_name;
    FlattenedName flattened;
    SchemaPropertyMap new_state;
    std::vector<std::string> copied_state;
};

struct UpgradeSchema {
    std::int32_t version = 0;
    // No earlier schema of the list ends at this version: the game introduced
    // the version with this one, so a state stamped with it has been through it.
    // The later schemas of the version changed states without a new stamp.
    bool first_of_version = true;
    std::unordered_map<std::string, std::string> renamed_ids;
    std::unordered_map<std::string, SchemaPropertyMap> added_properties;
    std::unordered_map<std::string, std::vector<std::string>> removed_properties;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> renamed_properties;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<ValueRemap>>>
        remapped_property_values;
    std::unordered_map<std::string, std::vector<RemappedStateRule>> remapped_states;
    // Blocks whose name takes one property's value, which then leaves the state.
    std::unordered_map<std::string, FlattenedName> flattened_properties;
};

using UpgradeSchemaList = std::vector<UpgradeSchema>;

// Empty when no schemas are loaded; copies share the loaded list.
using BlockUpgrade = std::function<BlockState(BlockState)>;

Result<BlockUpgrade> load_upgrade_schemas(const std::filesystem::path& folder);

// Sets `first_of_version` on the first schema of the list to end at each version
// and clears it on the later ones.
void mark_first_of_versions(UpgradeSchemaList& schemas);

// A state goes through the schemas newer than its version and through the later
// schemas of its own version, not the first: its version says it has been through
// that one. A state without a version (0) goes through them all.
BlockState apply_upgrade_schemas(const UpgradeSchemaList& schemas, BlockState state);
BlockStateProperty remap_property_value(const UpgradeSchema& schema, const std::string& block_name,
                                        const std::string& property_name, const BlockStateProperty& property);

}  // namespace korvel
