/*
 * Turns one block entity element into a position and little-endian NBT bytes. The element is
 * checked first, its data is normalised recursively through lists and compounds, and an id is put
 * together from the element's names if the data has none.
 */
#include "formats/nbt_structures/construction_block_entities.hpp"

#include <stdexcept>
#include <string>

#include "formats/common/nbt_child_tags.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// Has to match the conversions of normalize_block_entity_nbt: a list declares its element type
// apart from its elements, so a list of shorts must be declared as ints before the converted
// elements go in.
nbt::tag_type normalized_type(nbt::tag_type type) {
    switch (type) {
        case nbt::tag_type::Byte:
        case nbt::tag_type::Short:
        case nbt::tag_type::Long: return nbt::tag_type::Int;
        case nbt::tag_type::Float: return nbt::tag_type::Double;
        default: return type;
    }
}

std::unique_ptr<nbt::tag> normalized_list(const nbt::tag_list& list) {
    auto out = std::make_unique<nbt::tag_list>(normalized_type(list.el_type()));
    out->reserve(list.size());
    for (const nbt::value& element : list) out->push_back(nbt::value(normalize_block_entity_nbt(element)));
    return out;
}

std::unique_ptr<nbt::tag> normalized_compound(const nbt::tag_compound& compound) {
    auto out = std::make_unique<nbt::tag_compound>();
    for (const auto& [key, member] : compound) out->put(key, nbt::value(normalize_block_entity_nbt(member)));
    return out;
}

// "namespace:base_name", or the base name alone without a namespace; empty without a base name.
std::string id_from_names(const nbt::tag_compound& element) {
    const std::string base = nbt_string_value(find_child_tag(element, "base_name"));
    if (base.empty()) return base;
    const std::string space = nbt_string_value(find_child_tag(element, "namespace"));
    return space.empty() ? base : space + ":" + base;
}

}  // namespace

std::unique_ptr<nbt::tag> normalize_block_entity_nbt(const nbt::value& tag) {
    switch (tag.get_type()) {
        case nbt::tag_type::Byte:
        case nbt::tag_type::Short:
        case nbt::tag_type::Int:
        // The dereference relies on tag_as_int32 giving a value for these four types. A long of
        // 4294967301, which is 2^32 + 5, becomes 5.
        case nbt::tag_type::Long: return std::make_unique<nbt::tag_int>(*tag_as_int32(&tag));
        case nbt::tag_type::Float: return std::make_unique<nbt::tag_double>(tag.as<nbt::tag_float>().get());
        case nbt::tag_type::List: return normalized_list(tag.as<nbt::tag_list>());
        case nbt::tag_type::Compound: return normalized_compound(tag.as<nbt::tag_compound>());
        case nbt::tag_type::Double:
        case nbt::tag_type::Byte_Array:
        case nbt::tag_type::String:
        case nbt::tag_type::Int_Array:
        case nbt::tag_type::Long_Array: return tag.get().clone();
        default: throw std::runtime_error("Construction NBT contains unsupported tag type");
    }
}

std::optional<PlacedBlockEntity> construction_block_entity(const nbt::value& element) {
    // The empty holder is ruled out before its type is asked for.
    if (!element || element.get_type() != nbt::tag_type::Compound) return std::nullopt;
    const auto& entry = element.as<nbt::tag_compound>();
    const auto x = tag_as_int32(find_child_tag(entry, "x"));
    const auto y = tag_as_int32(find_child_tag(entry, "y"));
    const auto z = tag_as_int32(find_child_tag(entry, "z"));
    if (!x || !y || !z) return std::nullopt;
    const nbt::value* data = find_child_tag(entry, "nbt");
    // Missing or unsuitable data does not reject the element: it goes on with an empty compound,
    // which can still receive an id.
    const bool has_data = data != nullptr && *data && data->get_type() == nbt::tag_type::Compound;
    std::unique_ptr<nbt::tag> compound =
        has_data ? normalize_block_entity_nbt(*data) : std::make_unique<nbt::tag_compound>();
    // Refers into the tag owned by compound, which must live until the bytes are written.
    auto& normalized = compound->as<nbt::tag_compound>();
    // An id already in the data wins. The names are looked up in the outer element, not in its
    // "nbt", and without a base name the compound stays without an id.
    if (!normalized.has_key("id")) {
        std::string id = id_from_names(entry);
        if (!id.empty()) normalized.put("id", nbt::value(nbt::tag_string(std::move(id))));
    }
    return PlacedBlockEntity{BlockPos{*x, *y, *z}, nbt_to_le_bytes(normalized)};
}

}  // namespace korvel
