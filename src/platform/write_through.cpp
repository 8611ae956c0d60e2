#include "platform/write_through.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_copy.hpp"

namespace korvel::platform {
namespace {

// SIGPIPE goes to the thread whose write met a FIFO without reader; held on
// this thread while it copies, and taken back if the copy raised it, it never
// reaches the host's handler (by default the end of the process).
class HeldBrokenPipe {
public:
    HeldBrokenPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &former_);
        sigset_t pending;
        already_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~HeldBrokenPipe() {
        sigset_t pending;
        if (!already_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &former_, nullptr);
    }
    HeldBrokenPipe(const HeldBrokenPipe&) = delete;
    HeldBrokenPipe& operator=(const HeldBrokenPipe&) = delete;

private:
    sigset_t pipe_{};
    sigset_t former_{};
    bool already_pending_ = false;
};

}  // namespace

int copy_file_into(const std::filesystem::path& source, int target) {
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return errno;
    int code = 0;
    {
        const HeldBrokenPipe held;
        code = copy_descriptor(input, target).error;
    }
    ::close(input);
    return code;
}

}  // namespace korvel::platform
