#include "platform/diagnostics.hpp"

#include <unistd.h>

#include <string>

#include "platform/environment.hpp"

namespace korvel::platform {

void diagnostic_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool profile_enabled() { return env_present("KORVEL_PROFILE"); }

bool profile_detail_enabled() { return env_present("KORVEL_PROFILE_DETAIL"); }

bool verify_enabled() { return env_present("KORVEL_VERIFY"); }

}  // namespace korvel::platform
