#pragma once
// The one conversion from a failure thrown inside a format family to the
// Result its entry points return.
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace korvel {

// Runs body, which may throw, and gives its Result: a standard exception
// becomes a failure whose text is prefix followed by the exception's own. A
// body that returns nothing succeeds.
template <typename Body>
auto result_of_throwing(std::string_view prefix, Body&& body) {
    using Returned = std::invoke_result_t<Body>;
    using Answer = std::conditional_t<std::is_void_v<Returned>, Result<void>, Returned>;
    try {
        if constexpr (std::is_void_v<Returned>) {
            std::forward<Body>(body)();
            return make_ok();
        } else {
            return std::forward<Body>(body)();
        }
    } catch (const std::exception& error) {
        Answer failed;
        failed.ok = false;
        failed.error = std::string(prefix).append(error.what());
        return failed;
    }
}

}  // namespace korvel
