/*
 * Keeps the platform's answer in a function-local static, which C++ initialises once even across
 * threads.
 */
#include "world_storage/profile_detail.hpp"

#include "platform/diagnostics.hpp"

namespace Delvane::detail {

bool profileDetailEnabled() {
    static const bool enabled = korvel::platform::profile_detail_enabled();
    return enabled;
}

}  // namespace Delvane::detail
