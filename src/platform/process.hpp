#pragma once
// Process services: ids, clocks and unique names for temporary files.
#include <cstdint>
#include <string>

namespace korvel::platform {

std::uint32_t process_id();

// A clock value for unique names: nanoseconds of the system clock since the epoch.
std::uint64_t clock_value();

// A process-wide counter, starting at 1, for names that must not repeat.
std::uint64_t next_unique_counter();

// "<prefix><pid>-<clock>-<counter>": a name no other call in any process repeats.
std::string unique_name(const std::string& prefix);

// The processors this thread may run on (its affinity, as `nproc` counts
// them), at least 1: "one worker per core" under taskset or a cpuset means
// the cores given, not every core of the machine.
unsigned hardware_threads();

}  // namespace korvel::platform
