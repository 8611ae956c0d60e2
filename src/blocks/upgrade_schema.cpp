#include "blocks/upgrade_schema.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "blocks/decimal_conversion.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

using nlohmann::json;

const json::object_t& members_of(const json& value) { return value.get_ref<const json::object_t&>(); }

std::int32_t schema_version(const json& root) {
    const auto part = [&](const char* key) -> std::uint32_t {
        const auto found = root.find(key);
        return found == root.end() ? 0u : json_number_as_u32(*found);
    };
    if (!root.is_object()) members_of(root);  // the library's type error for a non-object root
    const std::uint32_t packed = (part("maxVersionMajor") << 24) | (part("maxVersionMinor") << 16) |
                                 (part("maxVersionPatch") << 8) | part("maxVersionRevision");
    return static_cast<std::int32_t>(packed);
}

template <typename T>
T member_or_default(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? T{} : found->template get<T>();
}

RemappedStateRule read_state_rule(const json& rule_object) {
    members_of(rule_object);
    RemappedStateRule rule;
    if (const auto found = rule_object.find("oldState"); found != rule_object.end()) {
        rule.old_state = parse_schema_property_map(*found);
    }
    rule.new_name = member_or_default<std::string>(rule_object, "newName");
    if (const auto found = rule_object.find("newState"); found != rule_object.end()) {
        rule.new_state = parse_schema_property_map(*found);
    }
    rule.copied_state = member_or_default<std::vector<std::string>>(rule_object, "copiedState");
    if (const auto found = rule_object.find("newFlattenedName"); found != rule_object.end() && found->is_object()) {
        rule.prefix = member_or_default<std::string>(*found, "prefix");
        rule.flattened_property = member_or_default<std::string>(*found, "flattenedProperty");
        rule.suffix = member_or_default<std::string>(*found, "suffix");
        rule.flattened_value_remaps =
            member_or_default<std::unordered_map<std::string, std::string>>(*found, "flattenedValueRemaps");
    }
    return rule;
}

using RemapIndex = std::unordered_map<std::string, std::vector<ValueRemap>>;

RemapIndex read_remap_index(const json& index_object) {
    RemapIndex index;
    for (const auto& [index_name, remaps] : members_of(index_object)) {
        std::vector<ValueRemap>& list = index[index_name];
        for (const json& element : remaps.get_ref<const json::array_t&>()) {
            const auto old_value = parse_schema_property_value(std::string(), element.at("old"));
            const auto new_value = parse_schema_property_value(std::string(), element.at("new"));
            if (!old_value || !new_value) throw std::runtime_error("upgrade value remap 无效");
            list.push_back(ValueRemap{*old_value, *new_value});
        }
    }
    return index;
}

UpgradeSchema read_schema(const json& root) {
    UpgradeSchema schema;
    schema.version = schema_version(root);
    schema.renamed_ids = member_or_default<std::unordered_map<std::string, std::string>>(root, "renamedIds");
    if (const auto found = root.find("addedProperties"); found != root.end()) {
        for (const auto& [block, properties] : members_of(*found)) {
            schema.added_properties[block] = parse_schema_property_map(properties);
        }
    }
    schema.removed_properties =
        member_or_default<std::unordered_map<std::string, std::vector<std::string>>>(root, "removedProperties");
    schema.renamed_properties =
        member_or_default<std::unordered_map<std::string, std::unordered_map<std::string, std::string>>>(
            root, "renamedProperties");
    RemapIndex index;
    if (const auto found = root.find("remappedPropertyValuesIndex"); found != root.end()) {
        index = read_remap_index(*found);
    }
    if (const auto found = root.find("remappedPropertyValues"); found != root.end()) {
        for (const auto& [block, by_property] : members_of(*found)) {
            for (const auto& [property, index_name] : members_of(by_property)) {
                const auto entry = index.find(index_name.get<std::string>());
                if (entry == index.end()) throw std::runtime_error("upgrade value remap index 缺失");
                schema.remapped_property_values[block][property] = entry->second;
            }
        }
    }
    if (const auto found = root.find("remappedStates"); found != root.end()) {
        for (const auto& [block, rules] : members_of(*found)) {
            for (const json& rule : rules.get_ref<const json::array_t&>()) {
                schema.remapped_states[block].push_back(read_state_rule(rule));
            }
        }
    }
    return schema;
}

std::vector<std::filesystem::path> schema_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

UpgradeSchema read_schema_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("无法读取 " + platform::narrow_path_text(path));
    json root;
    stream >> root;
    return read_schema(root);
}

bool rule_matches_old_state(const RemappedStateRule& rule, const SchemaPropertyMap& properties) {
    return std::all_of(rule.old_state.begin(), rule.old_state.end(), [&](const auto& wanted) {
        const auto found = properties.find(wanted.first);
        return found != properties.end() && found->second.type == wanted.second.type &&
               found->second.value == wanted.second.value;
    });
}

// The block name a rule gives, or nothing when its flattened property is absent.
std::optional<std::string> rule_block_name(const RemappedStateRule& rule, const SchemaPropertyMap& properties) {
    if (!rule.new_name.empty()) return rule.new_name;
    const auto flattened = properties.find(rule.flattened_property);
    if (flattened == properties.end() || flattened->second.type != BlockStatePropertyType::string_value) {
        return std::nullopt;
    }
    const auto remapped = rule.flattened_value_remaps.find(flattened->second.value);
    const std::string& value = remapped == rule.flattened_value_remaps.end() ? flattened->second.value
                                                                             : remapped->second;
    return rule.prefix + value + rule.suffix;
}

bool apply_state_rules(const UpgradeSchema& schema, const std::string& name, BlockState& state,
                       SchemaPropertyMap& properties) {
    const auto rules = schema.remapped_states.find(name);
    if (rules == schema.remapped_states.end()) return false;
    for (const RemappedStateRule& rule : rules->second) {
        if (!rule_matches_old_state(rule, properties)) continue;
        std::optional<std::string> new_name = rule_block_name(rule, properties);
        if (!new_name) continue;
        SchemaPropertyMap replaced = rule.new_state;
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

void apply_schema_sections(const UpgradeSchema& schema, const std::string& name, BlockState& state,
                           SchemaPropertyMap& properties) {
    bool changed = false;
    std::string new_name = name;
    if (const auto renamed = schema.renamed_ids.find(name); renamed != schema.renamed_ids.end()) {
        new_name = renamed->second;
        changed = true;
    }
    if (const auto added = schema.added_properties.find(name); added != schema.added_properties.end()) {
        for (const auto& [property_name, property] : added->second) {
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
            BlockStateProperty property = remap_property_value(schema, name, old_name, old->second);
            properties.erase(old);
            property.name = next_name;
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
    if (changed) {
        state.name = std::move(new_name);
        state.version = schema.version;
    }
}

}  // namespace

std::optional<BlockStateProperty> parse_schema_property_value(const std::string& name, const json& value) {
    if (!value.is_object()) return std::nullopt;
    if (const auto found = value.find("byte"); found != value.end() && found->is_number_integer()) {
        const auto low_bits = static_cast<std::uint8_t>(found->get<std::uint64_t>());
        return BlockStateProperty{name, BlockStatePropertyType::byte_value, std::to_string(low_bits)};
    }
    if (const auto found = value.find("int"); found != value.end() && found->is_number_integer()) {
        const auto low_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->get<std::uint64_t>()));
        return BlockStateProperty{name, BlockStatePropertyType::int_value, std::to_string(low_bits)};
    }
    if (const auto found = value.find("string"); found != value.end() && found->is_string()) {
        return BlockStateProperty{name, BlockStatePropertyType::string_value, found->get<std::string>()};
    }
    return std::nullopt;
}

SchemaPropertyMap parse_schema_property_map(const json& value) {
    SchemaPropertyMap properties;
    if (value.is_null()) return properties;
    if (!value.is_object()) throw std::runtime_error("upgrade schema 属性不是 object");
    for (const auto& [name, typed] : value.items()) {
        auto property = parse_schema_property_value(name, typed);
        if (!property) throw std::runtime_error("upgrade schema 属性类型无效: " + name);
        properties.insert_or_assign(name, std::move(*property));
    }
    return properties;
}

BlockStateProperty remap_property_value(const UpgradeSchema& schema, const std::string& block_name,
                                        const std::string& property_name, const BlockStateProperty& property) {
    const auto by_block = schema.remapped_property_values.find(block_name);
    if (by_block == schema.remapped_property_values.end()) return property;
    const auto remaps = by_block->second.find(property_name);
    if (remaps == by_block->second.end()) return property;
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
        std::string key = property.name;
        properties.insert_or_assign(std::move(key), std::move(property));
    }
    for (const UpgradeSchema& schema : schemas) {
        if (state.version > schema.version) continue;
        const std::string name = state.name;
        if (!apply_state_rules(schema, name, state, properties)) apply_schema_sections(schema, name, state, properties);
    }
    state.states.clear();
    state.states.reserve(properties.size());
    for (auto& entry : properties) state.states.push_back(std::move(entry.second));
    return state;
}

Result<BlockUpgrade> load_upgrade_schemas(const std::filesystem::path& folder) {
    auto schemas = std::make_shared<UpgradeSchemaList>();
    try {
        const std::vector<std::filesystem::path> files = schema_files_in(folder);
        for (const std::filesystem::path& file : files) schemas->push_back(read_schema_file(file));
    } catch (const std::exception& error) {
        return make_failure<BlockUpgrade>(std::string("加载 block upgrade schemas 失败: ") + error.what());
    }
    if (schemas->empty()) return make_failure<BlockUpgrade>("block upgrade schema 目录为空");
    std::shared_ptr<const UpgradeSchemaList> shared = std::move(schemas);
    return make_value<BlockUpgrade>(
        [shared](BlockState state) { return apply_upgrade_schemas(*shared, std::move(state)); });
}

}  // namespace korvel
