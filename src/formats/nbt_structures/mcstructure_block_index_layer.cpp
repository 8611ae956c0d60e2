#include "formats/nbt_structures/mcstructure_block_index_layer.hpp"

namespace korvel {

void BlockIndexLayer::clear() {
    narrow_entries_.clear();
    wide_entries_.clear();
}

void BlockIndexLayer::append(std::int32_t value) {
    if (!wide_) {
        if (value >= -1 && value < kNoBlockEntry) {
            narrow_entries_.push_back(static_cast<std::uint16_t>(value));
            return;
        }
        widen();
    }
    wide_entries_.push_back(value);
}

void BlockIndexLayer::widen() {
    wide_entries_.reserve(narrow_entries_.size() + 1);
    for (const std::uint16_t entry : narrow_entries_) wide_entries_.push_back(entry == kNoBlockEntry ? -1 : entry);
    narrow_entries_.clear();
    narrow_entries_.shrink_to_fit();
    wide_ = true;
}

}  // namespace korvel
