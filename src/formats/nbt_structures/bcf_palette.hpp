#pragma once
// The tables of a BCF file in front of its sections: the header's pointers,
// the maps of type and state names, and the palette that combines them into
// blocks of the registry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "blocks/runtime_registry.hpp"
#include "formats/nbt_structures/bcf_reader.hpp"

namespace korvel {

// Counts of every table and section are capped here.
inline constexpr std::uint64_t kBcfMaxCount = 16'777'216;

struct BcfHeader {
    std::uint64_t offset_table = 0;
    std::uint64_t palette = 0;
    std::uint64_t type_map = 0;
    std::uint64_t state_name_map = 0;
    std::uint64_t state_value_map = 0;
};

// Palette id -> runtime id of the entries the registry resolved.
using BcfPalette = std::unordered_map<std::uint32_t, std::uint32_t>;

// Checks the magic and reads every header field, the unused ones included.
BcfHeader read_bcf_header(BcfReader& reader);
BcfPalette read_bcf_palette(BcfReader& reader, const BcfHeader& header, const RuntimeRegistry& registry);

// The block of a type name and its state pairs (names in ascending order):
// the name's default state with the named values put in, else the
// Java-edition text of the raw pairs.
std::optional<std::uint32_t> resolve_bcf_palette_entry(const RuntimeRegistry& registry, const std::string& name,
                                                       const std::map<std::string, std::string>& states);

}  // namespace korvel
