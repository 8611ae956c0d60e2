#pragma once
// The detail counters of the BDX world stream (KORVEL_PROFILE_DETAIL): counts
// of every cache path and sampled timings of one z run in 4096 and one
// subchunk miss in 64, printed with the subchunk codec's own counters.
#include <chrono>
#include <cstdint>

namespace korvel {

inline constexpr std::uint64_t kSampledZRunInterval = 4096;

struct BdxWorldDetail {
    // Runs.
    std::uint64_t z_runs = 0;
    std::uint64_t sampled_blocks = 0;
    std::uint64_t sampled_segments = 0;
    std::uint64_t route_ns = 0;
    std::uint64_t acquire_ns = 0;
    std::uint64_t write_ns = 0;
    // Cache counts.
    std::uint64_t acquire_calls = 0;
    std::uint64_t chunk_hits = 0;
    std::uint64_t chunk_misses = 0;
    std::uint64_t chunk_lookaside_hits = 0;
    std::uint64_t chunk_map_hits = 0;
    std::uint64_t lru_splices = 0;
    std::uint64_t pending_waits = 0;
    std::uint64_t capacity_flushes = 0;
    std::uint64_t subchunk_hits = 0;
    std::uint64_t subchunk_lookaside_hits = 0;
    std::uint64_t subchunk_misses = 0;
    std::uint64_t fresh_subchunks = 0;
    std::uint64_t reload_subchunks = 0;
    // Cache samples.
    std::uint64_t hot_calls = 0;
    std::uint64_t fresh_calls = 0;
    std::uint64_t reload_calls = 0;
    std::uint64_t chunk_lookup_ns = 0;
    std::uint64_t subchunk_lookup_ns = 0;
    std::uint64_t subchunk_init_ns = 0;
    std::uint64_t flushed_lookup_ns = 0;
    std::uint64_t cold_extract_ns = 0;
    std::uint64_t decoded_assignment_ns = 0;
    std::uint64_t fresh_emplace_ns = 0;
    std::uint64_t reload_emplace_ns = 0;
};

// Zeroes the subchunk codec's process-wide decode and encode counters.
void reset_subchunk_codec_profile();

// The detail lines after the parse line, then the codec's snapshots.
void report_bdx_world_detail(const BdxWorldDetail& detail);

// Adds the time since the previous lap to a counter when timing is on; never
// reads the clock otherwise.
class DetailLap {
public:
    explicit DetailLap(bool on) : on_(on) {
        if (on_) last_ = std::chrono::steady_clock::now();
    }
    // Starts a new span without counting the time since the previous lap.
    void restart() {
        if (on_) last_ = std::chrono::steady_clock::now();
    }
    void lap(std::uint64_t& counter) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        counter += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count());
        last_ = now;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace korvel
