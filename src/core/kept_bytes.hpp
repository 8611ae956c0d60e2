#pragma once
// The bytes a reader's in-memory stores keep (blocks by position, block
// entities), counted as records are stored against the call's budget: a small
// file that repeats a record or packs dense deltas cannot demand gigabytes.
// Replacing an entry counts only the difference, so records written again and
// again at one position cost one entry.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvel {

// What one entry of a position-keyed map costs beyond its payload: the node
// with its links, key and value, as the allocator rounds it.
inline constexpr std::uint64_t kKeptEntryBytes = 64;

class KeptBytes {
public:
    // `label` names what is kept in the refusal ("BDX block entities").
    explicit KeptBytes(std::string label) : label_(std::move(label)) {}

    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    std::uint64_t limit() const { return limit_; }
    std::uint64_t held() const { return held_; }
    // What may still be added.
    std::uint64_t room() const { return limit_ - std::min(held_, limit_); }
    void clear() { held_ = 0; }

    // An entry of `before` bytes now holds `after` (0 for none); past the
    // limit it throws std::length_error and counts nothing.
    void change(std::uint64_t before, std::uint64_t after) {
        const std::uint64_t rest = held_ - std::min(before, held_);
        if (after > limit_ || rest > limit_ - after) {
            throw std::length_error(label_ + " exceed soft_memory_budget (" + std::to_string(limit_) + " bytes)");
        }
        held_ = rest + after;
    }
    void add(std::uint64_t bytes) { change(0, bytes); }
    void release(std::uint64_t bytes) { held_ -= std::min(bytes, held_); }

private:
    std::string label_;
    std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t held_ = 0;
};

}  // namespace korvel
