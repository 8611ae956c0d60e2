// Creating and destroying contexts, and their last-error text.
#include <exception>
#include <memory>

#include "api/boundary_guard.hpp"
#include "api/context.hpp"

extern "C" {

KR_API kr_context* kr_context_create(const char* assets_dir) {
    try {
        auto context = std::make_unique<kr_context>();
        // A failed asset load still gives a context, with the reason as its last error.
        try {
            korvel::load_context_assets(context->registry, korvel::resolve_assets_dir(assets_dir));
        } catch (const std::exception& error) {
            context->assets_error = error.what();
            korvel::set_last_error(*context, error.what());
        }
        korvel::install_context_resolver(context->registry);
        return context.release();
    } catch (...) {
        return nullptr;
    }
}

KR_API void kr_context_destroy(kr_context* ctx) {
    if (ctx == nullptr) return;
    delete ctx;
}

KR_API const char* kr_last_error(const kr_context* ctx) {
    if (ctx == nullptr) return "invalid context";
    return ctx->last_error.c_str();
}

}  // extern "C"
