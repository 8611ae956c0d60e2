/*
 * Reads the compound of an indexed section and gives checked access to its block array.
 * read_indexed_section tests the entry's range against the file size before anything is read.
 * checked_section_blocks then wraps the array in a view and compares its length with the shape the
 * section declares and with the one in the index. The view points into the compound and copies
 * nothing, so the compound must outlive it.
 */
#include "formats/nbt_structures/construction_section_blocks.hpp"

#include <stdexcept>

#include "formats/common/nbt_child_tags.hpp"
#include "nbt/tag_list.hpp"

namespace korvel {
namespace {

// Three integers when the child is a list of exactly three that all yield one.
std::optional<std::array<std::int32_t, 3>> shape_list(const nbt::value* value) {
    if (!has_type(value, nbt::tag_type::List)) return std::nullopt;
    const auto& list = value->as<nbt::tag_list>();
    if (list.size() != 3) return std::nullopt;
    std::array<std::int32_t, 3> shape{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto number = tag_as_int32(&list[axis]);
        if (!number) return std::nullopt;
        shape[axis] = *number;
    }
    return shape;
}

}  // namespace

// With no array held the size is 0, which callers take to mean a section without blocks.
std::size_t SectionBlocksView::size() const {
    if (bytes_ != nullptr) return bytes_->size();
    if (ints_ != nullptr) return ints_->size();
    return longs_ != nullptr ? longs_->size() : 0;
}

SectionBlocksView section_blocks_view(const nbt::tag_compound& section) {
    const auto type = tag_as_int32(find_child_tag(section, "blocks_array_type"));
    const nbt::value* blocks = find_child_tag(section, "blocks");
    // A missing type or array is not an error and gives an empty view. Once both are there they
    // must agree: type 11 over a byte array throws below, as does any type other than 7, 11 and
    // 12, the NBT tag ids of the three array kinds.
    if (!type || blocks == nullptr) return SectionBlocksView();
    if (*type == 7 && has_type(blocks, nbt::tag_type::Byte_Array)) {
        return SectionBlocksView(&blocks->as<nbt::tag_byte_array>());
    }
    if (*type == 11 && has_type(blocks, nbt::tag_type::Int_Array)) {
        return SectionBlocksView(&blocks->as<nbt::tag_int_array>());
    }
    if (*type == 12 && has_type(blocks, nbt::tag_type::Long_Array)) {
        return SectionBlocksView(&blocks->as<nbt::tag_long_array>());
    }
    throw std::runtime_error("Construction blocks type does not match blocks_array_type " + std::to_string(*type));
}

// "size" is consulted only when "shape" is missing or malformed. When neither will do, the result
// is 0, 0, 0, which checked_section_blocks treats as no declared shape.
std::array<std::int32_t, 3> section_shape(const nbt::tag_compound& section) {
    if (const auto shape = shape_list(find_child_tag(section, "shape"))) return *shape;
    return shape_list(find_child_tag(section, "size")).value_or(std::array<std::int32_t, 3>{});
}

std::string section_label(std::size_t index) { return "Construction section #" + std::to_string(index); }

nbt::tag_compound read_indexed_section(ConstructionSectionReader& file, std::uint64_t file_size,
                                       const SectionIndexEntry& entry, const std::string& label) {
    // Subtracting avoids a sum of offset and length that could wrap, and the offset test must come
    // first so that the difference cannot go below zero. In a file of 1000 bytes, an offset of 900
    // allows lengths up to 100.
    const bool inside = entry.offset >= 0 && static_cast<std::uint64_t>(entry.offset) <= file_size &&
                        static_cast<std::uint64_t>(entry.length) <= file_size - static_cast<std::uint64_t>(entry.offset);
    if (!inside) throw std::runtime_error(label + " has invalid range at file offset " + std::to_string(entry.offset));
    return file.read(entry.offset, entry.length, label);
}

SectionBlocksView checked_section_blocks(const nbt::tag_compound& section, const SectionIndexEntry& entry,
                                         const std::string& label) {
    const SectionBlocksView view = section_blocks_view(section);
    const std::array<std::int32_t, 3> shape = section_shape(section);
    // An axis of zero or less means there is no usable declared shape, so only the check against
    // the index remains.
    if (shape[0] > 0 && shape[1] > 0 && shape[2] > 0) {
        const std::uint64_t volume = safe_volume(static_cast<std::uint64_t>(shape[0]),
                                                 static_cast<std::uint64_t>(shape[1]),
                                                 static_cast<std::uint64_t>(shape[2]), label);
        // The match must be exact: a shape of 16, 16, 16 needs 4096 values, and an empty view
        // fails as well, since 0 is not 4096.
        if (volume != view.size()) throw std::runtime_error(label + " block count mismatch");
    }
    const std::size_t covered = std::size_t{entry.shape_x} * entry.shape_y * entry.shape_z;
    // The array may be longer than the index entry covers but not shorter, because read_sections
    // goes through the first covered elements without a check of its own. An entry of 16 by 16 by
    // 16 with 4000 values is reported as truncated at index 4000.
    if (view.size() != 0 && view.size() < covered) {
        throw std::runtime_error(label + " blocks are truncated at index " + std::to_string(view.size()));
    }
    return view;
}

}  // namespace korvel
