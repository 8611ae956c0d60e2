// Loading the mapping assets into a registry: the mapping file, the upgrade
// schemas and the companion files. Everything is built in local tables; the
// registry changes only in two installations, the palette first, so a
// failure after it leaves the new palette with the earlier other tables.
#include <exception>
#include <initializer_list>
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

// The outcome of a step that reads the mapping file, kept until the point
// where the load has always reported it.
class DeferredStep {
public:
    template <typename Step>
    explicit DeferredStep(Step&& step) {
        try {
            outcome_ = step();
        } catch (...) {
            thrown_ = std::current_exception();
        }
    }

    // Throws what the step threw, else returns its result.
    Result<void> report() const {
        if (thrown_) std::rethrow_exception(thrown_);
        return outcome_;
    }

private:
    Result<void> outcome_ = make_ok();
    std::exception_ptr thrown_;
};

// Every table besides the palette. The mapping file's tables are read first,
// so that its parsed form is dropped and the parser's memory serves the
// companion files; each failure is still reported where the load always
// reported it, after the companion files read before it.
Result<RegistryTables> read_other_tables(AssetJsonReader& reader, AssetValue root, const fs::path& folder,
                                         BlockUpgrade upgrade) {
    RegistryTables tables;
    tables.upgrade = std::move(upgrade);
    if (Result<void> read = read_schematic_indices(root, tables); !read.ok) return forward_error<RegistryTables>(read);
    const DeferredStep bdx([&] {
        read_bdx_117_indices(root, tables);
        return make_ok();
    });
    const DeferredStep java([&] {
        read_java_tables(root, tables);
        return make_ok();
    });
    const DeferredStep legacy([&] { return read_legacy_tables(root, tables); });
    if (Result<void> read = read_schematic_reverse(reader, folder / "schematic_reverse.json", tables); !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    for (const DeferredStep* step : {&bdx, &java}) {
        if (Result<void> read = step->report(); !read.ok) return forward_error<RegistryTables>(read);
    }
    if (Result<void> read = read_java_conversion_order(reader, folder / "java_conversion_order.json", tables);
        !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    if (Result<void> read = read_java_runtime_states(reader, folder / "java_runtime_states.json", tables);
        !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    reader.release();  // the parsed files take as much memory as the tables built from them
    retype_java_state_flags(tables);
    build_java_state_ids(tables);
    if (Result<void> read = legacy.report(); !read.ok) return forward_error<RegistryTables>(read);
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
    Result<RegistryTables> tables = read_other_tables(reader, *root, folder, std::move(upgrade.value));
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
