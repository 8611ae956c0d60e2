#pragma once
// A Sponge file of one chest holding a potion of luck, which Java has and the
// game does not: a conversion to a Bedrock format leaves one piece of item
// data out. Written byte by byte, apart from the readers.
#include <filesystem>

#include "support/nbt_bytes.hpp"

namespace korvel::testkit {

inline void write_chest_with_foreign_item(const std::filesystem::path& file) {
    constexpr std::uint8_t kByte = 1, kShort = 2, kInt = 3, kByteArray = 7, kString = 8, kList = 9, kCompound = 10,
                           kIntArray = 11;
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic").tag(kInt, "Version").i32(2).tag(kInt, "DataVersion").i32(3465);
    for (const char* side : {"Width", "Height", "Length"}) nbt.tag(kShort, side).i16(1);
    nbt.tag(kInt, "PaletteMax").i32(1);
    nbt.tag(kCompound, "Palette").tag(kInt, "minecraft:chest[facing=north,type=single,waterlogged=false]").i32(0).end();
    nbt.tag(kByteArray, "BlockData").i32(1).u8(0);
    nbt.tag(kList, "BlockEntities").u8(kCompound).i32(1);
    nbt.tag(kIntArray, "Pos").i32(3).i32(0).i32(0).i32(0).tag(kString, "Id").text("minecraft:chest");
    nbt.tag(kList, "Items").u8(kCompound).i32(1);
    nbt.tag(kByte, "Slot").u8(0).tag(kString, "id").text("minecraft:potion").tag(kByte, "Count").u8(1);
    nbt.tag(kCompound, "tag").tag(kString, "Potion").text("minecraft:luck").end();
    nbt.end();  // the item
    nbt.end();  // the chest
    nbt.end();  // the file
    write_gzip_file(file, nbt.bytes());
}

}  // namespace korvel::testkit
