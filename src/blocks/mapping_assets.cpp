// Loading the mapping assets into a registry: the mapping file, the upgrade
// schemas and the companion files. Everything is built in local tables; the
// registry changes only in two installations, the palette first, so a
// failure after it leaves the new palette with the earlier other tables.
#include <exception>
#include <string>
#include <utility>

#include "blocks/asset_json.hpp"
#include "blocks/companion_assets.hpp"
#include "blocks/java_state_tables.hpp"
#include "blocks/mapping_palette.hpp"
#include "blocks/mapping_tables.hpp"
#include "blocks/runtime_registry.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kMappingSchema = 1;

bool has_valid_schema(AssetValue root) {
    if (!is_object(root)) return false;
    const auto schema = find_member(root, "schema");
    const std::uint32_t value = schema ? asset_number_as_u32(*schema) : 0;
    const auto palette = find_member(root, "palette");
    return value == kMappingSchema && palette && is_array(*palette);
}

// Every table besides the palette, in the order the load fills them. The
// companion files share one parser; the mapping file's values keep their own.
Result<RegistryTables> read_other_tables(AssetValue root, const fs::path& folder, BlockUpgrade upgrade) {
    AssetJsonReader companions;
    RegistryTables tables;
    tables.upgrade = std::move(upgrade);
    if (Result<void> read = read_schematic_indices(root, tables); !read.ok) return forward_error<RegistryTables>(read);
    if (Result<void> read = read_schematic_reverse(companions, folder / "schematic_reverse.json", tables); !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    read_bdx_117_indices(root, tables);
    read_java_tables(root, tables);
    if (Result<void> read = read_java_conversion_order(companions, folder / "java_conversion_order.json", tables);
        !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    if (Result<void> read = read_java_runtime_states(companions, folder / "java_runtime_states.json", tables);
        !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    retype_java_state_flags(tables);
    build_java_state_ids(tables);
    if (Result<void> read = read_legacy_tables(root, tables); !read.ok) return forward_error<RegistryTables>(read);
    return make_value(std::move(tables));
}

Result<void> load_mappings(RuntimeRegistry& registry, const fs::path& mapping_file) {
    AssetJsonReader reader;
    std::optional<AssetValue> root = reader.read(mapping_file);
    if (!root) return make_error("无法打开方块映射资产: " + platform::narrow_path_text(mapping_file));
    if (!has_valid_schema(*root)) return make_error("方块映射资产 schema 无效");
    const fs::path folder = mapping_file.parent_path();
    Result<BlockUpgrade> upgrade = load_upgrade_schemas(folder / "block_upgrade_schemas");
    if (!upgrade.ok) return forward_error<void>(upgrade);
    Result<PaletteInstall> palette = read_mapping_palette(*find_member(*root, "palette"));
    if (!palette.ok) return forward_error<void>(palette);
    registry.install_palette(std::move(palette.value));
    Result<RegistryTables> tables = read_other_tables(*root, folder, std::move(upgrade.value));
    if (!tables.ok) return forward_error<void>(tables);
    registry.install_tables(std::move(tables.value));
    return make_ok();
}

}  // namespace

Result<void> RuntimeRegistry::load_block_mappings(const fs::path& mapping_file) {
    try {
        return load_mappings(*this, mapping_file);
    } catch (const std::exception& error) {
        return make_error(std::string("解析方块映射资产失败: ") + error.what());
    }
}

}  // namespace korvel
