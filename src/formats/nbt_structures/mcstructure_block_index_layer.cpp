/*
 * Values pass from a run to 16-bit entries to 32-bit ones; append and set move the layer on before
 * they store, and clear() starts a new run.
 */
#include "formats/nbt_structures/mcstructure_block_index_layer.hpp"

namespace korvel {

void BlockIndexLayer::clear() {
    narrow_entries_.clear();
    wide_entries_.clear();
    run_ = true;
    run_count_ = 0;
}

void BlockIndexLayer::end_run() {
    run_ = false;
    // A run of 70000, or one in a layer widened before clear(), goes straight to 32-bit entries;
    // 65535 cannot stay narrow either, being the mark for -1.
    if (!wide_ && run_value_ >= -1 && run_value_ < kNoBlockEntry) {
        narrow_entries_.assign(run_count_, static_cast<std::uint16_t>(run_value_));
        return;
    }
    if (!wide_) widen();
    wide_entries_.assign(run_count_, run_value_);
}

void BlockIndexLayer::append(std::int32_t value) {
    if (run_) {
        if (run_count_ == 0 || value == run_value_) {
            run_value_ = value;
            ++run_count_;
            return;
        }
        end_run();
    }
    if (!wide_) {
        if (value >= -1 && value < kNoBlockEntry) {
            // The cast turns -1 into 0xFFFF, which at() turns back.
            narrow_entries_.push_back(static_cast<std::uint16_t>(value));
            return;
        }
        widen();
    }
    wide_entries_.push_back(value);
}

void BlockIndexLayer::set(std::size_t index, std::int32_t value) {
    if (run_) {
        if (value == run_value_) return;
        end_run();
    }
    if (!wide_ && (value < -1 || value >= kNoBlockEntry)) widen();
    if (wide_) {
        wide_entries_[index] = value;
    } else {
        narrow_entries_[index] = static_cast<std::uint16_t>(value);
    }
}

void BlockIndexLayer::widen() {
    wide_entries_.reserve(narrow_entries_.size() + 1);
    // 65534 stays 65534; only the mark becomes -1.
    for (const std::uint16_t entry : narrow_entries_) wide_entries_.push_back(entry == kNoBlockEntry ? -1 : entry);
    narrow_entries_.clear();
    narrow_entries_.shrink_to_fit();
    wide_ = true;
}

}  // namespace korvel
