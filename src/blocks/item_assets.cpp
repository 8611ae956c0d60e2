/*
 * Loads the optional JSON table that maps Java item ids to Bedrock item names and data values. The
 * file's presence is tested first, then its schema number and the shape of "items", then each
 * entry in turn. The first bad entry abandons the whole table, so a caller gets a complete table,
 * a null pointer or a failure, but not a partly filled one.
 */
#include "blocks/item_assets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/paths.hpp"
#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

using ItemTablePtr = std::shared_ptr<const JavaItemTable>;

constexpr std::uint64_t kItemTableSchema = 1;
constexpr std::uint64_t kLargestItemData = 32767;

std::string namespaced_item_name(std::string_view bare) {
    std::string name(kMinecraftNamespace);
    name += bare;
    return name;
}

// "wooden_door" or ["bed", 14].
std::optional<BedrockItemKind> read_item_kind(AssetValue value) {
    if (is_string(value)) return BedrockItemKind{namespaced_item_name(asset_string(value)), 0};
    // The check for exactly two children is what lets the unchecked value_unsafe and at calls
    // below rely on both elements.
    if (!is_array(value) || child_count(value) != 2) return std::nullopt;
    const simdjson::dom::array pair = value.get_array().value_unsafe();
    const AssetValue name = pair.at(0).value_unsafe();
    const AssetValue data = pair.at(1).value_unsafe();
    // The range is checked before the narrowing cast: 32767 still fits the int16, while 32768
    // would wrap to a negative data value.
    if (!is_string(name) || !is_unsigned_integer(data) || asset_number_as_u64(data) > kLargestItemData) return std::nullopt;
    return BedrockItemKind{namespaced_item_name(asset_string(name)), static_cast<std::int16_t>(asset_number_as_u64(data))};
}

}  // namespace

Result<ItemTablePtr> read_java_item_table(AssetJsonReader& reader, const std::filesystem::path& file) {
    // Absence is a success holding a null pointer, so callers must test the pointer before using
    // the table.
    if (asset_file_status(file) == AssetFileStatus::missing) return make_value(ItemTablePtr());
    const std::optional<AssetValue> root = reader.read(file);
    if (!root) return make_failure<ItemTablePtr>("无法打开 Java 物品表资产: " + platform::narrow_path_text(file));
    const auto schema = find_member(*root, "schema");
    const auto items = find_member(*root, "items");
    if (!schema || !is_unsigned_integer(*schema) || asset_number_as_u64(*schema) != kItemTableSchema || !items ||
        !is_object(*items)) {
        return make_failure<ItemTablePtr>("Java 物品表资产 schema 无效");
    }
    auto table = std::make_shared<JavaItemTable>();
    for (const AssetMember& member : object_members(*items)) {
        std::optional<BedrockItemKind> kind = read_item_kind(member.value);
        if (!kind) return make_failure<ItemTablePtr>("Java 物品表条目无效: " + std::string(member.key));
        table->add(std::string(member.key), std::move(*kind));
    }
    return make_value(ItemTablePtr(std::move(table)));
}

}  // namespace korvel
