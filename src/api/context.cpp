/*
 * Finds a context's assets folder, loads its block mappings and reports their absence. Loading
 * signals failure by throwing, while the later check returns false and fills the last error.
 */
#include "api/context.hpp"

#include <stdexcept>

#include "api/boundary_guard.hpp"
#include "platform/paths.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path resolve_assets_dir(const char* argument) {
    // A trailing separator leaves an empty last component, so "data/assets/" is first cut to
    // "data/assets"; otherwise a second "assets" would be appended. A bare root is its own parent,
    // so has_relative_path ends the loop there.
    fs::path folder = argument != nullptr ? platform::path_from_utf8(argument) : fs::current_path() / "assets";
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    if (folder.filename() != "assets") folder /= "assets";
    return folder;
}

void load_context_assets(RuntimeRegistry& registry, const fs::path& assets_dir) {
    const fs::path mapping = assets_dir / "block_mappings_v1.json";
    // The throwing query reports a missing file as not_found, other errors as exceptions.
    if (!fs::is_regular_file(fs::status(mapping))) {
        throw std::runtime_error("assets folder " + platform::narrow_path_text(assets_dir) +
                                 " has no block_mappings_v1.json; no block can be named without it");
    }
    Result<void> loaded = registry.load_block_mappings(mapping);
    if (!loaded.ok) throw std::runtime_error(loaded.error);
}

bool context_has_mapping_data(kr_context& ctx) {
    if (ctx.assets_error.empty()) return true;
    // The reason is copied and assets_error stays set, so later calls fail with it too.
    set_last_error(ctx, ctx.assets_error);
    return false;
}

void install_context_resolver(RuntimeRegistry& registry) { registry.install_as_dlv_resolver(); }

}  // namespace korvel
