/*
 * Zeroes the subchunk codec's profiling counters and prints the detail lines of one BDX world
 * stream. The stream calls the reset before its replay and the report after it, so the codec
 * figures cover the stretch between. Those counters belong to the whole process, so codec work
 * done elsewhere in that time is included. The stream's own counts arrive in the struct, while the
 * codec's are read as snapshots when the report runs.
 */
#include "formats/bdx/bdx_world_detail.hpp"

#include <sstream>

#include "platform/diagnostics.hpp"
#include "world_storage/subchunk_profile.hpp"

namespace korvel {
namespace {

// Whole microseconds, rounded down: 1999 ns prints as 1 and 999 ns as 0, so a printed zero can
// still stand for time spent.
std::uint64_t us(std::uint64_t ns) { return ns / 1000; }

}  // namespace

void reset_subchunk_codec_profile() {
    auto& d = Delvane::detail::decodeCounters();
    // The list holds addresses because a braced list of the counters themselves would hold copies,
    // and the live ones would keep their values.
    for (auto* counter : {&d.calls, &d.sampledCalls, &d.sampledLayers, &d.sampledPaletteEntries, &d.payloadCopyNs,
                          &d.nativeInitNs, &d.packedReadNs, &d.paletteResolveNs, &d.blockExpandNs, &d.setBlocksNs,
                          &d.wrapperNs}) {
        counter->store(0);
    }
    auto& e = Delvane::detail::encodeCounters();
    for (auto* counter : {&e.calls, &e.sampledCalls, &e.sampledLayers, &e.sampledPaletteEntries, &e.paletteBuildNs,
                          &e.indexPackNs, &e.packedWriteNs, &e.paletteWriteNs}) {
        counter->store(0);
    }
}

void report_bdx_world_detail(const BdxWorldDetail& d) {
    std::ostringstream runs;
    // Runs 0, 4096, 8192 and so on are timed, so the sampled number is z_runs divided by the
    // interval, rounded up: 4096 runs give 1, 4097 give 2, none gives 0.
    runs << "BDX world detail: z_runs=" << d.z_runs
         << " sampled_runs=" << (d.z_runs + kSampledZRunInterval - 1) / kSampledZRunInterval
         << " sampled_blocks=" << d.sampled_blocks << " sampled_segments=" << d.sampled_segments
         << " route_us=" << us(d.route_ns) << " acquire_us=" << us(d.acquire_ns) << " write_us=" << us(d.write_ns);
    platform::diagnostic_line(runs.str());

    std::ostringstream counts;
    // Segments served by the stream's cursor never reach these counters, so subchunk_hits plus
    // subchunk_misses counts the calls of acquire_subchunk, not the segments written. The
    // lookaside hits are part of the hits.
    counts << "BDX cache detail counts: acquire_calls=" << d.acquire_calls << " chunk_hits=" << d.chunk_hits
           << " chunk_misses=" << d.chunk_misses << " chunk_lookaside_hits=" << d.chunk_lookaside_hits
           << " chunk_map_hits=" << d.chunk_map_hits << " lru_already_front=0 lru_splices=" << d.lru_splices
           << " pending_waits=" << d.pending_waits << " capacity_flushes=" << d.capacity_flushes
           << " subchunk_hits=" << d.subchunk_hits << " subchunk_lookaside_hits=" << d.subchunk_lookaside_hits
           << " subchunk_misses=" << d.subchunk_misses << " fresh_subchunks=" << d.fresh_subchunks
           << " reload_subchunks=" << d.reload_subchunks;
    platform::diagnostic_line(counts.str());

    std::ostringstream samples;
    // The call counts here grow only in timed runs, but the miss timings also take in every 64th
    // miss, so they can cover more misses than miss_calls says.
    samples << "BDX cache detail samples: hot_calls=" << d.hot_calls << " miss_calls=" << d.fresh_calls + d.reload_calls
            << " fresh_calls=" << d.fresh_calls << " reload_calls=" << d.reload_calls
            << " chunk_lookup_us=" << us(d.chunk_lookup_ns) << " chunk_lru_us=0"
            << " subchunk_lookup_us=" << us(d.subchunk_lookup_ns) << " subchunk_init_us=" << us(d.subchunk_init_ns)
            << " flushed_lookup_us=" << us(d.flushed_lookup_ns) << " cold_extract_us=" << us(d.cold_extract_ns)
            << " decoded_assignment_us=" << us(d.decoded_assignment_ns)
            << " fresh_emplace_us=" << us(d.fresh_emplace_ns) << " reload_emplace_us=" << us(d.reload_emplace_ns);
    platform::diagnostic_line(samples.str());

    // The stream reports before it drains its cache, so codec work done by the drain is in neither
    // of the two lines below.
    const Delvane::SubChunkDecodeProfile dec = Delvane::decodeProfileSnapshot();
    std::ostringstream decode;
    decode << "BDX decode detail: calls=" << dec.calls << " sampled_calls=" << dec.sampledCalls
           << " sampled_layers=" << dec.sampledLayers << " sampled_palette_entries=" << dec.sampledPaletteEntries
           << " payload_copy_us=" << us(dec.payloadCopyNs) << " native_init_us=" << us(dec.nativeInitNs)
           << " packed_read_us=" << us(dec.packedReadNs) << " palette_resolve_us=" << us(dec.paletteResolveNs)
           << " block_expand_us=" << us(dec.blockExpandNs) << " set_blocks_us=" << us(dec.setBlocksNs)
           << " wrapper_us=" << us(dec.wrapperNs);
    platform::diagnostic_line(decode.str());

    const Delvane::SubChunkEncodeProfile enc = Delvane::encodeProfileSnapshot();
    std::ostringstream encode;
    encode << "BDX encode detail: calls=" << enc.calls << " sampled_calls=" << enc.sampledCalls
           << " sampled_layers=" << enc.sampledLayers << " sampled_palette_entries=" << enc.sampledPaletteEntries
           << " palette_build_us=" << us(enc.paletteBuildNs) << " index_pack_us=" << us(enc.indexPackNs)
           << " packed_write_us=" << us(enc.packedWriteNs) << " palette_write_us=" << us(enc.paletteWriteNs);
    platform::diagnostic_line(encode.str());
}

}  // namespace korvel
