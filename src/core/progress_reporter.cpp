#include "core/progress_reporter.hpp"

#include <algorithm>

namespace korvel {

namespace {

// The tenths of `total` that `done` has reached: all of them at or past the
// total, and for a total of 0.
std::uint64_t tenths_reached(std::uint64_t done, std::uint64_t total) {
    if (done >= total) return ProgressReporter::kTenths;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) * ProgressReporter::kTenths / total);
}

}  // namespace

void ProgressReporter::call(std::uint8_t stage, std::uint64_t done, std::uint64_t total, Clock::time_point now) {
    last_report_ = now;
    callback_(user_data_, stage, done, total);
}

void ProgressReporter::begin_stage(std::uint8_t stage, std::uint64_t total) {
    done_.exchange(0);
    total_.store(total);
    if (!callback_) return;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    last_tenth_ = 0;
    call(stage, 0, total, now);
}

void ProgressReporter::complete_stage(std::uint8_t stage) {
    if (!callback_) return;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    call(stage, 1, 1, now);
}

void ProgressReporter::pass_stage(std::uint8_t stage) {
    begin_stage(stage, 1);
    complete_stage(stage);
}

void ProgressReporter::report(std::uint8_t stage, std::uint64_t done, std::uint64_t total, bool force) {
    if (!callback_) return;
    // The clock is read before the lock: a tick that waited may find a later
    // report and then stays silent unless forced or at a tenth none reached.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t tenth = tenths_reached(done, total);
    if (!force && tenth <= last_tenth_ && now - last_report_ < kReportInterval) return;
    last_tenth_ = std::max(last_tenth_, tenth);
    call(stage, done, total, now);
}

void ProgressReporter::tick(std::uint8_t stage) {
    const std::uint64_t done = done_.fetch_add(1) + 1;
    const std::uint64_t total = total_.load();
    report(stage, done, total, done >= total);
}

void ProgressReporter::bind_chunk_stage(ConversionCallbacks& callbacks, std::uint8_t stage) {
    if (!callback_) return;
    callbacks.on_total = [this, stage](std::uint64_t total) { begin_stage(stage, total); };
    callbacks.on_chunk = [this, stage] { tick(stage); };
}

StageProgress ProgressReporter::unit_stage(std::uint8_t stage) {
    if (!callback_) return {};
    return [this, stage](std::uint64_t done, std::uint64_t total) {
        if (done == 0) {
            begin_stage(stage, total);
        } else {
            report(stage, done, total, done >= total);
        }
    };
}

}  // namespace korvel
