/*
 * Forks a child that gives up root, runs the work and sends its text back through a pipe. The
 * parent collects the text first and the exit status second, and hands the text over only when
 * that status is zero.
 */
#include "support/without_root.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace korvel::testkit {

namespace {

constexpr int kSwitchFailed = 2;

bool switch_to_nobody() {
    if (::geteuid() != 0) return true;
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobodyId) == 0 && ::setuid(kNobodyId) == 0;
}

void write_whole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::optional<std::string> run_without_root(const std::function<std::string()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!switch_to_nobody()) ::_exit(kSwitchFailed);
        write_whole(channel[1], work());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    std::array<char, 4096> piece{};
    // Reading ends when the child's write end closes. Waiting first could deadlock on text larger
    // than the pipe holds.
    for (ssize_t got; (got = ::read(channel[0], piece.data(), piece.size())) > 0;) {
        said.append(piece.data(), static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return said;
}

}  // namespace korvel::testkit
