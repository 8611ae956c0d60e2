#pragma once
// Resident-set and CPU figures of the benchmark's own process, for the counters.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvel::bench {

// A figure of /proc/self/status (such as VmRSS or VmHWM) in MiB; 0 when absent.
inline double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    return 0;
}

// Makes VmHWM start again from the current resident set.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Bytes the allocator has handed out and not yet taken back, in MiB.
inline double heap_in_use_mb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// User and system CPU seconds of the process so far, all its threads.
inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Hands freed heap back to the system, so that a following peak counts what the measured step touches.
inline void release_free_heap() { malloc_trim(0); }

}  // namespace korvel::bench
