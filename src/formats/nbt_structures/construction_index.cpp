/*
 * Decodes the section index of a Construction file and works out the structure's bounds. The table
 * is cut into fixed records, repeated records can then be disabled in place, and the bounds come
 * from the selection boxes or, failing that, from the union of the sections. Corners are kept in a
 * wide type until the checks have passed, with the upper corner exclusive throughout.
 */
#include "formats/nbt_structures/construction_index.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "formats/nbt_structures/construction_section.hpp"
#include "formats/common/nbt_child_tags.hpp"

namespace korvel {
namespace {

struct Box {
    WideCorner min;
    WideCorner max;  // exclusive
    bool encloses_something() const { return max[0] > min[0] && max[1] > min[1] && max[2] > min[2]; }
};

std::int32_t le_int32(const std::int8_t* bytes) {
    std::uint32_t value = 0;
    // Goes from the highest byte down. The cast to unsigned keeps a negative byte from setting the
    // bits above it: bytes 1, 2, 0, 0 give 2 * 256 + 1 = 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::int32_t>(value);
}

// The union of the whole boxes of six ints; none without a whole box.
std::optional<Box> selection_box_union(const nbt::tag_compound& metadata) {
    const nbt::value* boxes = find_child_tag(metadata, "selection_boxes");
    if (boxes == nullptr || !*boxes || boxes->get_type() != nbt::tag_type::Int_Array) return std::nullopt;
    const auto& ints = boxes->as<nbt::tag_int_array>();
    if (ints.size() < 6) return std::nullopt;
    Box all{{ints[0], ints[1], ints[2]}, {ints[3], ints[4], ints[5]}};
    // The first box has set the corners already. Ints left over after the last whole box are
    // ignored, so 14 ints make two boxes.
    for (std::size_t i = 6; i + 6 <= ints.size(); i += 6) {
        grow_bounds(all.min, all.max, {ints[i], ints[i + 1], ints[i + 2]}, {ints[i + 3], ints[i + 4], ints[i + 5]});
    }
    return all;
}

Box section_union(const std::vector<SectionIndexEntry>& sections) {
    std::optional<Box> all;
    for (const SectionIndexEntry& s : sections) {
        // The shape alone decides here: a section of length 0 still widens the bounds, although
        // holds_blocks passes over it.
        if (s.shape_x == 0 || s.shape_y == 0 || s.shape_z == 0) continue;
        const WideCorner low{s.x, s.y, s.z};
        const WideCorner high{low[0] + s.shape_x, low[1] + s.shape_y, low[2] + s.shape_z};
        // Tests the exclusive corner, so the last block of a section must lie below the int32
        // maximum.
        if (std::max({high[0], high[1], high[2]}) > kInt32Max) {
            throw std::runtime_error("Construction section bounds overflow int32");
        }
        if (all) {
            grow_bounds(all->min, all->max, low, high);
        } else {
            all = Box{low, high};
        }
    }
    if (!all || !all->encloses_something()) throw std::runtime_error("Construction bounds are invalid");
    return *all;
}

}  // namespace

std::vector<SectionIndexEntry> parse_section_index(const nbt::tag_byte_array& table) {
    if (table.size() == 0 || table.size() % kSectionIndexRecordBytes != 0) {
        throw std::runtime_error("Construction section index length is invalid: " + std::to_string(table.size()));
    }
    std::vector<SectionIndexEntry> entries(table.size() / kSectionIndexRecordBytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Fields are packed without padding: 12 bytes of position, 3 of shape and 8 of byte range
        // make 23. They are read byte by byte, as the int at record + 15 need not be aligned.
        const std::int8_t* record = table.get().data() + i * kSectionIndexRecordBytes;
        SectionIndexEntry& e = entries[i];
        e.x = le_int32(record);
        e.y = le_int32(record + 4);
        e.z = le_int32(record + 8);
        e.shape_x = static_cast<std::uint8_t>(record[12]);
        e.shape_y = static_cast<std::uint8_t>(record[13]);
        e.shape_z = static_cast<std::uint8_t>(record[14]);
        e.offset = le_int32(record + 15);
        // Offset and length are taken as they stand; a negative length makes holds_blocks false.
        e.length = le_int32(record + 19);
    }
    return entries;
}

void pass_over_repeated_sections(std::vector<SectionIndexEntry>& sections) {
    using Record = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                              std::int32_t, std::int32_t>;
    std::set<Record> later;
    // Runs backwards so that the last occurrence is the one kept, which preserves what overwrites
    // what: of A, B, A the first A is disabled, leaving B and then A.
    for (auto entry = sections.rbegin(); entry != sections.rend(); ++entry) {
        if (!entry->holds_blocks()) continue;
        const Record record{entry->x,       entry->y,       entry->z,      entry->shape_x,
                            entry->shape_y, entry->shape_z, entry->offset, entry->length};
        // The entry stays in the vector with length 0, so the positions of the other sections do
        // not shift.
        if (!later.insert(record).second) entry->length = 0;
    }
}

ConstructionBounds construction_bounds(const nbt::tag_compound& metadata, const std::vector<SectionIndexEntry>& sections) {
    std::optional<Box> box = selection_box_union(metadata);
    if (!box || !box->encloses_something()) box = section_union(sections);
    std::array<std::int32_t, 3> size{};
    for (int axis = 0; axis < 3; ++axis) {
        // The upper corner is exclusive, so no + 1 is needed. The difference of two int32 corners
        // can reach 2^32 - 1, hence the wide type and the check before the cast.
        const std::int64_t extent = box->max[axis] - box->min[axis];
        if (extent <= 0 || extent > kInt32Max) throw std::runtime_error("Construction size exceeds int32 range");
        size[axis] = static_cast<std::int32_t>(extent);
    }
    (void)safe_volume(static_cast<std::uint64_t>(size[0]), static_cast<std::uint64_t>(size[1]),
                      static_cast<std::uint64_t>(size[2]), "Construction size");
    // The lower corners come from int32 values, so narrowing them back loses nothing.
    return ConstructionBounds{BlockPos{static_cast<std::int32_t>(box->min[0]), static_cast<std::int32_t>(box->min[1]),
                                       static_cast<std::int32_t>(box->min[2])},
                              Size{size[0], size[1], size[2]}};
}

}  // namespace korvel
