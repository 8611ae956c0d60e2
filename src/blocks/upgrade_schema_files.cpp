// Reading the upgrade schema files into the list the upgrade function applies.
// A member reads as the JSON library would hand it over: an object's members
// in byte order of their keys, a repeated key holding its last value, and the
// library's own type errors when a member has another type.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/asset_json.hpp"
#include "blocks/upgrade_schema.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace dom = simdjson::dom;
using StringMap = std::unordered_map<std::string, std::string>;

// These errors derive from std::exception, so load_upgrade_schemas turns them into a failed
// result.
[[noreturn]] void throw_type_error(int id, const std::string& text) {
    throw nlohmann::json::type_error::create(id, text, nullptr);
}

// The members of a value that must be an object, as a reference to one would.
std::vector<AssetMember> members_of(AssetValue value) {
    if (!is_object(value)) {
        throw_type_error(303, std::string("incompatible ReferenceType for get_ref, actual type is ") +
                                  asset_type_name(value));
    }
    return object_members(value);
}

// The type check must come first, because value_unsafe hands out the array without looking at the
// error state.
dom::array elements_of(AssetValue value) {
    if (!is_array(value)) {
        throw_type_error(303, std::string("incompatible ReferenceType for get_ref, actual type is ") +
                                  asset_type_name(value));
    }
    return value.get_array().value_unsafe();
}

// Id 302 is the library's error for a failed conversion to a value, while members_of and
// elements_of raise 303, its error for a failed reference. Which helper a reader calls therefore
// decides the error a wrong type gives.
void require_conversion(bool holds, const char* wanted, AssetValue value) {
    if (!holds) throw_type_error(302, std::string("type must be ") + wanted + ", but is " + asset_type_name(value));
}

std::string string_of(AssetValue value) { return std::string(asset_string(value)); }

// One element that string_of rejects with an exception fails the whole list; nothing is skipped.
std::vector<std::string> string_list_of(AssetValue value) {
    require_conversion(is_array(value), "array", value);
    const dom::array elements = value.get_array().value_unsafe();
    std::vector<std::string> list;
    list.reserve(elements.size());
    for (const AssetValue element : elements) list.push_back(string_of(element));
    return list;
}

// The map owns copies of its keys and values, so it does not depend on the parsed document.
StringMap string_map_of(AssetValue value) {
    require_conversion(is_object(value), "object", value);
    StringMap map;
    for (const AssetMember& member : object_members(value)) map.emplace(member.key, string_of(member.value));
    return map;
}

// A missing key gives the empty value of whatever type read returns: "" for string_of, an empty
// map for string_map_of. A member that is present but null is not missing; it goes to read, which
// may reject it.
template <typename Read>
auto member_or_default(AssetValue object, std::string_view key, Read read) -> decltype(read(object)) {
    const auto found = find_member(object, key);
    return found ? read(*found) : decltype(read(object)){};
}

// The member of an object named by at(): the library's errors for another type or a missing key.
AssetValue member_at(AssetValue object, std::string_view key) {
    if (!is_object(object)) throw_type_error(304, std::string("cannot use at() with ") + asset_type_name(object));
    const auto found = find_member(object, key);
    if (!found) throw nlohmann::json::out_of_range::create(403, "key '" + std::string(key) + "' not found", nullptr);
    return *found;
}

// simdjson gives UINT64 to integers too large for a signed 64-bit value, so both types have to be
// accepted. A number written 1.0 is a double and does not count.
bool is_integer(AssetValue value) {
    return value.type() == dom::element_type::INT64 || value.type() == dom::element_type::UINT64;
}

// The value must have passed is_integer, since neither getter checks here. A negative number keeps
// its two's complement bits: -1 becomes 64 set bits, from which the callers take the low 8 or 32.
std::uint64_t integer_bits(AssetValue value) {
    if (value.type() == dom::element_type::UINT64) return value.get_uint64().value_unsafe();
    return static_cast<std::uint64_t>(value.get_int64().value_unsafe());
}

// The members are tried in the order byte, int, string, and one of the wrong type is passed over
// as if absent. Nothing comes back when none fits, and both callers make that an error.
std::optional<BlockStateProperty> read_property_value(const std::string& name, AssetValue value) {
    if (!is_object(value)) return std::nullopt;
    if (const auto found = find_member(value, "byte"); found && is_integer(*found)) {
        // Only the low 8 bits count and they are written unsigned: -1 gives "255" and 256 gives
        // "0".
        const auto low_bits = static_cast<std::uint8_t>(integer_bits(*found));
        return BlockStateProperty{name, BlockStatePropertyType::byte_value, std::to_string(low_bits)};
    }
    if (const auto found = find_member(value, "int"); found && is_integer(*found)) {
        // Only the low 32 bits count, read as signed: 4294967295 gives "-1".
        const auto low_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer_bits(*found)));
        return BlockStateProperty{name, BlockStatePropertyType::int_value, std::to_string(low_bits)};
    }
    if (const auto found = find_member(value, "string"); found && is_string(*found)) {
        return BlockStateProperty{name, BlockStatePropertyType::string_value, string_of(*found)};
    }
    return std::nullopt;
}

SchemaPropertyMap read_property_map(AssetValue value) {
    SchemaPropertyMap properties;
    // Null stands for no properties, whereas any other non-object is an error.
    if (value.type() == dom::element_type::NULL_VALUE) return properties;
    if (!is_object(value)) throw std::runtime_error("upgrade schema 属性不是 object");
    for (const AssetMember& member : object_members(value)) {
        std::string name(member.key);
        auto property = read_property_value(name, member.value);
        // One unreadable property stops the whole load, so a schema is never applied with part of
        // its properties.
        if (!property) throw std::runtime_error("upgrade schema 属性类型无效: " + name);
        properties.insert_or_assign(std::move(name), std::move(*property));
    }
    return properties;
}

std::int32_t schema_version(AssetValue root) {
    members_of(root);  // the library's type error for a non-object root
    std::uint32_t packed = 0;
    for (const char* key : {"maxVersionMajor", "maxVersionMinor", "maxVersionPatch", "maxVersionRevision"}) {
        const auto found = find_member(root, key);
        packed = (packed << 8) | (found ? asset_number_as_u32(*found) : 0u);
    }
    return static_cast<std::int32_t>(packed);
}

// The type a flattened property must have: a string unless the file names byte or int.
BlockStatePropertyType flattened_property_type(AssetValue flattening) {
    // A missing member reads as "", which falls through to the string type, as does any other
    // unrecognised name.
    const std::string type = member_or_default(flattening, "flattenedPropertyType", string_of);
    if (type == "byte") return BlockStatePropertyType::byte_value;
    if (type == "int") return BlockStatePropertyType::int_value;
    return BlockStatePropertyType::string_value;
}

FlattenedName read_flattened_name(AssetValue flattening) {
    FlattenedName name;
    name.prefix = member_or_default(flattening, "prefix", string_of);
    name.flattened_property = member_or_default(flattening, "flattenedProperty", string_of);
    name.flattened_type = flattened_property_type(flattening);
    name.suffix = member_or_default(flattening, "suffix", string_of);
    // Without this member the map is empty and flattened_block_name uses each value unchanged.
    name.flattened_value_remaps = member_or_default(flattening, "flattenedValueRemaps", string_map_of);
    return name;
}

RemappedStateRule read_state_rule(AssetValue rule_object) {
    // Called only for its type error; find_member below then works on a known object.
    members_of(rule_object);
    RemappedStateRule rule;
    if (const auto found = find_member(rule_object, "oldState")) rule.old_state = read_property_map(*found);
    rule.new_name = member_or_default(rule_object, "newName", string_of);
    if (const auto found = find_member(rule_object, "newState")) rule.new_state = read_property_map(*found);
    rule.copied_state = member_or_default(rule_object, "copiedState", string_list_of);
    // Anything but an object is ignored without an error, which leaves the flattening at its empty
    // defaults. rule_block_name looks at it only when newName is empty.
    if (const auto found = find_member(rule_object, "newFlattenedName"); found && is_object(*found)) {
        rule.flattened = read_flattened_name(*found);
    }
    return rule;
}

using RemapIndex = std::unordered_map<std::string, std::vector<ValueRemap>>;

// Reads the named remap lists that blocks refer to by key. The remaps are stored without a
// property name, because one list can serve several properties; remap_property_value puts the name
// of the changed property into its result.
RemapIndex read_remap_index(AssetValue index_object) {
    RemapIndex index;
    for (const AssetMember& member : members_of(index_object)) {
        // The entry is created before its elements are read, so an empty array still counts as a
        // known list and read_value_remaps finds it.
        std::vector<ValueRemap>& list = index[std::string(member.key)];
        for (const AssetValue element : elements_of(member.value)) {
            const auto old_value = read_property_value(std::string(), member_at(element, "old"));
            const auto new_value = read_property_value(std::string(), member_at(element, "new"));
            if (!old_value || !new_value) throw std::runtime_error("upgrade value remap 无效");
            list.push_back(ValueRemap{*old_value, *new_value});
        }
    }
    return index;
}

void read_renames(AssetValue root, UpgradeSchema& schema) {
    schema.renamed_ids = member_or_default(root, "renamedIds", string_map_of);
    if (const auto found = find_member(root, "addedProperties")) {
        for (const AssetMember& block : members_of(*found)) {
            // A null here records an empty map, so the block is listed but gains nothing.
            schema.added_properties[std::string(block.key)] = read_property_map(block.value);
        }
    }
    if (const auto found = find_member(root, "removedProperties")) {
        // The conversion check replaces members_of here and for renamedProperties, so a wrong type
        // gives error 302, where addedProperties gives 303.
        require_conversion(is_object(*found), "object", *found);
        for (const AssetMember& block : object_members(*found)) {
            schema.removed_properties.emplace(block.key, string_list_of(block.value));
        }
    }
    if (const auto found = find_member(root, "renamedProperties")) {
        require_conversion(is_object(*found), "object", *found);
        for (const AssetMember& block : object_members(*found)) {
            schema.renamed_properties.emplace(block.key, string_map_of(block.value));
        }
    }
}

// Joins two members of the file: remappedPropertyValues maps block and property to a key, and the
// index maps that key to a list of remaps. If the "color" of a block names "color_01", that
// property receives a copy of the list stored under "color_01".
void read_value_remaps(AssetValue root, UpgradeSchema& schema) {
    RemapIndex index;
    if (const auto found = find_member(root, "remappedPropertyValuesIndex")) index = read_remap_index(*found);
    const auto found = find_member(root, "remappedPropertyValues");
    // The index has been read by now, so an invalid one fails the load even when no block uses it.
    if (!found) return;
    for (const AssetMember& block : members_of(*found)) {
        for (const AssetMember& property : members_of(block.value)) {
            const auto entry = index.find(string_of(property.value));
            // A key without a list is an error, since skipping it would leave old values in
            // upgraded states unnoticed.
            if (entry == index.end()) throw std::runtime_error("upgrade value remap index 缺失");
            schema.remapped_property_values[std::string(block.key)][std::string(property.key)] = entry->second;
        }
    }
}

// Builds one schema from its file. first_of_version keeps its default here, because it can be
// settled only once the whole list is known.
UpgradeSchema read_schema(AssetValue root) {
    UpgradeSchema schema;
    schema.version = schema_version(root);
    read_renames(root, schema);
    read_value_remaps(root, schema);
    if (const auto found = find_member(root, "flattenedProperties")) {
        for (const AssetMember& block : members_of(*found)) {
            // A block whose entry is not an object is left out without an error.
            if (is_object(block.value)) schema.flattened_properties[std::string(block.key)] = read_flattened_name(block.value);
        }
    }
    if (const auto found = find_member(root, "remappedStates")) {
        for (const AssetMember& block : members_of(*found)) {
            for (const AssetValue rule : elements_of(block.value)) {
                // The rules keep their order in the file, which apply_state_rules depends on: the
                // first usable match wins.
                schema.remapped_states[std::string(block.key)].push_back(read_state_rule(rule));
            }
        }
    }
    return schema;
}

// Takes the regular files directly in the folder, without descending into subfolders. The
// extension must be exactly ".json", in lower case.
std::vector<std::filesystem::path> schema_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // A directory is listed in no particular order, while schemas must be applied in a fixed one.
    // Paths compare as text, not as numbers: "0101.json" comes before "0111.json", but "10.json"
    // also comes before "9.json".
    std::sort(files.begin(), files.end());
    return files;
}

// The returned schema owns all its strings, so nothing in it refers to the parsed file and one
// reader can serve the whole folder.
UpgradeSchema read_schema_file(AssetJsonReader& reader, const std::filesystem::path& path) {
    const std::optional<AssetValue> root = reader.read(path);
    if (!root) throw std::runtime_error("无法读取 " + platform::narrow_path_text(path));
    return read_schema(*root);
}

}  // namespace

// Loads everything or nothing: an exception from any file, or from listing a folder that does not
// exist, becomes a failed result and the schemas read so far are discarded.
Result<BlockUpgrade> load_upgrade_schemas(const std::filesystem::path& folder) {
    auto schemas = std::make_shared<UpgradeSchemaList>();
    try {
        // A typed value written -0 is the integer 0, as the JSON library reads it.
        AssetJsonReader reader(SignedZero::integer);
        for (const std::filesystem::path& file : schema_files_in(folder)) {
            schemas->push_back(read_schema_file(reader, file));
        }
    } catch (const std::exception& error) {
        return make_failure<BlockUpgrade>(std::string("加载 block upgrade schemas 失败: ") + error.what());
    }
    // A folder without schema files is a failure, not an upgrade that changes nothing.
    if (schemas->empty()) return make_failure<BlockUpgrade>("block upgrade schema 目录为空");
    // This has to wait until every file is in the list in its final order, and it must come before
    // the list is shared as const.
    mark_first_of_versions(*schemas);
    std::shared_ptr<const UpgradeSchemaList> shared = std::move(schemas);
    // The function holds the shared pointer by value, so the list lives as long as any copy of the
    // function does.
    return make_value<BlockUpgrade>(
        [shared](BlockState state) { return apply_upgrade_schemas(*shared, std::move(state)); });
}

}  // namespace korvel
