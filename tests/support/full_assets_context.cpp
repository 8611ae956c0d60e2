/*
 * Creates the context on the first call and gives every later call the same pointer; a null from
 * missing assets is kept as well.
 */
#include "support/full_assets_context.hpp"

#include <filesystem>
#include <memory>

#include "support/test_support.hpp"

namespace korvel::testkit {

kr_context* full_assets_context() {
    static const std::unique_ptr<kr_context, void (*)(kr_context*)> context = [] {
        const bool present = std::filesystem::exists(assets_dir() / "block_mappings_v1.json");
        return std::unique_ptr<kr_context, void (*)(kr_context*)>(
            present ? kr_context_create(assets_dir().string().c_str()) : nullptr, kr_context_destroy);
    }();
    // The static keeps ownership and destroys the context at program exit, so callers must not.
    return context.get();
}

}  // namespace korvel::testkit
