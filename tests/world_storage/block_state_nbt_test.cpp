/*
 * Pins down the byte layout of a stored block state, little-endian NBT with a name, a states
 * compound and a version, and the conversion between NBT values and the property list of
 * BlockState. Entries are written by writeNativeBlockState and read back, or built by hand where
 * the writer would not produce them, to fix what the reader accepts, skips or refuses. The last
 * test has a separate NBT library read a written entry, so that a mistake shared by writer and
 * reader would show.
 */
#include "world_storage/block_state_nbt.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "test_bytes.hpp"

namespace {

using namespace Delvane::detail;
using korvel::testkit::Bytes;
using korvel::testkit::bytesOf;
using korvel::testkit::concat;
using korvel::testkit::failureOf;

// Bytes live in their own unsigned field and the other numeric types in number, so value(kNbtByte,
// -1) holds byteValue 255.
NbtValue value(std::uint8_t type, std::int64_t number) {
    NbtValue v;
    v.type = type;
    if (type == kNbtByte) {
        v.byteValue = static_cast<std::uint8_t>(number);
    } else {
        v.number = number;
    }
    return v;
}

NbtValue text(std::string t) {
    NbtValue v;
    v.type = kNbtString;
    v.text = std::move(t);
    return v;
}

// Reads one entry from the start of the bytes; anything left after it is not checked.
NativeBlockState readEntry(const Bytes& bytes) {
    ByteReader reader(bytes);
    return readNativeBlockState(reader);
}

TEST(BlockStateNbt, AirEntryIsFiftyBytes) {
    // In order: a compound tag with an empty root name, the string name, the states compound
    // closed at once by 0x00, and the int version with the root's end tag. Lengths take two bytes,
    // low byte first. The sizes add up to 6 + 4 + 2 + 13 + 3 + 6 + 4 + 7 + 5 = 50.
    const Bytes expected = concat({
        {0x0A, 0x00, 0x00, 0x08, 0x04, 0x00},
        bytesOf("name"),
        {0x0D, 0x00},
        bytesOf("minecraft:air"),
        {0x0A, 0x06, 0x00},
        bytesOf("states"),
        {0x00, 0x03, 0x07, 0x00},
        bytesOf("version"),
        {0x21, 0x3C, 0x15, 0x01, 0x00},
    });
    // Version 0 asks for the default: the bytes 21 3C 15 01 are 0x01153C21, which is 18168865.
    const Bytes written = writeNativeBlockState("minecraft:air", {}, 0);
    EXPECT_EQ(written.size(), 50u);
    EXPECT_EQ(written, expected);
    const NativeBlockState back = readEntry(written);
    EXPECT_EQ(back.name, "minecraft:air");
    EXPECT_TRUE(back.states.empty());
    EXPECT_EQ(back.version, 18168865);
}

TEST(BlockStateNbt, PropertiesRoundTripInNameOrder) {
    // Filled out of name order, with one property of each supported type.
    NbtValueMap states;
    states["z_long"] = value(kNbtLong, -5);
    states["a_byte"] = value(kNbtByte, -1);
    states["m_short"] = value(kNbtShort, -300);
    states["b_int"] = value(kNbtInt, 123456);
    states["facing"] = text("north");
    const Bytes written = writeNativeBlockState("minecraft:stairs", states, 0x01020304);
    // The entry ends with the four version bytes and the root's end tag, so the fifth byte from
    // the end is the version's lowest, 0x04.
    ASSERT_EQ(written[written.size() - 5], 0x04);
    const NativeBlockState back = readEntry(written);
    EXPECT_EQ(back.version, 0x01020304);
    const auto properties = toBlockStateProperties(back.states);
    ASSERT_EQ(properties.size(), 5u);
    const std::vector<std::string> order{"a_byte", "b_int", "facing", "m_short", "z_long"};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(properties[i].name, order[i]);
    // Property types are numbered 0 byte, 1 short, 2 int, 3 long, 4 string, which is not the
    // numbering of the NBT tags.
    EXPECT_EQ(properties[0].type, 0);
    EXPECT_EQ(properties[0].number, -1);
    EXPECT_EQ(properties[1].type, 2);
    EXPECT_EQ(properties[1].number, 123456);
    EXPECT_EQ(properties[2].type, 4);
    EXPECT_EQ(properties[2].text, "north");
    EXPECT_EQ(properties[3].type, 1);
    EXPECT_EQ(properties[3].number, -300);
    EXPECT_EQ(properties[4].type, 3);
    EXPECT_EQ(properties[4].number, -5);
    const NbtValueMap again = toNbtValueMap(properties);
    // Going through the property list and back must lose neither a type nor a value, or the bytes
    // would differ.
    EXPECT_EQ(writeNativeBlockState("minecraft:stairs", again, 0x01020304), written);
}

TEST(BlockStateNbt, ConversionTakesLowBitsAndKeepsTheLaterDuplicate) {
    // Four properties give three entries. The later a replaces the first, type included; 0x18000
    // keeps its low 16 bits, 0x8000, which is -32768 as a short; the unknown type 9 becomes an
    // int.
    std::vector<Delvane::BlockState::Property> properties{
        {"a", 0, "", 0x1FF}, {"s", 1, "", 0x18000}, {"a", 2, "", 7}, {"odd", 9, "", 5}};
    const NbtValueMap states = toNbtValueMap(properties);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states.at("a").type, kNbtInt);
    EXPECT_EQ(states.at("a").number, 7);
    EXPECT_EQ(states.at("s").number, -32768);
    EXPECT_EQ(states.at("odd").type, kNbtInt);
    const auto back = toBlockStateProperties({{"b", value(kNbtByte, 0xFF)}});
    EXPECT_EQ(back[0].number, -1);
}

// Wraps members in a compound with an empty root name and adds its end tag, so each case spells
// out just the member it is about.
Bytes entryWithMembers(const Bytes& members) { return concat({{0x0A, 0, 0}, members, {0x00}}); }

TEST(BlockStateNbt, ReaderMemberRules) {
    // A short version is accepted and sign-extended: 0xFFFF is -1.
    const Bytes shortVersion = entryWithMembers(concat({{0x02, 7, 0}, bytesOf("version"), {0xFF, 0xFF}}));
    EXPECT_EQ(readEntry(shortVersion).version, -1);

    // A name that is not a string is read past and leaves the name empty.
    const Bytes intName = entryWithMembers(concat({{0x03, 4, 0}, bytesOf("name"), {1, 0, 0, 0}}));
    EXPECT_EQ(readEntry(intName).name, "");

    // The last of two members with the same name wins.
    const Bytes duplicate = entryWithMembers(concat({{0x0A, 6, 0}, bytesOf("states"), {0x01, 1, 0, 'a', 1},
                                                     {0x01, 1, 0, 'a', 2}, {0x00}}));
    EXPECT_EQ(readEntry(duplicate).states.at("a").byteValue, 2);

    // A compound inside states is skipped together with its members. The string after it is still
    // found, which shows the reader stopped at the right byte.
    const Bytes nestedInStates = entryWithMembers(
        concat({{0x0A, 6, 0}, bytesOf("states"), {0x0A, 1, 0, 'n', 0x03, 1, 0, 'x', 1, 0, 0, 0, 0x00},
                {0x08, 1, 0, 'k', 1, 0, 'v'}, {0x00}}));
    const NativeBlockState nested = readEntry(nestedInStates);
    ASSERT_EQ(nested.states.size(), 1u);
    EXPECT_EQ(nested.states.at("k").text, "v");

    // A long version is cut to its low 32 bits, here 1.
    const Bytes longVersion =
        entryWithMembers(concat({{0x04, 7, 0}, bytesOf("version"), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(readEntry(longVersion).version, 1);

    // A states member of another type is consumed and gives no properties.
    const Bytes stringStates = entryWithMembers(concat({{0x08, 6, 0}, bytesOf("states"), {1, 0, 'x'}}));
    EXPECT_TRUE(readEntry(stringStates).states.empty());
}

TEST(BlockStateNbt, ReaderFailures) {
    const Bytes air = writeNativeBlockState("minecraft:air", {}, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* failure;
    };
    // Lists are refused at the root and inside states. One compound level inside states is
    // skipped, as in the test above, but a second level is refused, and so is a root compound that
    // is not states. Truncated input has to end in the reader's own error.
    const Case cases[] = {
        {"string root", concat({{0x08}, Bytes(air.begin() + 1, air.end())}), "block state root is not compound"},
        {"list member", entryWithMembers(concat({{0x09, 1, 0, 'l', 1, 0, 0, 0, 0}})), "unsupported nbt value type"},
        {"list in states", entryWithMembers(concat({{0x0A, 6, 0}, bytesOf("states"), {0x09, 1, 0, 'l', 1, 0, 0, 0, 0}})),
         "unsupported nbt value type"},
        {"compound in compound in states",
         entryWithMembers(concat({{0x0A, 6, 0}, bytesOf("states"), {0x0A, 1, 0, 'n', 0x0A, 1, 0, 'm', 0, 0, 0}})),
         "unsupported nbt value type"},
        {"other compound member", entryWithMembers(concat({{0x0A, 1, 0, 'x', 0x00}})), "unsupported nbt value type"},
        {"cut before end tag", Bytes(air.begin(), air.end() - 1), "unexpected end of buffer"},
        {"empty", {}, "unexpected end of buffer"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { readEntry(c.bytes); }), c.failure) << c.what;
}

TEST(BlockStateNbt, MinecraftNamespaceRule) {
    EXPECT_EQ(withMinecraftNamespace("stone"), "minecraft:stone");
    EXPECT_EQ(withMinecraftNamespace("minecraft:stone"), "minecraft:stone");
    EXPECT_EQ(withMinecraftNamespace("foo:bar"), "foo:bar");
    // The colon decides, not the word: a name without one gets the prefix even if it reads
    // minecraft.
    EXPECT_EQ(withMinecraftNamespace("minecraft"), "minecraft:minecraft");
    // A state without a name becomes air.
    EXPECT_EQ(toBlockState(NativeBlockState{}).name, "minecraft:air");
}

// An independent NBT reader (prismarine-nbt, little-endian mode) reads our entries.
TEST(BlockStateNbt, PrismarineNbtParsesOurEntries) {
    namespace fs = std::filesystem;
    const fs::path module = korvel::testkit::node_modules_dir() / "prismarine-nbt";
    // Skipped, not failed, where the node module is not installed.
    if (!fs::exists(module)) GTEST_SKIP() << "prismarine-nbt missing: " << module;
    korvel::testkit::TempDir dir;
    NbtValueMap states;
    // Negative numbers show whether the other reader sees the same width and sign.
    states["facing_direction"] = value(kNbtInt, -3);
    states["open_bit"] = value(kNbtByte, 1);
    states["height"] = value(kNbtShort, -2);
    states["big"] = value(kNbtLong, -4);
    states["wood_type"] = text("birch");
    korvel::testkit::write_file_bytes(dir / "entry.nbt", writeNativeBlockState("minecraft:birch_stairs", states, 0));
    // Node puts itself and the script in argv[0] and argv[1], so the module path is argv[2] and
    // the entry file argv[3].
    const std::string script =
        "const nbt=require(process.argv[2]);"
        "const b=require('fs').readFileSync(process.argv[3]);"
        "const r=nbt.parseUncompressed(b,'little');"
        "const s=nbt.simplify(r);"
        "console.log(JSON.stringify({root:r.name,name:s.name,version:s.version,states:s.states,"
        "types:Object.fromEntries(Object.entries(r.value.states.value).map(([k,v])=>[k,v.type])),"
        "big:r.value.states.value.big.value}));";
    korvel::testkit::write_file_text(dir / "read.js", script);
    std::string output;
    const int status = korvel::testkit::run_command(
        "node " + (dir / "read.js").string() + " " + module.string() + " " + (dir / "entry.nbt").string(), &output);
    ASSERT_EQ(status, 0) << output;
    // The library gives a long as a pair of signed 32-bit halves, high first, so -4 is [-1,-4].
    // The properties appear in the writer's name order, and the final line break comes from
    // console.log.
    EXPECT_EQ(output,
              "{\"root\":\"\",\"name\":\"minecraft:birch_stairs\",\"version\":18168865,\"states\":{\"big\":[-1,-4],"
              "\"facing_direction\":-3,\"height\":-2,\"open_bit\":1,\"wood_type\":\"birch\"},\"types\":{\"big\":"
              "\"long\",\"facing_direction\":\"int\",\"height\":\"short\",\"open_bit\":\"byte\",\"wood_type\":"
              "\"string\"},\"big\":[-1,-4]}\n");
}

}  // namespace
