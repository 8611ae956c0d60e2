#pragma once
// A temporary assets folder for loader tests: a mapping file written from
// text, a minimal upgrade-schema folder and any companion files.
#include <filesystem>
#include <string>

#include "blocks/runtime_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::assets_test {

// A palette of air, stone and a two-state stair, identifiers by index.
inline constexpr const char* kSmallPalette = R"([
  {"name": "minecraft:air"},
  {"name": "minecraft:stone"},
  {"name": "minecraft:oak_stairs", "states": {"upside_down_bit": {"type": "byte", "value": "0"},
                                             "weirdo_direction": {"type": "int", "value": "1"}}},
  {"name": "minecraft:oak_stairs", "states": {"upside_down_bit": {"type": "byte", "value": "1"},
                                             "weirdo_direction": {"type": "int", "value": "1"}}}
])";

class AssetFolder {
public:
    AssetFolder();

    // Writes "block_mappings_v1.json" with the given members after "schema": 1.
    void write_mapping_members(const std::string& members_after_schema);
    void write_mapping_text(const std::string& text);
    void write_file(const std::string& name, const std::string& text);
    void remove_upgrade_schemas();

    std::filesystem::path mapping_file() const { return assets_ / "block_mappings_v1.json"; }
    // The folder is named "assets", so a context takes it as it is.
    const std::filesystem::path& path() const { return assets_; }

private:
    korvel::testkit::TempDir root_;
    std::filesystem::path assets_;
};

// The mapping members of a small valid file: the small palette and nothing else.
std::string small_palette_members(const std::string& more_members = std::string());

}  // namespace korvel::assets_test
