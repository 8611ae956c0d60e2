// The mapping-asset loader over arbitrary files: the input is split at NUL
// bytes into the mapping file, up to five companion files and an upgrade
// schema file. Every load must end with success or a message, never a crash,
// and a successful one must leave air registered and upgrade states.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "fuzz_input_file.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFileNames[] = {"block_mappings_v1.json",   "schematic_reverse.json",
                                      "schematic_java_reverse.json", "java_conversion_order.json",
                                      "java_runtime_states.json",  "java_items.json",
                                      "block_upgrade_schemas/0000_none.json"};
constexpr std::size_t kSchemaPart = 6;
// An input without a schema part loads with a schema that changes nothing.
constexpr std::string_view kNeutralSchema = "{}";

// An assets folder in the harness's scratch folder with one upgrade schema that changes nothing.
const fs::path& assets_folder() {
    static const fs::path root = [] {
        fs::path path = korvel::fuzz::scratch_folder() / "assets";
        fs::create_directories(path / "block_upgrade_schemas");
        std::ofstream(path / "block_upgrade_schemas" / "0000_none.json") << "{}";
        return path;
    }();
    return root;
}

// Each file as the last input left it (empty when absent): a mutation mostly
// keeps most parts, and rewriting an unchanged file costs more than loading it.
std::optional<std::string>& last_part(std::size_t file_index) {
    static std::array<std::optional<std::string>, std::size(kFileNames)> parts;
    return parts[file_index];
}

void write_part(std::size_t file_index, std::optional<std::string_view> bytes) {
    std::optional<std::string>& last = last_part(file_index);
    if (bytes == std::optional<std::string_view>(last)) return;
    const fs::path file = assets_folder() / kFileNames[file_index];
    if (!bytes) {
        std::error_code ignored;
        fs::remove(file, ignored);
    } else {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
    last = bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < std::size(kFileNames); ++i) {
        if (rest.data() == nullptr) {
            write_part(i, i == kSchemaPart ? std::optional<std::string_view>(kNeutralSchema) : std::nullopt);
            continue;
        }
        const std::size_t end = rest.find('\0');
        write_part(i, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // One registry for every input: a load rebuilds or replaces every table
    // (only an empty BDX list keeps the earlier one), and a new registry per
    // input spent most of the run filling its Schematic table.
    static korvel::RuntimeRegistry& registry = *new korvel::RuntimeRegistry();
    const korvel::Result<void> loaded = registry.load_block_mappings(assets_folder() / kFileNames[0]);
    if (!loaded.ok && loaded.error.empty()) std::abort();
    if (loaded.ok && !registry.find_block_state(registry.air_runtime_id)) std::abort();
    // The schemas' rules, renames and flattenings run on a state with properties of each type.
    using Type = korvel::BlockStatePropertyType;
    registry.find_runtime_id(korvel::BlockState{"minecraft:wool",
                                                {{"color", Type::string_value, "red"},
                                                 {"dead_bit", Type::byte_value, "1"},
                                                 {"level", Type::int_value, "7"}},
                                                0});
    return 0;
}
