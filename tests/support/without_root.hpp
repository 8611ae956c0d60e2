#pragma once
// Running a piece of a test as a user the system does not let write
// everything, where permissions decide what a call may do.
#include <functional>
#include <optional>
#include <string>

namespace korvel::testkit {

// The user "nobody" that a test run as root switches to.
inline constexpr unsigned kNobodyId = 65534;

// Runs `work` in a child process: as nobody when the tests run as root,
// else as the user they run as. What `work` returns comes back; none when
// the child could not switch user or did not end normally.
std::optional<std::string> run_without_root(const std::function<std::string()>& work);

}  // namespace korvel::testkit
