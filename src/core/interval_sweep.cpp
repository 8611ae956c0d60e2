/*
 * Turns half-open intervals into opening and closing events sorted by place, then walks them to
 * yield the stretches over which the set of open items stays the same. For 0..4 and 2..6 these are
 * 0..2, 2..4 and 4..6, the middle one holding both items. restart() rewinds the walk but keeps the
 * sorted events.
 */
#include "core/interval_sweep.hpp"

#include <algorithm>

namespace korvel {

IntervalSweep::IntervalSweep(std::span<const SweptInterval> intervals) {
    events_.reserve(2 * intervals.size());
    for (const SweptInterval& interval : intervals) {
        if (interval.end <= interval.begin) continue;
        events_.push_back(Event{interval.begin, interval.item, true});
        events_.push_back(Event{interval.end, interval.item, false});
    }
    std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
}

void IntervalSweep::restart() {
    next_event_ = 0;
    active_.clear();
}

bool IntervalSweep::next(SweptSegment& segment) {
    while (next_event_ < events_.size()) {
        const std::int64_t at = events_[next_event_].at;
        closing_.clear();
        // Takes all events at one place together, so no segment has zero length.
        for (; next_event_ < events_.size() && events_[next_event_].at == at; ++next_event_) {
            const Event& event = events_[next_event_];
            if (event.opens) {
                active_.push_back(event.item);
            } else {
                closing_.push_back(event.item);
            }
        }
        // Removed together, so that many intervals ending at one place cost one pass.
        if (!closing_.empty()) {
            std::sort(closing_.begin(), closing_.end());
            // Removal goes by item number, so intervals that overlap or touch need different
            // items.
            std::erase_if(active_, [&](std::uint32_t item) {
                return std::binary_search(closing_.begin(), closing_.end(), item);
            });
        }
        // Nothing is open across a gap, so the walk goes on to the next event.
        if (active_.empty() || next_event_ == events_.size()) continue;
        segment = SweptSegment{at, events_[next_event_].at, active_};
        return true;
    }
    return false;
}

}  // namespace korvel
