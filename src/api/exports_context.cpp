// Creating and destroying contexts, their last-error text and the left-out
// counts of their last conversion or placement.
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

KR_API int kr_last_left_out(const kr_context* ctx, kr_left_out* out) {
    if (ctx == nullptr || out == nullptr) return 0;
    try {
        *out = ctx->last_left_out.value_or(kr_left_out{});
        return ctx->last_left_out.has_value() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
