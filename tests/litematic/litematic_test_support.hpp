#pragma once
// Litematic documents built from their parts by a path apart from the reader
// and writer (bit-by-bit packing, NBT written byte by byte), a hand-made
// registry and a reading of whole structures.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "formats/nbt_structures/litematic_structure.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/generated_structure.hpp"
#include "support/nbt_bytes.hpp"

namespace korvel::litematic_test {

using testkit::NbtBytes;
using Part = std::function<void(NbtBytes&)>;
using testkit::GeneratedStructure;

// Children of a palette compound: Name and string Properties.
Part entry(const std::string& name, const std::vector<std::pair<std::string, std::string>>& properties = {});

struct RegionDoc {
    std::string name = "region";
    std::array<std::int32_t, 3> position{0, 0, 0};
    std::array<std::int32_t, 3> size{1, 1, 1};
    std::vector<Part> palette{entry("minecraft:air"), entry("minecraft:stone")};
    std::vector<std::uint64_t> words{0};
    std::vector<Part> tile_entities;  // children of each compound
    // Replace a field's whole tag (type, name, payload); an empty part leaves it out.
    std::optional<Part> position_tag, size_tag, palette_tag, words_tag;
    Part extra;  // more children of the region
};

struct LitematicDoc {
    std::vector<RegionDoc> regions{RegionDoc{}};
    std::optional<Part> regions_tag;  // replaces the whole Regions tag
    Part root_extra;                  // children of the root before Regions
};

std::string litematic_document(const LitematicDoc& doc);
// Bit by bit, low bit first: entry i at bits i·bits ...
std::vector<std::uint64_t> pack_bits(const std::vector<std::uint32_t>& indices, unsigned bits);

// Air 0, stone 5, dirt 6, glass 7, an oak door 9 (Java state with byte flags and
// a string facing), blocks "minecraft:block_N" 100 + N for N < 40.
std::unique_ptr<RuntimeRegistry> make_small_registry();
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7, kDoor = 9;
inline constexpr std::uint32_t kFirstNumbered = 100;
inline constexpr const char* kDoorText = "minecraft:oak_door[facing=north,open=true,powered=false]";

// Reads a document from memory; the structure lives beside the registry.
Result<void> read_document(LitematicStructure& structure, const std::string& gzipped);

// Layer 0 of every position of a structure's box, x fastest, then z, then y.
std::vector<std::uint32_t> all_blocks(const IStructure& structure, std::uint32_t air);

// The compound of a little-endian NBT document (Bedrock's block entities and structures).
nbt::tag_compound le_compound(const std::string& bytes);

}  // namespace korvel::litematic_test
