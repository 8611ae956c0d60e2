// Loading the mapping assets into a registry: the mapping file, the upgrade
// schemas and the companion files. Everything is built in local tables; the
// registry changes only in two installations, the palette first, so a
// failure after it leaves the new palette with the earlier other tables.
//
// The schemas, the companion files and the mapping file's other tables are
// independent of the palette, so for the full assets workers read them while
// the calling thread reads and installs the palette. Each step keeps its
// outcome, and failures are reported in the order a step-by-step load meets them.
#include <exception>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "blocks/asset_json.hpp"
#include "blocks/companion_assets.hpp"
#include "blocks/item_assets.hpp"
#include "blocks/java_state_tables.hpp"
#include "blocks/mapping_palette.hpp"
#include "blocks/mapping_tables.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/thread_pool.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kMappingSchema = 1;
// The schemas, the companion files and the mapping file's other tables.
inline constexpr std::size_t kLoadWorkers = 3;
// Workers pay off for the full assets; a small mapping file (a hand-written
// folder, the fuzz harness) is read step by step on the calling thread.
inline constexpr std::uintmax_t kWorkersFromBytes = std::uintmax_t{1} << 20;

bool has_valid_schema(AssetValue root) {
    if (!is_object(root)) return false;
    const auto schema = find_member(root, "schema");
    const std::uint32_t value = schema ? asset_number_as_u32(*schema) : 0;
    const auto palette = find_member(root, "palette");
    return value == kMappingSchema && palette && is_array(*palette);
}

// Starts independent steps of the load: on workers, or without them each
// step runs when its result is asked for.
class LoadSteps {
public:
    explicit LoadSteps(const fs::path& mapping_file) {
        std::error_code error;
        const std::uintmax_t bytes = fs::file_size(mapping_file, error);
        if (!error && bytes >= kWorkersFromBytes) workers_.emplace(kLoadWorkers, kLoadWorkers);
    }

    template <typename Step>
    auto start(Step&& step) -> std::future<std::invoke_result_t<std::decay_t<Step>>> {
        if (workers_) return workers_->submit(std::forward<Step>(step));
        return std::async(std::launch::deferred, std::forward<Step>(step));
    }

private:
    std::optional<detail::BoundedThreadPool> workers_;
};

// The outcome of one step of the load, kept until the point where the load
// has always reported it.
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

    bool failed() const { return thrown_ || !outcome_.ok; }

    // Throws what the step threw, else returns its result.
    Result<void> report() const {
        if (thrown_) std::rethrow_exception(thrown_);
        return outcome_;
    }

private:
    Result<void> outcome_ = make_ok();
    std::exception_ptr thrown_;
};

// Reports the first failure among the steps that ran, in the order given.
Result<void> first_failure(std::initializer_list<const std::optional<DeferredStep>*> steps) {
    for (const std::optional<DeferredStep>* step : steps) {
        if (!step->has_value()) continue;
        if (Result<void> read = (*step)->report(); !read.ok) return read;
    }
    return make_ok();
}

// The tables of the mapping file besides its palette.
struct MappingTablesRead {
    RegistryTables tables;
    std::optional<DeferredStep> schematic, bdx, java, legacy;
};

MappingTablesRead read_mapping_tables(AssetValue root) {
    MappingTablesRead read;
    RegistryTables& tables = read.tables;
    read.schematic.emplace([&] { return read_schematic_indices(root, tables); });
    read.bdx.emplace([&] {
        read_bdx_117_indices(root, tables);
        return make_ok();
    });
    read.java.emplace([&] {
        read_java_tables(root, tables);
        return make_ok();
    });
    read.legacy.emplace([&] { return read_legacy_tables(root, tables); });
    return read;
}

// The companion files, read one after another with a parser of their own
// until one fails, as the load has always read them.
struct CompanionTablesRead {
    RegistryTables tables;
    std::optional<DeferredStep> schematic_reverse, schematic_java_reverse, conversion_order, runtime_states;
};

CompanionTablesRead read_companion_tables(const fs::path& folder) {
    CompanionTablesRead read;
    RegistryTables& tables = read.tables;
    AssetJsonReader reader;
    read.schematic_reverse.emplace(
        [&] { return read_schematic_reverse(reader, folder / "schematic_reverse.json", tables); });
    if (read.schematic_reverse->failed()) return read;
    read.schematic_java_reverse.emplace(
        [&] { return read_schematic_java_reverse(reader, folder / "schematic_java_reverse.json", tables); });
    if (read.schematic_java_reverse->failed()) return read;
    read.conversion_order.emplace(
        [&] { return read_java_conversion_order(reader, folder / "java_conversion_order.json", tables); });
    if (read.conversion_order->failed()) return read;
    read.runtime_states.emplace(
        [&] { return read_java_runtime_states(reader, folder / "java_runtime_states.json", tables); });
    return read;
}

// Every table besides the palette, from the two reads; failures reported in
// the order of a step-by-step load.
Result<RegistryTables> combine_tables(MappingTablesRead mapping, CompanionTablesRead companions,
                                      BlockUpgrade upgrade) {
    if (Result<void> read = first_failure({&mapping.schematic, &companions.schematic_reverse,
                                           &companions.schematic_java_reverse, &mapping.bdx,
                                           &mapping.java, &companions.conversion_order,
                                           &companions.runtime_states});
        !read.ok) {
        return forward_error<RegistryTables>(read);
    }
    RegistryTables tables = std::move(mapping.tables);
    tables.upgrade = std::move(upgrade);
    tables.schematic_blocks = std::move(companions.tables.schematic_blocks);
    tables.schematic_java_blocks = std::move(companions.tables.schematic_java_blocks);
    // Texts of "java_to_runtime" keep their identifiers; the conversion order only adds.
    tables.java_ids.merge(companions.tables.java_ids);
    tables.conversion_orders = std::move(companions.tables.conversion_orders);
    tables.java_states_by_id = std::move(companions.tables.java_states_by_id);
    retype_java_state_flags(tables);
    build_java_state_ids(tables);
    if (Result<void> read = first_failure({&mapping.legacy}); !read.ok) return forward_error<RegistryTables>(read);
    return make_value(std::move(tables));
}

Result<void> load_mappings(RuntimeRegistry& registry, const fs::path& mapping_file) {
    const fs::path folder = mapping_file.parent_path();
    AssetJsonReader reader;
    std::optional<AssetValue> root;
    // Declared after what the steps use, so that it joins its workers first on any way out.
    LoadSteps steps(mapping_file);
    std::future<Result<BlockUpgrade>> upgrade =
        steps.start([&folder] { return load_upgrade_schemas(folder / "block_upgrade_schemas"); });
    std::future<CompanionTablesRead> companions = steps.start([&folder] { return read_companion_tables(folder); });

    root = reader.read(mapping_file);
    if (!root) return make_error("无法打开方块映射资产: " + platform::narrow_path_text(mapping_file));
    if (!has_valid_schema(*root)) return make_error("方块映射资产 schema 无效");
    std::future<MappingTablesRead> mapping_tables = steps.start([&root] { return read_mapping_tables(*root); });

    PaletteInstall palette;
    const DeferredStep palette_read([&] {
        Result<PaletteInstall> read = read_mapping_palette(*find_member(*root, "palette"));
        if (!read.ok) return forward_error<void>(read);
        palette = std::move(read.value);
        return make_ok();
    });
    Result<BlockUpgrade> loaded_upgrade = upgrade.get();
    if (!loaded_upgrade.ok) return forward_error<void>(loaded_upgrade);
    if (Result<void> read = palette_read.report(); !read.ok) return read;
    registry.install_palette(std::move(palette));

    MappingTablesRead mapping = mapping_tables.get();
    reader.release();  // the parsed file takes as much memory as the tables built from it
    Result<RegistryTables> tables =
        combine_tables(std::move(mapping), companions.get(), std::move(loaded_upgrade.value));
    if (!tables.ok) return forward_error<void>(tables);
    Result<std::shared_ptr<const JavaItemTable>> items = read_java_item_table(reader, folder / "java_items.json");
    if (!items.ok) return forward_error<void>(items);
    registry.install_tables(std::move(tables.value));
    registry.dlv_resolver().item_conversion().install(std::move(items.value));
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
