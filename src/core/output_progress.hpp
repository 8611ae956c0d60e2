#pragma once
// How a writer reports its own work on the output through the conversion's
// `on_output` observer: the units it will do when it starts, then each piece
// as it is done. Without an observer nothing is called. Pieces may be reported
// from several threads at once.
#include <atomic>
#include <cstdint>

#include "core/options.hpp"

namespace korvel {

class OutputProgress {
public:
    // Reports (0, total) at once.
    OutputProgress(const ConversionCallbacks& callbacks, std::uint64_t total);
    OutputProgress(const OutputProgress&) = delete;
    OutputProgress& operator=(const OutputProgress&) = delete;

    void advance(std::uint64_t units);

private:
    const StageProgress observer_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
};

}  // namespace korvel
