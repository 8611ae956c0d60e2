#include "blocks/mapping_tables.hpp"

#include <string>
#include <utility>

#include "blocks/decimal_conversion.hpp"
#include "blocks/state_text.hpp"

namespace korvel {
namespace {

using nlohmann::json;

inline constexpr std::uint32_t kLargestDataValue = 65535;

// The member of the given JSON type, or null when it is absent or of another type.
const json* member_of_type(const json& root, const char* key, json::value_t type) {
    const auto found = root.find(key);
    if (found == root.end() || found->type() != type) return nullptr;
    return &*found;
}

const json* object_member(const json& root, const char* key) {
    return member_of_type(root, key, json::value_t::object);
}

std::vector<std::uint32_t> read_u32_array(const json& array) {
    std::vector<std::uint32_t> values;
    values.reserve(array.size());
    for (const json& element : array) values.push_back(json_number_as_u32(element));
    return values;
}

// A data key: decimal text that runs to its end, at most 65535.
// Text that starts with no digit or overflows throws the conversion's error.
Result<std::uint16_t> read_data_key(const std::string& key) {
    std::size_t consumed = 0;
    const std::uint32_t value = convert_stoul(key, &consumed);
    if (consumed != key.size() || value > kLargestDataValue) {
        return make_failure<std::uint16_t>("legacy_to_runtime data 无效: " + key);
    }
    return make_value(static_cast<std::uint16_t>(value));
}

Result<void> read_legacy_ids(const json& table, RegistryTables& tables) {
    tables.legacy_ids.reserve(table.size());
    for (const auto& [name, by_data] : table.items()) {
        if (!by_data.is_object()) continue;
        auto& target = tables.legacy_ids[normalize_block_name_lower(name)];
        for (const auto& [data_key, id] : by_data.items()) {
            const Result<std::uint16_t> data = read_data_key(data_key);
            if (!data.ok) return forward_error<void>(data);
            target.try_emplace(data.value, json_number_as_u32(id));
        }
    }
    return make_ok();
}

void read_legacy_defaults(const json& table, RegistryTables& tables) {
    tables.legacy_default_ids.reserve(table.size());
    for (const auto& [name, id] : table.items()) {
        tables.legacy_default_ids.try_emplace(normalize_block_name_lower(name), json_number_as_u32(id));
    }
}

template <typename Value, typename Read>
void read_legacy_state_table(const json& table, TextKeyMap<TextKeyMap<Value>>& target, Read read_value) {
    target.reserve(table.size());
    for (const auto& [name, by_state] : table.items()) {
        if (!by_state.is_object()) continue;
        auto& states = target[normalize_block_name_lower(name)];
        states.reserve(states.size() + by_state.size());
        for (const auto& [state_text, value] : by_state.items()) states.try_emplace(state_text, read_value(value));
    }
}

}  // namespace

Result<void> read_schematic_indices(const json& root, RegistryTables& tables) {
    const json* indices = member_of_type(root, "schematic_indices", json::value_t::array);
    if (indices == nullptr) return make_ok();
    if (indices->size() != kSchematicIdCount) return make_error("schematic 映射长度不是 65536");
    tables.schematic_ids = read_u32_array(*indices);
    tables.schematic_loaded = true;
    return make_ok();
}

void read_bdx_117_indices(const json& root, RegistryTables& tables) {
    if (const json* list = member_of_type(root, "bdx_117_indices", json::value_t::array)) {
        tables.bdx_117_ids = read_u32_array(*list);
    }
}

void read_java_tables(const json& root, RegistryTables& tables) {
    if (const json* java = object_member(root, "java_to_runtime")) {
        tables.java_ids.reserve(java->size());
        for (const auto& [text, id] : java->items()) {
            tables.java_ids.insert_or_assign(canonical_state_text(text), json_number_as_u32(id));
        }
    }
    if (const json* defaults = object_member(root, "java_default_runtime")) {
        tables.java_default_ids.reserve(defaults->size());
        for (const auto& [name, id] : defaults->items()) {
            tables.java_default_ids.try_emplace(normalize_block_name_lower(name), json_number_as_u32(id));
        }
    }
}

Result<void> read_legacy_tables(const json& root, RegistryTables& tables) {
    if (const json* legacy = object_member(root, "legacy_to_runtime")) {
        if (Result<void> read = read_legacy_ids(*legacy, tables); !read.ok) return read;
    }
    if (const json* defaults = object_member(root, "legacy_default_runtime")) read_legacy_defaults(*defaults, tables);
    if (const json* states = object_member(root, "legacy_state_to_runtime")) {
        read_legacy_state_table(*states, tables.legacy_state_ids, [](const json& v) { return json_number_as_u32(v); });
    }
    if (const json* orders = object_member(root, "legacy_state_order")) {
        read_legacy_state_table(*orders, tables.legacy_state_orders, [](const json& v) { return json_number_as_u64(v); });
    }
    return make_ok();
}

}  // namespace korvel
