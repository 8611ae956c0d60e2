#pragma once
// What the format benchmarks share: peak resident memory (the kernel's
// high-water mark, which /proc/self/clear_refs resets, in MiB) and a registry
// holding the mapping assets, loaded once per program.
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api/context.hpp"

namespace korvel::bench {

inline double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

// Returns the heap that earlier benchmarks freed to the system first, so a
// later benchmark's peak is not hidden in memory the allocator kept.
inline void reset_peak_rss() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Starts at construction; growth() is the peak above the resident size then.
class PeakMemory {
public:
    PeakMemory() {
        reset_peak_rss();
        before = status_mb("VmRSS");
    }
    double growth() const { return status_mb("VmHWM") - before; }

private:
    double before = 0;
};

inline RuntimeRegistry& loaded_registry() {
    static RuntimeRegistry* registry = [] {
        auto* r = new RuntimeRegistry();
        load_context_assets(*r, KORVEL_ASSETS_DIR);
        return r;
    }();
    return *registry;
}

}  // namespace korvel::bench
