/*
 * Keeps block identifiers by position: a write turns the identifier into a 16-bit palette slot,
 * splits the position into a section key and a local index, and stores the slot in that section's
 * list or array. Reads split the position the same way and turn the slot back through the palette.
 * Slot 0 means unset throughout, so palette slots start at 1. Cell counts and section bytes are
 * adjusted with each change, so asking for them walks no section.
 */
#include "core/block_sections.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace korvel {
namespace {

// A map node with its links, key and section record (112 bytes as the
// allocator rounds it) and the least heap block a list takes (32).
constexpr std::uint64_t kSectionNodeBytes = 144;
// A hash node of the palette with its share of the bucket table.
constexpr std::uint64_t kPaletteEntryBytes = 40;
constexpr std::size_t kMaxSlots = std::numeric_limits<std::uint16_t>::max();

}  // namespace

BlockSections::Key BlockSections::key_of(BlockPos pos) {
    // Floor division keeps negative coordinates in step with local_of: x = -1 gives section -1 and
    // local 15, as -1 * 16 + 15 = -1.
    return Key{static_cast<std::int32_t>(floor_div16(pos.x)), static_cast<std::int32_t>(floor_div16(pos.z)),
               static_cast<std::int32_t>(floor_div16(pos.y))};
}

std::uint32_t BlockSections::local_of(BlockPos pos) {
    // x runs fastest, then z, then y, which visit_section undoes: x 1, y 2, z 3 gives (2 * 16 + 3)
    // * 16 + 1 = 561.
    return static_cast<std::uint32_t>((floor_mod16(pos.y) * kSide + floor_mod16(pos.z)) * kSide + floor_mod16(pos.x));
}

std::uint64_t BlockSections::heap_bytes(const Section& section) {
    return kSectionNodeBytes + section.list.capacity() * sizeof(std::uint32_t) +
           section.array.capacity() * sizeof(std::uint16_t);
}

std::uint64_t BlockSections::palette_bytes() const {
    return ids_.capacity() * sizeof(std::uint32_t) + slots_.size() * kPaletteEntryBytes;
}

std::uint16_t BlockSections::slot_of(std::uint32_t id) {
    // Readers set runs of one block: the last slot spares most lookups.
    if (last_slot_ != 0 && id == last_id_) return last_slot_;
    const auto found = slots_.find(id);
    if (found != slots_.end()) {
        last_id_ = id;
        return last_slot_ = found->second;
    }
    // Tested before the palette changes: a 65536th identifier would get a slot that wraps to 0,
    // the mark of an unset cell.
    if (ids_.size() >= kMaxSlots) throw std::length_error("stored blocks exceed 65535 distinct block states");
    ids_.push_back(id);
    const auto slot = static_cast<std::uint16_t>(ids_.size());
    slots_.emplace(id, slot);
    last_id_ = id;
    return last_slot_ = slot;
}

std::uint16_t BlockSections::put(Section& section, std::uint32_t local, std::uint16_t slot) {
    if (!section.array.empty()) {
        const std::uint16_t before = std::exchange(section.array[local], slot);
        if (before == 0) ++section.cells;
        return before;
    }
    const std::uint32_t entry = (local << 16) | slot;
    // Slots are at least 1, so local << 16 sorts just before the entry of that cell, whatever slot
    // it holds.
    const auto at = std::lower_bound(section.list.begin(), section.list.end(), local << 16);
    if (at != section.list.end() && (*at >> 16) == local) {
        const auto before = static_cast<std::uint16_t>(*at & 0xFFFFu);
        *at = entry;
        return before;
    }
    section.list.insert(at, entry);
    ++section.cells;
    // The 257th cell turns the list into an array; erase does not turn it back.
    if (section.cells > kListCells) to_array(section);
    return 0;
}

void BlockSections::to_array(Section& section) {
    section.array.assign(kVolume, 0);
    for (const std::uint32_t entry : section.list) section.array[entry >> 16] = static_cast<std::uint16_t>(entry & 0xFFFFu);
    section.list = {};
}

std::optional<std::uint32_t> BlockSections::set(BlockPos pos, std::uint32_t id) {
    // Looked up first because it may throw, which then leaves no empty section behind.
    const std::uint16_t slot = slot_of(id);
    auto [it, added] = sections_.try_emplace(key_of(pos));
    Section& section = it->second;
    // A new section counts from 0, so its node enters the total as well.
    const std::uint64_t before = added ? 0 : heap_bytes(section);
    const std::uint16_t held = put(section, local_of(pos), slot);
    section_bytes_ += heap_bytes(section) - before;
    if (held == 0) {
        ++cells_;
        return std::nullopt;
    }
    return id_of(held);
}

bool BlockSections::erase(BlockPos pos) {
    const auto it = sections_.find(key_of(pos));
    if (it == sections_.end()) return false;
    Section& section = it->second;
    const std::uint32_t local = local_of(pos);
    if (!section.array.empty()) {
        if (section.array[local] == 0) return false;
        section.array[local] = 0;
    } else {
        const auto at = std::lower_bound(section.list.begin(), section.list.end(), local << 16);
        if (at == section.list.end() || (*at >> 16) != local) return false;
        section.list.erase(at);
    }
    --cells_;
    // The last cell takes its section with it, and the bytes are read while the section still
    // exists. The palette keeps the identifier.
    if (--section.cells == 0) {
        section_bytes_ -= heap_bytes(section);
        sections_.erase(it);
    }
    return true;
}

std::optional<std::uint32_t> BlockSections::find(BlockPos pos) const {
    const auto it = sections_.find(key_of(pos));
    if (it == sections_.end()) return std::nullopt;
    const Section& section = it->second;
    const std::uint32_t local = local_of(pos);
    if (!section.array.empty()) {
        const std::uint16_t slot = section.array[local];
        return slot == 0 ? std::nullopt : std::optional<std::uint32_t>(id_of(slot));
    }
    const auto at = std::lower_bound(section.list.begin(), section.list.end(), local << 16);
    if (at == section.list.end() || (*at >> 16) != local) return std::nullopt;
    return id_of(static_cast<std::uint16_t>(*at & 0xFFFFu));
}

void BlockSections::clear() {
    sections_.clear();
    ids_ = {};
    slots_ = {};
    // Without this reset, slot_of could return a slot of the emptied palette.
    last_slot_ = 0;
    cells_ = 0;
    section_bytes_ = 0;
}

}  // namespace korvel
