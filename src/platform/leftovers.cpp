#include "platform/leftovers.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "platform/entry_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace korvel::platform {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_extension(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

// The pid of "<prefix><pid>-<digits>-<digits>[.<extension>]", absent for any other name.
std::optional<std::uint32_t> owner_of(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
        if (!is_extension(rest.substr(dot + 1))) return std::nullopt;
        rest = rest.substr(0, dot);
    }
    const std::size_t first = rest.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = rest.find('-', first + 1);
    if (second == std::string_view::npos || !all_digits(rest.substr(0, first)) ||
        !all_digits(rest.substr(first + 1, second - first - 1)) || !all_digits(rest.substr(second + 1))) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + first, pid);
    if (error != std::errc() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

bool process_is_running(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix, LeftoverOwners owners) {
    const auto call_start = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    // The folder of a bare file name is the working one, which an empty path does not list.
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::optional<std::uint32_t> pid = owner_of(entry.path().filename().string(), prefix);
        if (!pid) continue;
        // Taken, the lock stays held until the entry is gone, so its owner,
        // were it only making it, passes the name over.
        const EntryLockAttempt locked = try_lock_entry(entry.path());
        const EntryLockOutcome outcome = locked.outcome;
        if (outcome == EntryLockOutcome::held_elsewhere || outcome == EntryLockOutcome::missing) continue;
        const bool lock_decides = owners == LeftoverOwners::lock_their_entries && outcome == EntryLockOutcome::taken;
        if (!lock_decides && (*pid == process_id() || process_is_running(*pid))) continue;
        // A process that reused the pid may have made it since this call began.
        const auto modified = entry.last_write_time(error);
        if (error || modified >= call_start) continue;
        remove_quietly(entry.path());
    }
}

}  // namespace korvel::platform
