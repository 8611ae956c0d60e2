/*
 * Keeps resolved runtime ids in an open-addressed table with linear probing. Slots hold a hash and
 * an index into a separate list of pairs, so growth rearranges slots while the indices stay valid.
 * Lookup and insertion share one probe that stops at the matching slot or the first empty one, and
 * it is sure to stop because at least half the slots stay empty.
 */
#include "formats/community/resolved_block_pairs.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvel {
namespace {

constexpr std::size_t kFirstSlots = 1024;

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
    hash = (hash ^ value) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// The text's length and its first and last (up to) eight bytes.
std::uint64_t text_hash(std::uint64_t hash, std::string_view text) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    // Texts of 20 bytes that differ only in bytes 8 to 11 hash alike; slot_of separates them by
    // comparing the full text.
    std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
    if (text.size() > 8) std::memcpy(&tail, text.data() + text.size() - 8, 8);
    return mix(mix(mix(hash, text.size()), head), tail);
}

// Never 0, which marks an empty slot.
std::uint64_t pair_hash(std::string_view name, const MsgpackScalar& data) {
    std::uint64_t hash = mix(text_hash(0, name), static_cast<std::uint64_t>(data.kind));
    if (data.kind == MsgpackScalar::Kind::integer) {
        hash = mix(hash, static_cast<std::uint64_t>(data.integer));
    } else if (data.kind == MsgpackScalar::Kind::string) {
        hash = text_hash(hash, data.text);
    }
    return hash | 1;
}

bool same_data(const MsgpackScalar& a, const MsgpackScalar& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == MsgpackScalar::Kind::integer) return a.integer == b.integer;
    return a.kind != MsgpackScalar::Kind::string || a.text == b.text;
}

}  // namespace

std::size_t ResolvedBlockPairs::slot_of(std::uint64_t hash, std::string_view name, const MsgpackScalar& data) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.hash == 0) return i;
        if (slot.hash != hash) continue;
        const Pair& pair = pairs_[slot.pair];
        if (pair.name == name && same_data(pair.data, data)) return i;
    }
}

std::optional<std::uint32_t> ResolvedBlockPairs::find(std::string_view name, const MsgpackScalar& data) const {
    // Before the first keep there are no slots, and slot_of would index an empty vector.
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slot_of(pair_hash(name, data), name, data)];
    if (slot.hash == 0) return std::nullopt;
    return pairs_[slot.pair].runtime_id;
}

void ResolvedBlockPairs::keep(std::string_view name, const MsgpackScalar& data, std::uint32_t runtime_id) {
    if (pairs_.size() >= max_kept_) return;
    // Growth moves slots, so it comes before the slot is chosen. With 1024 slots, the 513th pair
    // doubles them, as 2 * 513 exceeds 1024.
    if (2 * (pairs_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = pair_hash(name, data);
    Slot& slot = slots_[slot_of(hash, name, data)];
    if (slot.hash != 0) return;
    slot = Slot{hash, static_cast<std::uint32_t>(pairs_.size())};
    pairs_.push_back(Pair{std::string(name), data, runtime_id});
}

void ResolvedBlockPairs::grow() {
    const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max(kFirstSlots, 2 * slots_.size())));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        // The kept pairs are distinct, so each goes to the first empty slot without comparing
        // texts.
        std::size_t i = slot.hash & mask;
        while (slots_[i].hash != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace korvel
