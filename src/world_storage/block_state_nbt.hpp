#pragma once
// Palette entries of subchunk payloads: the little-endian NBT compound
// {name, states, version}, the library's public block-state form, and the
// conversions between the two.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "world_storage/byte_reader.hpp"
#include "world_storage/le_nbt.hpp"

namespace Delvane {

// The packed form of 1.21.60.33, written for entries without a version.
inline constexpr std::int32_t defaultBlockStateVersion = 18168865;

// Property type codes of BlockState::Property.
enum PropertyType : std::int32_t { kPropertyByte = 0, kPropertyShort, kPropertyInt, kPropertyLong, kPropertyString };

struct BlockState {
    struct Property {
        std::string name;
        // A PropertyType code.
        std::int32_t type = 0;
        std::string text;
        std::int64_t number = 0;
    };

    std::string name;
    std::vector<Property> states;
    std::int32_t version = 0;
};

namespace detail {

struct NativeBlockState {
    std::string name;
    NbtValueMap states;
    std::int32_t version = 0;
};

std::vector<std::uint8_t> writeNativeBlockState(std::string_view name, const NbtValueMap& states, std::int32_t version);
NativeBlockState readNativeBlockState(ByteReader& reader);
// Reads the members of a "states" compound up to its end tag.
NbtValueMap readStatesCompound(ByteReader& reader);

// Properties come out in the map's byte-wise name order.
std::vector<BlockState::Property> toBlockStateProperties(const NbtValueMap& states);
// A repeated property name keeps the later value.
NbtValueMap toNbtValueMap(const std::vector<BlockState::Property>& properties);
// As above, with an empty name read as "minecraft:air".
BlockState toBlockState(const NativeBlockState& state);

// Puts "minecraft:" in front of a name without a namespace; a namespaced name stays.
std::string withMinecraftNamespace(std::string_view name);

}  // namespace detail
}  // namespace Delvane
