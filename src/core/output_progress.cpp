/*
 * Turns a writer's finished units into running totals for the observer.
 */
#include "core/output_progress.hpp"

namespace korvel {

OutputProgress::OutputProgress(const ConversionCallbacks& callbacks, std::uint64_t total)
    : observer_(callbacks.on_output), total_(total) {
    if (observer_) observer_(0, total_);
}

void OutputProgress::advance(std::uint64_t units) {
    if (!observer_ || units == 0) return;
    // fetch_add returns the count before this piece, hence the second addition.
    observer_(done_.fetch_add(units) + units, total_);
}

}  // namespace korvel
