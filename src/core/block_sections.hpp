#pragma once
// Cells of a block store grouped in 16x16x16 sections. A section holds its few
// cells as a sorted list and turns into a packed array of 16-bit palette
// slots once it fills up, so a dense structure costs about two bytes a cell
// and a scattered one a few bytes a cell plus its sections.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// Stored coordinates an iteration keeps to, inclusive on every axis.
struct CellBox {
    std::int64_t x_first, x_last;
    std::int64_t y_first, y_last;
    std::int64_t z_first, z_last;
};

class BlockSections {
public:
    // The identifier held at the cell before, none when the cell was unset.
    // Throws std::length_error once more distinct identifiers are stored
    // than a 16-bit slot can name.
    std::optional<std::uint32_t> set(BlockPos pos, std::uint32_t id);
    bool erase(BlockPos pos);
    std::optional<std::uint32_t> find(BlockPos pos) const;
    void clear();

    std::uint64_t size() const { return cells_; }
    bool empty() const { return cells_ == 0; }
    // What the sections and the palette hold on the heap, as allocated.
    std::uint64_t bytes() const { return section_bytes_ + palette_bytes(); }

    // Every set cell, section by section; visit returns false to stop, and so does this.
    template <typename Visit>
    bool for_each(Visit&& visit) const {
        for (const auto& [key, section] : sections_) {
            if (!visit_section(key, section, nullptr, visit)) return false;
        }
        return true;
    }
    // The set cells inside the box; visit returns false to stop, and so does this.
    template <typename Visit>
    bool for_each_in(const CellBox& box, Visit&& visit) const;

private:
    static constexpr std::uint32_t kSide = 16;
    static constexpr std::uint32_t kVolume = kSide * kSide * kSide;
    // A section's list turns into the array past this many cells: a list of
    // a few hundred cells costs an eighth of the array and inserting into it
    // moves little.
    static constexpr std::size_t kListCells = 256;

    // Sections ordered by x, then z, then y: one chunk column's sections are neighbours.
    struct Key {
        std::int32_t x, z, y;
        bool operator<(const Key& o) const noexcept { return std::tie(x, z, y) < std::tie(o.x, o.z, o.y); }
    };
    struct Section {
        // (local index << 16) | slot, ascending, while the section is a list.
        std::vector<std::uint32_t> list;
        // Slot per local index (0: unset), once the section is an array.
        std::vector<std::uint16_t> array;
        std::uint32_t cells = 0;
    };

    static Key key_of(BlockPos pos);
    static std::uint32_t local_of(BlockPos pos);
    static std::uint64_t heap_bytes(const Section& section);
    std::uint64_t palette_bytes() const;
    std::uint16_t slot_of(std::uint32_t id);
    std::uint32_t id_of(std::uint16_t slot) const { return ids_[slot - 1u]; }
    // Sets the slot of a local index; returns the slot it held (0: unset).
    static std::uint16_t put(Section& section, std::uint32_t local, std::uint16_t slot);
    static void to_array(Section& section);

    template <typename Visit>
    bool visit_section(const Key& key, const Section& section, const CellBox* box, Visit& visit) const;

    std::map<Key, Section> sections_;
    std::vector<std::uint32_t> ids_;  // slot s names ids_[s - 1]
    std::unordered_map<std::uint32_t, std::uint16_t> slots_;
    std::uint32_t last_id_ = 0;
    std::uint16_t last_slot_ = 0;  // 0: none looked up yet
    std::uint64_t cells_ = 0;
    std::uint64_t section_bytes_ = 0;
};

template <typename Visit>
bool BlockSections::visit_section(const Key& key, const Section& section, const CellBox* box, Visit& visit) const {
    const std::int64_t x0 = std::int64_t{key.x} * kSide, y0 = std::int64_t{key.y} * kSide,
                       z0 = std::int64_t{key.z} * kSide;
    const auto visit_cell = [&](std::uint32_t local, std::uint16_t slot) {
        const std::int64_t x = x0 + local % kSide, y = y0 + local / (kSide * kSide), z = z0 + (local / kSide) % kSide;
        if (box != nullptr && (x < box->x_first || x > box->x_last || y < box->y_first || y > box->y_last ||
                               z < box->z_first || z > box->z_last)) {
            return true;
        }
        return visit(BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)},
                     id_of(slot));
    };
    if (section.array.empty()) {
        for (const std::uint32_t entry : section.list) {
            if (!visit_cell(entry >> 16, static_cast<std::uint16_t>(entry & 0xFFFFu))) return false;
        }
        return true;
    }
    for (std::uint32_t local = 0; local < kVolume; ++local) {
        const std::uint16_t slot = section.array[local];
        if (slot != 0 && !visit_cell(local, slot)) return false;
    }
    return true;
}

template <typename Visit>
bool BlockSections::for_each_in(const CellBox& box, Visit&& visit) const {
    if (box.x_first > box.x_last || box.y_first > box.y_last || box.z_first > box.z_last) return true;
    const std::int64_t sx_last = floor_div16(box.x_last), sz_last = floor_div16(box.z_last);
    const std::int64_t sy_first = floor_div16(box.y_first), sy_last = floor_div16(box.y_last);
    for (std::int64_t sx = floor_div16(box.x_first); sx <= sx_last; ++sx) {
        for (std::int64_t sz = floor_div16(box.z_first); sz <= sz_last; ++sz) {
            const Key first{static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sz), static_cast<std::int32_t>(sy_first)};
            for (auto it = sections_.lower_bound(first);
                 it != sections_.end() && it->first.x == sx && it->first.z == sz && it->first.y <= sy_last; ++it) {
                if (!visit_section(it->first, it->second, &box, visit)) return false;
            }
        }
    }
    return true;
}

}  // namespace korvel
