#pragma once
// The objects behind the opaque handles of the public header: a context owns
// one block-state registry and the text of its last error; a reader handle
// owns one opened structure.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/structure.hpp"
#include "blocks/runtime_registry.hpp"
#include "korvel_shared.h"

struct kr_context {
    korvel::RuntimeRegistry registry;
    std::string last_error;
    // Why the context holds no mapping data; empty once it loaded. Every call
    // that reads blocks fails with it rather than write unnamed blocks.
    std::string assets_error;
    // What the last conversion or placement left out, kept only when it
    // succeeded; each of them starts by forgetting the one before.
    std::optional<kr_left_out> last_left_out;
};

struct kr_reader {
    kr_context* context = nullptr;  // not owned; the host keeps it alive
    std::unique_ptr<korvel::IStructure> structure;
    std::string format_name;  // the structure's name right after the open
};

namespace korvel {

// The assets folder of a context: the argument (or ./assets when NULL), with
// an "assets" component appended when its last component is not "assets".
// Trailing separators name the same folder.
std::filesystem::path resolve_assets_dir(const char* argument);

// Loads the mapping assets of the folder into the registry. A missing mapping
// file, a failed load or a file-system error is thrown.
void load_context_assets(RuntimeRegistry& registry, const std::filesystem::path& assets_dir);

// False, with the context's reason as its last error, when it has no mapping data.
bool context_has_mapping_data(kr_context& ctx);

// Makes the registry the process-wide block resolver of the world library /
// withdraws it again (only when it is still the active one).
void install_context_resolver(RuntimeRegistry& registry);

}  // namespace korvel
