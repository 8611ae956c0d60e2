/*
 * Supplies process facts and joins three of them into unique names: the pid separates running
 * processes, the clock separates a reused pid, and the counter separates calls within one clock
 * tick.
 */
#include "platform/process.hpp"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvel::platform {

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t clock_value() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::uint64_t next_unique_counter() {
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough, since only the distinctness of the values matters.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string unique_name(const std::string& prefix) {
    return prefix + std::to_string(process_id()) + "-" + std::to_string(clock_value()) + "-" +
           std::to_string(next_unique_counter());
}

unsigned hardware_threads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 means the calling thread. The call fails where the kernel's mask is larger than
    // cpu_set_t, and the count below then serves.
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace korvel::platform
