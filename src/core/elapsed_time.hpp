#pragma once
// Elapsed times for the profile records and diagnostic lines.
#include <chrono>
#include <cstdint>

namespace korvel {

inline double milliseconds_between(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return milliseconds_between(start, std::chrono::steady_clock::now());
}

// Profile fields count whole milliseconds; a clock that stepped back counts 0.
inline std::uint64_t whole_milliseconds(double ms) { return ms > 0.0 ? static_cast<std::uint64_t>(ms) : 0; }

inline std::uint64_t whole_milliseconds_of_ns(std::uint64_t nanoseconds) { return nanoseconds / 1'000'000; }

inline std::uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace korvel
