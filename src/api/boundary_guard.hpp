#pragma once
// No exception leaves an exported function: a standard exception's text
// becomes the context's last error, anything else "unknown Korvel error".
#include <exception>
#include <string_view>
#include <utility>

#include "api/context.hpp"

namespace korvel {

inline constexpr std::string_view kUnknownErrorText = "unknown Korvel error";

// Never throws: when even the copy of the text fails, the error is left empty.
inline void set_last_error(kr_context& context, std::string_view text) noexcept {
    try {
        context.last_error.assign(text.data(), text.size());
    } catch (...) {
        context.last_error.clear();
    }
}

// Runs body with the context's block resolver bound to the call (when there
// is a context); when it throws, records the reason in context and returns failure.
template <typename R, typename F>
R run_guarded(kr_context* context, R failure, F&& body) noexcept {
    try {
        if (context == nullptr) return std::forward<F>(body)();
        Delvane::BoundBlockResolver bound(context->registry.dlv_resolver());
        return std::forward<F>(body)();
    } catch (const std::exception& error) {
        if (context != nullptr) set_last_error(*context, error.what());
    } catch (...) {
        if (context != nullptr) set_last_error(*context, kUnknownErrorText);
    }
    return failure;
}

}  // namespace korvel
