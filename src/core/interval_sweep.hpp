#pragma once
// A sweep along one axis over half-open intervals: the axis cut at every
// interval end into segments, each handed over with the items whose intervals
// cover it. Work over overlapping boxes done segment by segment costs what the
// boxes cover, not the square of their number.
#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

struct SweptInterval {
    std::int64_t begin = 0;  // the first coordinate covered
    std::int64_t end = 0;    // one past the last; an interval with end <= begin covers nothing
    std::uint32_t item = 0;  // whose interval it is, one interval an item
};

struct SweptSegment {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    // The items covering the whole segment, in no particular order.
    std::span<const std::uint32_t> items;
};

class IntervalSweep {
public:
    explicit IntervalSweep(std::span<const SweptInterval> intervals);

    // The next segment some interval covers, ascending; false after the last.
    // Its items hold until the next call.
    bool next(SweptSegment& segment);
    // Back to the first segment.
    void restart();

private:
    struct Event {
        std::int64_t at = 0;
        std::uint32_t item = 0;
        bool opens = false;
    };

    std::vector<Event> events_;
    std::size_t next_event_ = 0;
    std::vector<std::uint32_t> active_;
    std::vector<std::uint32_t> closing_;
};

}  // namespace korvel
