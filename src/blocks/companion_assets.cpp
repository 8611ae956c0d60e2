/*
 * Loads optional JSON assets into the registry tables. Each public reader gets its parsed root
 * through read_companion, which tells a missing file (success, nothing added) from an unreadable
 * one (failure), then checks the root's form and files its members one by one. Filing uses
 * try_emplace, so the first of two equal keys stays, as does whatever the table held before. The
 * first bad member ends the read with an error, and the members filed before it remain in the
 * table.
 */
#include "blocks/companion_assets.hpp"

#include <optional>
#include <string>
#include <utility>

#include "blocks/decimal_conversion.hpp"
#include "blocks/state_text.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

inline constexpr std::uint64_t kLargestSchematicByte = 255;

// An unsigned integer member, or empty when absent or of another form.
std::optional<std::uint64_t> unsigned_member(AssetValue object, std::string_view key) {
    const auto found = find_member(object, key);
    if (!found || !is_unsigned_integer(*found)) return std::nullopt;
    return asset_number_as_u64(*found);
}

// Reads an optional companion file: empty without a file, the parsed value
// otherwise; a file that cannot be opened gives the message with its path.
Result<std::optional<AssetValue>> read_companion(AssetJsonReader& reader, const fs::path& file,
                                                 const char* open_message) {
    // The result has two layers: a failure means the file could not be read, while success without
    // a value means there is no file. Callers have to test ok before they look at the value.
    if (asset_file_status(file) == AssetFileStatus::missing) return make_value(std::optional<AssetValue>());
    std::optional<AssetValue> root = reader.read(file);
    if (!root) return make_failure<std::optional<AssetValue>>(open_message + platform::narrow_path_text(file));
    return make_value(std::move(root));
}

// A key that is an identifier in decimal, the number running to its end.
// Text that starts with no digit or overflows throws the conversion's error.
std::optional<std::uint32_t> read_identifier_key(std::string_view key) {
    std::size_t consumed = 0;
    const std::uint32_t id = convert_stoul(key, &consumed);
    // "12" uses up both bytes and gives 12; "12a" stops after 2 of its 3 bytes and gives empty.
    if (consumed != key.size()) return std::nullopt;
    return id;
}

std::optional<SchematicBlock> read_schematic_block(AssetValue value) {
    if (!is_object(value)) return std::nullopt;
    const auto block = unsigned_member(value, "block");
    const auto data = unsigned_member(value, "data");
    // The range is checked before the narrowing casts, where 256 would otherwise turn into 0.
    if (!block || !data || *block > kLargestSchematicByte || *data > kLargestSchematicByte) return std::nullopt;
    return SchematicBlock{static_cast<std::uint8_t>(*block), static_cast<std::uint8_t>(*data)};
}

// An empty runtime_id marks a rank written as a bare number; read_java_conversion_order then
// leaves java_ids alone.
struct RankedText {
    std::optional<std::uint32_t> runtime_id;
    std::uint64_t order = 0;
};

std::optional<RankedText> read_conversion_rank(AssetValue value) {
    if (is_unsigned_integer(value)) return RankedText{std::nullopt, asset_number_as_u64(value)};
    if (!is_object(value)) return std::nullopt;
    // The object form needs both members as unsigned integers; with either one absent or of
    // another form the whole value is refused.
    const auto runtime = unsigned_member(value, "runtime");
    const auto order = unsigned_member(value, "order");
    if (!runtime || !order) return std::nullopt;
    return RankedText{static_cast<std::uint32_t>(*runtime), *order};
}

Result<BlockStateProperty> read_java_property(std::string_view name, AssetValue value) {
    const auto type_word = find_member(value, "type");
    const auto text = find_member(value, "value");
    // Both members must be JSON strings: a bare number or boolean under "value" is refused even
    // when "type" names such a type.
    if (!type_word || !text || !is_string(*type_word) || !is_string(*text)) {
        return make_failure<BlockStateProperty>("Java runtime state 条目无效");
    }
    const std::string_view word = asset_string(*type_word);
    const auto type = property_type_from_word(word);
    if (!type) return make_failure<BlockStateProperty>("Java runtime state 类型无效: " + std::string(word));
    return make_value(BlockStateProperty{std::string(name), *type, std::string(asset_string(*text))});
}

struct JavaRuntimeState {
    std::uint32_t runtime_id = 0;
    BlockState state;
};

Result<JavaRuntimeState> read_java_runtime_element(AssetValue element) {
    const auto runtime = unsigned_member(element, "runtime");
    const auto name = find_member(element, "name");
    if (!runtime || !name || !is_string(*name)) return make_failure<JavaRuntimeState>("Java runtime 反向映射条目无效");
    JavaRuntimeState entry{static_cast<std::uint32_t>(*runtime),
                           BlockState{normalize_block_name(asset_string(*name)), {}, 0}};
    const auto states = find_member(element, "states");
    // No "states" member is valid and means a state without properties, whereas one that is
    // present but not an object is an error.
    if (!states) return make_value(std::move(entry));
    if (!is_object(*states)) return make_failure<JavaRuntimeState>("Java runtime states 不是对象");
    const std::vector<AssetMember> members = object_members(*states);
    entry.state.states.reserve(members.size());
    for (const AssetMember& member : members) {
        Result<BlockStateProperty> property = read_java_property(member.key, member.value);
        // One bad property fails the whole element, so a state is never filed with some of its
        // properties left out.
        if (!property.ok) return forward_error<JavaRuntimeState>(property);
        entry.state.states.push_back(std::move(property.value));
    }
    return make_value(std::move(entry));
}

// The messages of a file of Schematic pairs: opening it, its root, an entry.
struct SchematicPairWords {
    const char* open;
    const char* not_object;
    const char* bad_entry;
};

// An object whose members are {block, data} pairs, filed under `key_of`
// of their key (empty for a key it cannot read).
template <class KeyOf, class Map>
Result<void> read_schematic_pairs(AssetJsonReader& reader, const fs::path& file, const SchematicPairWords& words,
                                  KeyOf key_of, Map& into) {
    Result<std::optional<AssetValue>> root = read_companion(reader, file, words.open);
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!is_object(*root.value)) return make_error(words.not_object);
    const std::vector<AssetMember> members = object_members(*root.value);
    into.reserve(members.size());
    for (const AssetMember& member : members) {
        // The key is read before the pair, and key_of may throw: for a key without digits
        // read_identifier_key does, and the error then leaves as an exception instead of a Result.
        const auto key = key_of(member.key);
        const auto block = read_schematic_block(member.value);
        if (!key || !block) return make_error(words.bad_entry + std::string(member.key));
        into.try_emplace(*key, *block);
    }
    return make_ok();
}

}  // namespace

Result<void> read_schematic_reverse(AssetJsonReader& reader, const fs::path& file, RegistryTables& tables) {
    const SchematicPairWords words{"无法打开 Schematic 反向映射资产: ", "Schematic 反向映射资产不是对象",
                                   "Schematic 反向映射条目无效: "};
    return read_schematic_pairs(reader, file, words, read_identifier_key, tables.schematic_blocks);
}

Result<void> read_schematic_java_reverse(AssetJsonReader& reader, const fs::path& file, RegistryTables& tables) {
    const SchematicPairWords words{"无法打开 Schematic Java 反向映射资产: ", "Schematic Java 反向映射资产不是对象",
                                   "Schematic Java 反向映射条目无效: "};
    // This never gives an empty key, so for Java texts only a bad pair can raise the entry error.
    // Keys that differ in spelling but share a canonical text meet in one slot, where the first
    // one stays.
    const auto java_key = [](std::string_view key) { return std::optional<std::string>(canonical_state_text(key)); };
    return read_schematic_pairs(reader, file, words, java_key, tables.schematic_java_blocks);
}

Result<void> read_java_conversion_order(AssetJsonReader& reader, const fs::path& file, RegistryTables& tables) {
    Result<std::optional<AssetValue>> root = read_companion(reader, file, "无法打开 Java 方块转换顺序资产: ");
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!is_object(*root.value)) return make_error("Java 方块转换顺序资产不是对象");
    const std::vector<AssetMember> members = object_members(*root.value);
    tables.conversion_orders.reserve(members.size());
    for (const AssetMember& member : members) {
        const auto rank = read_conversion_rank(member.value);
        if (!rank) return make_error("Java 方块转换顺序值无效: " + std::string(member.key));
        std::string text = canonical_state_text(member.key);
        // This has to come before the next statement, which moves the text away. Both tables get
        // the same canonical key, and an identifier already known for the text is kept.
        if (rank->runtime_id) tables.java_ids.try_emplace(text, *rank->runtime_id);
        tables.conversion_orders.try_emplace(std::move(text), rank->order);
    }
    return make_ok();
}

Result<void> read_java_runtime_states(AssetJsonReader& reader, const fs::path& file, RegistryTables& tables) {
    Result<std::optional<AssetValue>> root = read_companion(reader, file, "无法打开 Java runtime 反向映射资产: ");
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!is_array(*root.value)) return make_error("Java runtime 反向映射资产不是数组");
    // The unchecked access relies on the is_array test just above.
    const dom::array elements = root.value->get_array().value_unsafe();
    tables.java_states_by_id.reserve(elements.size());
    for (const AssetValue element : elements) {
        Result<JavaRuntimeState> entry = read_java_runtime_element(element);
        if (!entry.ok) return forward_error<void>(entry);
        // When two elements carry the same runtime identifier the earlier one is kept, so the
        // order of the array matters.
        tables.java_states_by_id.try_emplace(entry.value.runtime_id, std::move(entry.value.state));
    }
    return make_ok();
}

}  // namespace korvel
