#pragma once
// What a BDX read counts and times, and the lines it writes to standard
// error when KORVEL_PROFILE (and KORVEL_PROFILE_DETAIL) ask for them.
#include <array>
#include <chrono>
#include <cstdint>

#include "formats/bdx/brotli_stream_buffer.hpp"

namespace korvel {

struct BdxReadCounters {
    std::uint64_t commands = 0;
    std::uint64_t pool_placements = 0;
    std::uint64_t state_placements = 0;
    std::uint64_t legacy_placements = 0;
    std::uint64_t run_blocks = 0;
    std::uint64_t runs = 0;
    std::array<std::uint64_t, 256> by_id{};
    std::uint64_t sampled_runs = 0;
    std::uint64_t sampled_run_blocks = 0;
    std::uint64_t sampled_resolve_ns = 0;
    std::uint64_t sampled_consumer_ns = 0;
};

class BdxReadDiagnostics {
public:
    BdxReadDiagnostics(std::chrono::steady_clock::time_point start, bool profile, bool detail, bool bounds_mode);

    bool detail_on() const { return detail; }
    BrotliCounters* brotli_counters() { return detail ? &brotli : nullptr; }

    // A progress line when one is due.
    void report_progress(const BdxReadCounters& counters, std::uint64_t decoded_bytes, std::uint64_t blocks);
    // The read line, and the detail line when asked for.
    void report_read(const BdxReadCounters& counters, std::uint64_t decoded_bytes) const;

private:
    std::uint64_t elapsed_ms() const;

    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point next_progress;
    bool profile;
    bool detail;
    const char* mode;
    BrotliCounters brotli;
};

}  // namespace korvel
