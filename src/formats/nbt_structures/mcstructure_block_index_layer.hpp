#pragma once
// One layer of an MCStructure's block indices, compact: a count while every
// value is the first one (a second layer of no blocks), then 16-bit entries
// while every value fits, signed 32-bit entries from the first that does not.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel {

class BlockIndexLayer {
public:
    // Empties the layer; it keeps its current form.
    void clear();
    void append(std::int32_t value);
    // Replaces the value at `index` (below size()).
    void set(std::size_t index, std::int32_t value);

    std::int32_t at(std::size_t index) const {
        if (run_) return run_value_;
        if (wide_) return wide_entries_[index];
        const std::uint16_t entry = narrow_entries_[index];
        return entry == kNoBlockEntry ? -1 : entry;
    }
    std::size_t size() const {
        if (run_) return run_count_;
        return wide_ ? wide_entries_.size() : narrow_entries_.size();
    }
    bool empty() const { return size() == 0; }
    bool is_wide() const { return wide_; }

private:
    // -1 (no block) in the 16-bit form.
    static constexpr std::uint16_t kNoBlockEntry = 0xFFFF;

    void widen();
    // Stores the run's values as entries, from which the next value differs.
    void end_run();

    bool run_ = true;
    std::int32_t run_value_ = 0;
    std::size_t run_count_ = 0;
    bool wide_ = false;
    std::vector<std::uint16_t> narrow_entries_;
    std::vector<std::int32_t> wide_entries_;
};

}  // namespace korvel
