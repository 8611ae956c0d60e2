/*
 * Fills a temporary folder with the files an asset loader reads: the constructor creates the
 * folder with one schema, and a test then writes the mapping file or other files into it.
 */
#include "asset_folder.hpp"

namespace korvel::assets_test {

AssetFolder::AssetFolder() : assets_(root_.path() / "assets") {
    std::filesystem::create_directories(assets_ / "block_upgrade_schemas");
    // One schema that changes nothing, so the loader goes on to the palette.
    korvel::testkit::write_file_text(assets_ / "block_upgrade_schemas" / "0000_none.json", "{}");
}

void AssetFolder::write_mapping_members(const std::string& members_after_schema) {
    // The separator is added just when members follow, so an empty text gives {"schema": 1}
    // without a trailing comma, which JSON does not allow.
    write_mapping_text("{\"schema\": 1" + (members_after_schema.empty() ? "" : ", " + members_after_schema) + "}");
}

void AssetFolder::write_mapping_text(const std::string& text) { write_file("block_mappings_v1.json", text); }

void AssetFolder::write_file(const std::string& name, const std::string& text) {
    korvel::testkit::write_file_text(assets_ / name, text);
}

void AssetFolder::remove_upgrade_schemas() { std::filesystem::remove_all(assets_ / "block_upgrade_schemas"); }

std::string small_palette_members(const std::string& more_members) {
    return std::string("\"palette\": ") + kSmallPalette + (more_members.empty() ? "" : ", " + more_members);
}

}  // namespace korvel::assets_test
