#include "api/context.hpp"

#include <stdexcept>

#include "platform/paths.hpp"

namespace korvel {

namespace fs = std::filesystem;

fs::path resolve_assets_dir(const char* argument) {
    fs::path folder = argument != nullptr ? platform::path_from_utf8(argument) : fs::current_path() / "assets";
    if (folder.filename() != "assets") folder /= "assets";
    return folder;
}

void load_context_assets(RuntimeRegistry& registry, const fs::path& assets_dir) {
    const fs::path mapping = assets_dir / "block_mappings_v1.json";
    // The throwing query reports a missing file as not_found, other errors as exceptions.
    if (!fs::is_regular_file(fs::status(mapping))) return;
    Result<void> loaded = registry.load_block_mappings(mapping);
    if (!loaded.ok) throw std::runtime_error(loaded.error);
}

void install_context_resolver(RuntimeRegistry& registry) { registry.install_as_dlv_resolver(); }

}  // namespace korvel
