#pragma once
// A Sponge file of a box of single chests and nothing else: no BlockEntities
// list, so each chest's block entity is the one its block alone gives.
// Written byte by byte, apart from the readers.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/nbt_bytes.hpp"

namespace korvel::testkit {

inline void write_chest_box(const std::filesystem::path& file, std::int16_t width, std::int16_t height,
                            std::int16_t length) {
    constexpr std::uint8_t kShort = 2, kInt = 3, kByteArray = 7, kCompound = 10;
    const std::int32_t volume = std::int32_t{width} * height * length;
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic").tag(kInt, "Version").i32(2).tag(kInt, "DataVersion").i32(3465);
    nbt.tag(kShort, "Width").i16(width).tag(kShort, "Height").i16(height).tag(kShort, "Length").i16(length);
    nbt.tag(kInt, "PaletteMax").i32(1);
    nbt.tag(kCompound, "Palette").tag(kInt, "minecraft:chest[facing=north,type=single,waterlogged=false]").i32(0).end();
    // Every cell holds palette index 0, one varint byte each.
    nbt.tag(kByteArray, "BlockData").i32(volume).raw(std::vector<std::uint8_t>(static_cast<std::size_t>(volume), 0));
    nbt.end();
    write_gzip_file(file, nbt.bytes());
}

}  // namespace korvel::testkit
