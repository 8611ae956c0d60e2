#include "platform/open_file_limit.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>

namespace korvel::platform {
namespace {

// Lifts the soft limit to the hard one; returns the soft limit in force afterwards.
std::uint64_t raise_soft_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

// Entries of the process's descriptor folder; half the limit is assumed taken
// when the folder cannot be listed.
std::uint64_t files_open_now(std::uint64_t limit) {
    std::error_code ec;
    std::uint64_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    if (ec || count == 0) return limit / 2;
    return count;
}

}  // namespace

std::uint64_t open_file_headroom() {
    const std::uint64_t limit = raise_soft_limit();
    if (limit == 0) return 0;
    const std::uint64_t open = files_open_now(limit);
    return open >= limit ? 0 : limit - open;
}

}  // namespace korvel::platform
