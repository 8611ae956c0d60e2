/*
 * Holds the codec's process-wide counters, picks the calls to be timed and copies the totals into
 * plain structs for reporting.
 */
#include "world_storage/subchunk_profile.hpp"

#include "world_storage/profile_detail.hpp"

namespace Delvane {

namespace {

std::uint64_t read(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

}  // namespace

namespace detail {

DecodeCounters& decodeCounters() {
    // Built on first use, which the language makes safe when several threads arrive together.
    static DecodeCounters counters;
    return counters;
}

EncodeCounters& encodeCounters() {
    static EncodeCounters counters;
    return counters;
}

bool sampleCall(std::atomic<std::uint64_t>& calls, std::atomic<std::uint64_t>& sampledCalls) {
    if (!profileDetailEnabled()) return false;
    // fetch_add returns the count before this call, so 0, 64 and 128 pass, and concurrent callers
    // each get a different number.
    if (calls.fetch_add(1, std::memory_order_relaxed) % 64 != 0) return false;
    sampledCalls.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace detail

SubChunkDecodeProfile decodeProfileSnapshot() {
    const detail::DecodeCounters& c = detail::decodeCounters();
    // Filled by position: the order must match the struct's fields, since all are 64-bit integers
    // and a swap would still compile.
    return {read(c.calls),         read(c.sampledCalls),     read(c.sampledLayers), read(c.sampledPaletteEntries),
            read(c.payloadCopyNs), read(c.nativeInitNs),     read(c.packedReadNs),  read(c.paletteResolveNs),
            read(c.blockExpandNs), read(c.setBlocksNs),      read(c.wrapperNs)};
}

SubChunkEncodeProfile encodeProfileSnapshot() {
    const detail::EncodeCounters& c = detail::encodeCounters();
    return {read(c.calls),          read(c.sampledCalls), read(c.sampledLayers), read(c.sampledPaletteEntries),
            read(c.paletteBuildNs), read(c.indexPackNs),  read(c.packedWriteNs), read(c.paletteWriteNs)};
}

}  // namespace Delvane
