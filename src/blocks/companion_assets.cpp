#include "blocks/companion_assets.hpp"

#include <optional>
#include <string>
#include <utility>

#include "blocks/asset_json.hpp"
#include "blocks/decimal_conversion.hpp"
#include "blocks/state_text.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr std::uint64_t kLargestSchematicByte = 255;

// An unsigned integer member, or empty when absent or of another form.
std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !is_unsigned_integer(*found)) return std::nullopt;
    return found->get<std::uint64_t>();
}

// Reads an optional companion file: empty without a file, the parsed value
// otherwise; a file that cannot be opened gives the message with its path.
Result<std::optional<json>> read_companion(const fs::path& file, const char* open_message) {
    if (asset_file_status(file) == AssetFileStatus::missing) return make_value(std::optional<json>());
    std::optional<json> root = read_asset_json(file);
    if (!root) return make_failure<std::optional<json>>(open_message + platform::narrow_path_text(file));
    return make_value(std::move(root));
}

// A key that is an identifier in decimal, the number running to its end.
// Text that starts with no digit or overflows throws the conversion's error.
std::optional<std::uint32_t> read_identifier_key(const std::string& key) {
    std::size_t consumed = 0;
    const std::uint32_t id = convert_stoul(key, &consumed);
    if (consumed != key.size()) return std::nullopt;
    return id;
}

std::optional<SchematicBlock> read_schematic_block(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto block = unsigned_member(value, "block");
    const auto data = unsigned_member(value, "data");
    if (!block || !data || *block > kLargestSchematicByte || *data > kLargestSchematicByte) return std::nullopt;
    return SchematicBlock{static_cast<std::uint8_t>(*block), static_cast<std::uint8_t>(*data)};
}

struct RankedText {
    std::optional<std::uint32_t> runtime_id;
    std::uint64_t order = 0;
};

std::optional<RankedText> read_conversion_rank(const json& value) {
    if (is_unsigned_integer(value)) return RankedText{std::nullopt, value.get<std::uint64_t>()};
    if (!value.is_object()) return std::nullopt;
    const auto runtime = unsigned_member(value, "runtime");
    const auto order = unsigned_member(value, "order");
    if (!runtime || !order) return std::nullopt;
    return RankedText{static_cast<std::uint32_t>(*runtime), *order};
}

Result<BlockStateProperty> read_java_property(const std::string& name, const json& value) {
    if (!value.is_object()) return make_failure<BlockStateProperty>("Java runtime state 条目无效");
    const auto type_word = value.find("type");
    const auto text = value.find("value");
    if (type_word == value.end() || text == value.end() || !type_word->is_string() || !text->is_string()) {
        return make_failure<BlockStateProperty>("Java runtime state 条目无效");
    }
    const auto& word = type_word->get_ref<const std::string&>();
    const auto type = property_type_from_word(word);
    if (!type) return make_failure<BlockStateProperty>("Java runtime state 类型无效: " + word);
    return make_value(BlockStateProperty{name, *type, text->get<std::string>()});
}

struct JavaRuntimeState {
    std::uint32_t runtime_id = 0;
    BlockState state;
};

Result<JavaRuntimeState> read_java_runtime_element(const json& element) {
    if (!element.is_object()) return make_failure<JavaRuntimeState>("Java runtime 反向映射条目无效");
    const auto runtime = unsigned_member(element, "runtime");
    const auto name = element.find("name");
    if (!runtime || name == element.end() || !name->is_string()) {
        return make_failure<JavaRuntimeState>("Java runtime 反向映射条目无效");
    }
    JavaRuntimeState entry{static_cast<std::uint32_t>(*runtime),
                           BlockState{normalize_block_name(name->get_ref<const std::string&>()), {}, 0}};
    const auto states = element.find("states");
    if (states == element.end()) return make_value(std::move(entry));
    if (!states->is_object()) return make_failure<JavaRuntimeState>("Java runtime states 不是对象");
    entry.state.states.reserve(states->size());
    for (const auto& [property_name, value] : states->items()) {
        Result<BlockStateProperty> property = read_java_property(property_name, value);
        if (!property.ok) return forward_error<JavaRuntimeState>(property);
        entry.state.states.push_back(std::move(property.value));
    }
    return make_value(std::move(entry));
}

}  // namespace

Result<void> read_schematic_reverse(const fs::path& file, RegistryTables& tables) {
    Result<std::optional<json>> root = read_companion(file, "无法打开 Schematic 反向映射资产: ");
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!root.value->is_object()) return make_error("Schematic 反向映射资产不是对象");
    tables.schematic_blocks.reserve(root.value->size());
    for (const auto& [key, value] : root.value->items()) {
        const auto id = read_identifier_key(key);
        const auto block = read_schematic_block(value);
        if (!id || !block) return make_error("Schematic 反向映射条目无效: " + key);
        tables.schematic_blocks.try_emplace(*id, *block);
    }
    return make_ok();
}

Result<void> read_java_conversion_order(const fs::path& file, RegistryTables& tables) {
    Result<std::optional<json>> root = read_companion(file, "无法打开 Java 方块转换顺序资产: ");
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!root.value->is_object()) return make_error("Java 方块转换顺序资产不是对象");
    tables.conversion_orders.reserve(root.value->size());
    for (const auto& [key, value] : root.value->items()) {
        const auto rank = read_conversion_rank(value);
        if (!rank) return make_error("Java 方块转换顺序值无效: " + key);
        std::string text = canonical_state_text(key);
        if (rank->runtime_id) tables.java_ids.try_emplace(text, *rank->runtime_id);
        tables.conversion_orders.try_emplace(std::move(text), rank->order);
    }
    return make_ok();
}

Result<void> read_java_runtime_states(const fs::path& file, RegistryTables& tables) {
    Result<std::optional<json>> root = read_companion(file, "无法打开 Java runtime 反向映射资产: ");
    if (!root.ok) return forward_error<void>(root);
    if (!root.value) return make_ok();
    if (!root.value->is_array()) return make_error("Java runtime 反向映射资产不是数组");
    tables.java_states_by_id.reserve(root.value->size());
    for (const json& element : *root.value) {
        Result<JavaRuntimeState> entry = read_java_runtime_element(element);
        if (!entry.ok) return forward_error<void>(entry);
        tables.java_states_by_id.try_emplace(entry.value.runtime_id, std::move(entry.value.state));
    }
    return make_ok();
}

}  // namespace korvel
