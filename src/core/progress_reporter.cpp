#include "core/progress_reporter.hpp"

namespace korvel {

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
    call(stage, 0, total, now);
}

void ProgressReporter::complete_stage(std::uint8_t stage) {
    if (!callback_) return;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    call(stage, 1, 1, now);
}

void ProgressReporter::report(std::uint8_t stage, std::uint64_t done, std::uint64_t total, bool force) {
    if (!callback_) return;
    // The clock is read before the lock: a tick that waited may find a later
    // report and then stays silent unless forced.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (force || now - last_report_ >= kReportInterval) call(stage, done, total, now);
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
