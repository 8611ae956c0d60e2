/*
 * Copies the optional tables of the mapping file from parsed JSON into the registry tables. A
 * table that is missing or of another JSON kind is skipped without an error and leaves its target
 * as it was. Block names are normalized before they become keys, so different spellings of one
 * name meet in one entry. The four entry points fill separate members and do not depend on each
 * other's order. Failures are returned for a schematic list of the wrong length and for a bad
 * legacy data key, while text conversions may throw instead.
 */
#include "blocks/mapping_tables.hpp"

#include <string>
#include <utility>

#include "blocks/decimal_conversion.hpp"
#include "blocks/state_text.hpp"

namespace korvel {
namespace {

namespace dom = simdjson::dom;

// The largest 16-bit value; the check against it is what lets the key be narrowed below without
// losing bits.
inline constexpr std::uint32_t kLargestDataValue = 65535;

// The member when it is of that kind, else empty.
std::optional<AssetValue> array_member(AssetValue root, std::string_view key) {
    const auto found = find_member(root, key);
    return found && is_array(*found) ? found : std::nullopt;
}

std::optional<AssetValue> object_member(AssetValue root, std::string_view key) {
    const auto found = find_member(root, key);
    return found && is_object(*found) ? found : std::nullopt;
}

// Keeps one value per element in array order, because the position in the list is the index the
// value is found by.
std::vector<std::uint32_t> read_u32_array(AssetValue array) {
    std::vector<std::uint32_t> values;
    const dom::array elements = array.get_array().value_unsafe();
    values.reserve(elements.size());
    for (const AssetValue element : elements) values.push_back(asset_number_as_u32(element));
    return values;
}

// A data key: decimal text that runs to its end, at most 65535.
// Text that starts with no digit or overflows throws the conversion's error.
Result<std::uint16_t> read_data_key(std::string_view key) {
    std::size_t consumed = 0;
    const std::uint32_t value = convert_stoul(key, &consumed);
    // "12" passes, "12a" is refused because conversion stops after two of three characters, and
    // "65536" is refused by the range.
    if (consumed != key.size() || value > kLargestDataValue) {
        return make_failure<std::uint16_t>("legacy_to_runtime data 无效: " + std::string(key));
    }
    return make_value(static_cast<std::uint16_t>(value));
}

// A failure leaves the blocks read so far in the tables, so the caller must discard them; the
// loader does so by not installing them.
Result<void> read_legacy_ids(AssetValue table, RegistryTables& tables) {
    const std::vector<AssetMember> blocks = object_members(table);
    tables.legacy_ids.reserve(blocks.size());
    for (const AssetMember& block : blocks) {
        if (!is_object(block.value)) continue;
        // Two spellings of a block, such as "Stone" and "minecraft:stone", share this map and
        // their data values are merged. A block with an empty object still gets an entry, with no
        // data values in it.
        auto& target = tables.legacy_ids[normalize_block_name_lower(block.key)];
        for (const AssetMember& entry : object_members(block.value)) {
            const Result<std::uint16_t> data = read_data_key(entry.key);
            if (!data.ok) return forward_error<void>(data);
            // Keys are compared as numbers here: "1" and "01" are both 1, and the first one read
            // stays.
            target.try_emplace(data.value, asset_number_as_u32(entry.value));
        }
    }
    return make_ok();
}

void read_legacy_defaults(AssetValue table, RegistryTables& tables) {
    const std::vector<AssetMember> blocks = object_members(table);
    tables.legacy_default_ids.reserve(blocks.size());
    for (const AssetMember& block : blocks) {
        // The reserved size is an upper bound, since names that normalize alike take a single
        // entry.
        tables.legacy_default_ids.try_emplace(normalize_block_name_lower(block.key), asset_number_as_u32(block.value));
    }
}

// Serves both the state identifiers and the state orders, whose values differ in width; the reader
// passed in picks the 32-bit or 64-bit conversion. State texts are stored exactly as written,
// unlike the Java texts, which are made canonical, so a lookup must use the same spelling.
template <typename Value, typename Read>
void read_legacy_state_table(AssetValue table, TextKeyMap<TextKeyMap<Value>>& target, Read read_value) {
    const std::vector<AssetMember> blocks = object_members(table);
    target.reserve(blocks.size());
    for (const AssetMember& block : blocks) {
        if (!is_object(block.value)) continue;
        auto& states = target[normalize_block_name_lower(block.key)];
        const std::vector<AssetMember> entries = object_members(block.value);
        // Adds to the current size because an earlier spelling of the same block may have filled
        // this map already.
        states.reserve(states.size() + entries.size());
        for (const AssetMember& entry : entries) states.try_emplace(std::string(entry.key), read_value(entry.value));
    }
}

}  // namespace

Result<void> read_schematic_indices(AssetValue root, RegistryTables& tables) {
    const auto indices = array_member(root, "schematic_indices");
    if (!indices) return make_ok();
    // The length is checked before anything is stored, so the loaded flag is never set for a list
    // of another size. A file without the list succeeds with the flag untouched.
    if (child_count(*indices) != kSchematicIdCount) return make_error("schematic 映射长度不是 65536");
    tables.schematic_ids = read_u32_array(*indices);
    tables.schematic_loaded = true;
    return make_ok();
}

void read_bdx_117_indices(AssetValue root, RegistryTables& tables) {
    // No length is demanded here, so an index taken from elsewhere has to be checked against the
    // list's size.
    if (const auto list = array_member(root, "bdx_117_indices")) tables.bdx_117_ids = read_u32_array(*list);
}

void read_java_tables(AssetValue root, RegistryTables& tables) {
    if (const auto java = object_member(root, "java_to_runtime")) {
        const std::vector<AssetMember> texts = object_members(*java);
        tables.java_ids.reserve(texts.size());
        for (const AssetMember& text : texts) {
            // Overwrites on a repeat, whereas the two default tables below keep what came first;
            // swapping the calls would change which identifier wins.
            tables.java_ids.insert_or_assign(canonical_state_text(text.key), asset_number_as_u32(text.value));
        }
    }
    if (const auto defaults = object_member(root, "java_default_runtime")) {
        const std::vector<AssetMember> names = object_members(*defaults);
        tables.java_default_ids.reserve(names.size());
        for (const AssetMember& name : names) {
            tables.java_default_ids.try_emplace(normalize_block_name_lower(name.key), asset_number_as_u32(name.value));
        }
    }
    if (const auto defaults = object_member(root, "java_default_state")) {
        const std::vector<AssetMember> names = object_members(*defaults);
        tables.java_default_states.reserve(names.size());
        for (const AssetMember& name : names) {
            // Tested before the string is read, because reading another JSON type as a string
            // throws and would end the load over one entry.
            if (!is_string(name.value)) continue;
            tables.java_default_states.try_emplace(normalize_block_name_lower(name.key),
                                                   canonical_state_text(asset_string(name.value)));
        }
    }
}

Result<void> read_legacy_tables(AssetValue root, RegistryTables& tables) {
    if (const auto legacy = object_member(root, "legacy_to_runtime")) {
        // A bad data key returns at once, leaving the three tables below unread.
        if (Result<void> read = read_legacy_ids(*legacy, tables); !read.ok) return read;
    }
    if (const auto defaults = object_member(root, "legacy_default_runtime")) read_legacy_defaults(*defaults, tables);
    if (const auto states = object_member(root, "legacy_state_to_runtime")) {
        read_legacy_state_table(*states, tables.legacy_state_ids, [](AssetValue v) { return asset_number_as_u32(v); });
    }
    if (const auto orders = object_member(root, "legacy_state_order")) {
        read_legacy_state_table(*orders, tables.legacy_state_orders,
                                [](AssetValue v) { return asset_number_as_u64(v); });
    }
    return make_ok();
}

}  // namespace korvel
