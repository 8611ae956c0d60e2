#pragma once
// What the format benchmarks share: the peak resident memory of a measured
// step in MiB, and a registry holding the mapping assets, loaded once per program.
#include "api/context.hpp"
#include "process_memory.hpp"

namespace korvel::bench {

// Starts at construction from a trimmed heap, so memory that earlier
// benchmarks freed does not hide this step's peak; growth() is the peak
// above the resident size then.
class PeakMemory {
public:
    PeakMemory() {
        release_free_heap();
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
