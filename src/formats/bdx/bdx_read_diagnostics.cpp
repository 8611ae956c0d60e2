/*
 * Times one BDX read and formats its counters as diagnostic lines. The caller passes the command
 * counters with each report, while the object itself keeps the start time, the next progress
 * deadline, the switches and the brotli counters it lends out. Progress lines are held back by the
 * deadline; the closing report ignores it. Both depend on the profile switch, so detail alone
 * prints nothing.
 */
#include "formats/bdx/bdx_read_diagnostics.hpp"

#include <string>

#include "formats/bdx/bdx_opcodes.hpp"
#include "platform/diagnostics.hpp"

namespace korvel {
namespace {

constexpr std::chrono::seconds kProgressInterval{5};
using namespace bdx_opcode;

// The commands whose counts a progress line shows.
constexpr int kProgressIds[] = {kPlaceBlockWithStates, kPlaceLegacyBlock, kAddZValue0,    kNoOperation,
                                kAddXValue,            kAddYValue,        kAddZValue,     kSubtractZValue,
                                kAddInt8XValue,        kAddInt8YValue,    kAddInt8ZValue, kPlaceRuntimeBlock};

// Integer division drops the remainder: 1,999,999 ns shows as 1 ms, or as 1999 us.
std::uint64_t ns_to_ms(std::uint64_t ns) { return ns / 1000000; }
std::uint64_t ns_to_us(std::uint64_t ns) { return ns / 1000; }

}  // namespace

// The first progress line is due one interval after the start, so a read that ends sooner prints
// only its closing report. mode points at a string literal and needs no ownership.
BdxReadDiagnostics::BdxReadDiagnostics(std::chrono::steady_clock::time_point read_start, bool profile_on,
                                       bool detail_on, bool bounds_mode)
    : start(read_start),
      next_progress(read_start + kProgressInterval),
      profile(profile_on),
      detail(detail_on),
      mode(bounds_mode ? "bounds" : "full") {}

std::uint64_t BdxReadDiagnostics::elapsed_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Can be called often: with profiling off it returns before reading the clock, and otherwise it
// builds no text until the deadline has passed.
void BdxReadDiagnostics::report_progress(const BdxReadCounters& counters, std::uint64_t decoded_bytes,
                                         std::uint64_t blocks) {
    if (!profile) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_progress) return;
    // The deadline counts from now, not from the old deadline. If a call comes only at 12 s, the
    // next line is due at 17 s, with no burst of lines to catch up.
    next_progress = now + kProgressInterval;
    std::string line = std::string("BDX progress: mode=") + mode + " commands=" + std::to_string(counters.commands) +
                       " decoded_bytes=" + std::to_string(decoded_bytes) + " blocks=" + std::to_string(blocks) +
                       " pool=" + std::to_string(counters.pool_placements) +
                       " state=" + std::to_string(counters.state_placements) +
                       " legacy=" + std::to_string(counters.legacy_placements) +
                       " z_run_blocks=" + std::to_string(counters.run_blocks) +
                       " z_runs=" + std::to_string(counters.runs) + " ids=";
    for (const int id : kProgressIds) {
        // The first entry is recognised by its value, so the ids in the list must be distinct; a
        // repeat of the first would lose its comma.
        if (id != kProgressIds[0]) line += ',';
        line += std::to_string(id) + ':' + std::to_string(counters.by_id[id]);
    }
    line += " elapsed_ms=" + std::to_string(elapsed_ms());
    platform::diagnostic_line(line);
}

void BdxReadDiagnostics::report_read(const BdxReadCounters& counters, std::uint64_t decoded_bytes) const {
    if (!profile) return;
    std::string line = std::string("BDX read: mode=") + mode + " commands=" + std::to_string(counters.commands) +
                       " decoded_bytes=" + std::to_string(decoded_bytes) + " read_ms=" + std::to_string(elapsed_ms()) +
                       " z_run_blocks=" + std::to_string(counters.run_blocks) +
                       " z_runs=" + std::to_string(counters.runs) + " command_counts=";
    // Ids with a zero count are left out, so the first one printed is not known beforehand and
    // needs a flag. Counts of 3 for id 1 and 2 for id 7 give "1:3,7:2".
    bool first = true;
    for (std::size_t id = 0; id < counters.by_id.size(); ++id) {
        if (counters.by_id[id] == 0) continue;
        if (!first) line += ',';
        first = false;
        line += std::to_string(id) + ':' + std::to_string(counters.by_id[id]);
    }
    platform::diagnostic_line(line);
    // Without detail, brotli_counters hands out null and the brotli fields stay at zero, so there
    // is nothing to show.
    if (!detail) return;
    platform::diagnostic_line(std::string("BDX detail: mode=") + mode +
                              " brotli_input_ms=" + std::to_string(ns_to_ms(brotli.input_ns)) +
                              " brotli_decode_ms=" + std::to_string(ns_to_ms(brotli.decode_ns)) +
                              " brotli_input_calls=" + std::to_string(brotli.input_reads) +
                              " brotli_decode_calls=" + std::to_string(brotli.decoder_calls) +
                              " sampled_z_runs=" + std::to_string(counters.sampled_runs) +
                              " sampled_z_blocks=" + std::to_string(counters.sampled_run_blocks) +
                              " sampled_z_resolve_us=" + std::to_string(ns_to_us(counters.sampled_resolve_ns)) +
                              " sampled_z_consumer_us=" + std::to_string(ns_to_us(counters.sampled_consumer_ns)) +
                              " sampled_z_count_us=0");
}

}  // namespace korvel
