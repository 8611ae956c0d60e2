#include "world_storage/profile_detail.hpp"

#include "platform/environment.hpp"

namespace Delvane::detail {

bool profileDetailEnabled() {
    static const bool enabled = korvel::platform::env_present("KORVEL_PROFILE_DETAIL");
    return enabled;
}

}  // namespace Delvane::detail
