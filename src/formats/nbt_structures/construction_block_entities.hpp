#pragma once
// Block entities of Construction sections, turned into the little-endian
// compounds the frame carries: every integer an int, every float a double.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/value_types.hpp"
#include "nbt/tag.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/value.hpp"

namespace korvel {

// Bytes, shorts, ints and longs become ints (a long by its low 32 bits),
// floats and doubles doubles, lists and compounds are normalised member by
// member and arrays and strings copied; any other type (or an empty holder) fails.
std::unique_ptr<nbt::tag> normalize_block_entity_nbt(const nbt::value& tag);

struct PlacedBlockEntity {
    BlockPos file_position;
    std::vector<std::uint8_t> nbt;  // little-endian, empty root name
};

// One element of a section's "block_entities": its "nbt", given an "id" from
// "namespace" and "base_name" when it has none. None for an element that is
// no compound or lacks integer "x", "y" and "z".
std::optional<PlacedBlockEntity> construction_block_entity(const nbt::value& element);

}  // namespace korvel
