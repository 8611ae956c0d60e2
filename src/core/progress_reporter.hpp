#pragma once
// Turns the work of one conversion or placement into calls of the host's
// progress callback. Counts are throttled to one call per 100 ms, except that
// a count reaching a new tenth of the stage's total, and one reaching the
// total, are always passed on: a host that prints a line per tenth gets each
// tenth however fast the work goes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/options.hpp"

namespace korvel {

// Same shape as the exported callback type: (user data, stage, done, total).
using ProgressCallback = void (*)(void*, std::uint8_t, std::uint64_t, std::uint64_t);

enum class ProgressStage : std::uint8_t {
    open_source = 0,
    source_ready = 1,
    converting_chunks = 2,
    writing_world = 3,
    finished = 4,
    extracting_archive = 5,
    packing_archive = 6,
    writing_output = 7,
};

// The stage's number on the C interface.
constexpr std::uint8_t stage_number(ProgressStage s) { return static_cast<std::uint8_t>(s); }

class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds kReportInterval{100'000'000};
    static constexpr std::uint64_t kTenths = 10;

    ProgressReporter(ProgressCallback callback, void* user_data) : callback_(callback), user_data_(user_data) {}
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void begin_stage(std::uint8_t stage, std::uint64_t total);
    void complete_stage(std::uint8_t stage);
    // A stage of one step, begun and completed at once.
    void pass_stage(std::uint8_t stage);
    void report(std::uint8_t stage, std::uint64_t done, std::uint64_t total, bool force);
    void tick(std::uint8_t stage);

    // Binds on_total/on_chunk of the callbacks to the given chunk stage; leaves
    // them empty without a host callback. The reporter must outlive every call.
    void bind_chunk_stage(ConversionCallbacks& callbacks, std::uint8_t stage);

    // A stage counted in units (archive entries): the first call begins it,
    // the rest are throttled like chunk ticks. Empty without a host callback.
    StageProgress unit_stage(std::uint8_t stage);

private:
    void call(std::uint8_t stage, std::uint64_t done, std::uint64_t total, Clock::time_point now);

    ProgressCallback callback_;
    void* user_data_;
    std::mutex mutex_;
    Clock::time_point last_report_{};
    // The highest tenth of the stage's total a report has reached.
    std::uint64_t last_tenth_ = 0;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

}  // namespace korvel
