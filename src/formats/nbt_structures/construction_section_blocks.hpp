#pragma once
// The palette indices of a Construction section: its "blocks" array, checked
// against the section's own shape and its index entry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/nbt_structures/construction_index.hpp"
#include "formats/nbt_structures/construction_section.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

// Indices ordered (x * shape y + y) * shape z + z; bytes read unsigned, longs
// by their signed low 32 bits. Empty when the section has no typed array.
class SectionBlocksView {
public:
    SectionBlocksView() = default;
    explicit SectionBlocksView(const nbt::tag_byte_array* bytes) : bytes_(bytes) {}
    explicit SectionBlocksView(const nbt::tag_int_array* ints) : ints_(ints) {}
    explicit SectionBlocksView(const nbt::tag_long_array* longs) : longs_(longs) {}

    std::size_t size() const;
    std::int64_t at(std::size_t i) const {
        if (bytes_ != nullptr) return palette_index((*bytes_)[i]);
        if (ints_ != nullptr) return palette_index((*ints_)[i]);
        return palette_index((*longs_)[i]);
    }

    // Calls use(k, index) for the k-th of `count` indices from `first`,
    // `stride` apart, choosing the element type once for the whole run.
    template <class Use>
    void for_each_strided(std::size_t first, std::size_t count, std::size_t stride, Use&& use) const {
        const auto run = [&](const auto& elements) {
            for (std::size_t k = 0, i = first; k < count; ++k, i += stride) use(k, palette_index(elements[i]));
        };
        if (bytes_ != nullptr) {
            run(bytes_->get());
        } else if (ints_ != nullptr) {
            run(ints_->get());
        } else if (longs_ != nullptr) {
            run(longs_->get());
        }
    }

private:
    static std::int64_t palette_index(std::int8_t value) { return static_cast<std::uint8_t>(value); }
    static std::int64_t palette_index(std::int32_t value) { return value; }
    static std::int64_t palette_index(std::int64_t value) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
    }

    const nbt::tag_byte_array* bytes_ = nullptr;
    const nbt::tag_int_array* ints_ = nullptr;
    const nbt::tag_long_array* longs_ = nullptr;
};

// "blocks" as "blocks_array_type" names it (7 bytes, 11 ints, 12 longs);
// a type that does not match the array fails.
SectionBlocksView section_blocks_view(const nbt::tag_compound& section);

// "shape", else "size": three integers; zeros when neither is.
std::array<std::int32_t, 3> section_shape(const nbt::tag_compound& section);

// The view once the section's shape agrees with it and it covers the index
// entry's shape (an empty view passes the latter); fails with the label.
SectionBlocksView checked_section_blocks(const nbt::tag_compound& section, const SectionIndexEntry& entry,
                                         const std::string& label);

// "Construction section #" and the entry's 0-based number.
std::string section_label(std::size_t index);

// The section compound of an entry that holds blocks, once its range lies
// inside the file of `file_size` bytes.
nbt::tag_compound read_indexed_section(ConstructionSectionReader& file, std::uint64_t file_size,
                                       const SectionIndexEntry& entry, const std::string& label);

// Runtime ids of palette indices: an index outside the palette is the fallback.
class ConstructionPalette {
public:
    ConstructionPalette() = default;
    ConstructionPalette(std::vector<std::uint32_t> ids, std::uint32_t fallback)
        : ids_(std::move(ids)), fallback_(fallback) {}

    std::uint32_t at(std::int64_t index) const {
        return index >= 0 && static_cast<std::uint64_t>(index) < ids_.size() ? ids_[static_cast<std::size_t>(index)]
                                                                             : fallback_;
    }

private:
    std::vector<std::uint32_t> ids_;
    std::uint32_t fallback_ = 0;
};

}  // namespace korvel
