#pragma once
// Process-wide timing counters of the subchunk codec, changed only by atomic
// additions and only while detailed profiling is on. Times in steady-clock ns.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Delvane {

struct SubChunkDecodeProfile {
    std::uint64_t calls = 0;
    std::uint64_t sampledCalls = 0;
    std::uint64_t sampledLayers = 0;
    std::uint64_t sampledPaletteEntries = 0;
    std::uint64_t payloadCopyNs = 0;
    std::uint64_t nativeInitNs = 0;
    std::uint64_t packedReadNs = 0;
    std::uint64_t paletteResolveNs = 0;
    std::uint64_t blockExpandNs = 0;
    std::uint64_t setBlocksNs = 0;
    std::uint64_t wrapperNs = 0;
};

struct SubChunkEncodeProfile {
    std::uint64_t calls = 0;
    std::uint64_t sampledCalls = 0;
    std::uint64_t sampledLayers = 0;
    std::uint64_t sampledPaletteEntries = 0;
    std::uint64_t paletteBuildNs = 0;
    std::uint64_t indexPackNs = 0;
    std::uint64_t packedWriteNs = 0;
    std::uint64_t paletteWriteNs = 0;
};

// Each counter is read atomically, but not all of them together.
SubChunkDecodeProfile decodeProfileSnapshot();
SubChunkEncodeProfile encodeProfileSnapshot();

namespace detail {

struct DecodeCounters {
    std::atomic<std::uint64_t> calls{0}, sampledCalls{0}, sampledLayers{0}, sampledPaletteEntries{0},
        payloadCopyNs{0}, nativeInitNs{0}, packedReadNs{0}, paletteResolveNs{0}, blockExpandNs{0}, setBlocksNs{0},
        wrapperNs{0};
};

struct EncodeCounters {
    std::atomic<std::uint64_t> calls{0}, sampledCalls{0}, sampledLayers{0}, sampledPaletteEntries{0},
        paletteBuildNs{0}, indexPackNs{0}, packedWriteNs{0}, paletteWriteNs{0};
};

DecodeCounters& decodeCounters();
EncodeCounters& encodeCounters();

// With profiling on, counts the call and says whether it is sampled: the 1st,
// 65th, 129th... of each direction. With it off, nothing changes.
bool sampleCall(std::atomic<std::uint64_t>& calls, std::atomic<std::uint64_t>& sampledCalls);

// Measures spans of a sampled call; a call that is not sampled never reads the clock.
class SampleTimer {
public:
    explicit SampleTimer(bool sampled) : sampled_(sampled) {
        if (sampled_) last_ = std::chrono::steady_clock::now();
    }
    bool sampled() const { return sampled_; }
    // Starts a new span without counting the time since the previous lap.
    void restart() {
        if (sampled_) last_ = std::chrono::steady_clock::now();
    }
    // Adds the time since the previous lap (or the start) to the counter.
    void lap(std::atomic<std::uint64_t>& counter) {
        if (!sampled_) return;
        const auto now = std::chrono::steady_clock::now();
        counter.fetch_add(static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count()),
                          std::memory_order_relaxed);
        last_ = now;
    }
    void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) const {
        if (sampled_) counter.fetch_add(amount, std::memory_order_relaxed);
    }

private:
    bool sampled_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace detail
}  // namespace Delvane
