/*
 * Checks the little-endian NBT reader and writer against bytes written out by hand. Reading goes
 * through a ByteReader, whose position shows how far a call got; writing appends to a byte vector
 * or returns one. Single values, compound bodies and the skipping of a whole root compound are
 * tested apart, each with its limits. Failures are compared by their exact message, so a reworded
 * error breaks these tests.
 */
#include "world_storage/le_nbt.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace {

using namespace Delvane::detail;
using korvel::testkit::Bytes;
using korvel::testkit::bytesOf;
using korvel::testkit::concat;
using korvel::testkit::failureOf;

// Fits only the short, int and long types, whose value is held in number; bytes use byteValue and
// strings use text, so those are filled in by hand.
NbtValue numberValue(std::uint8_t type, std::int64_t number) {
    NbtValue v;
    v.type = type;
    v.number = number;
    return v;
}

TEST(LittleEndianNbt, ReadsSignExtendedScalars) {
    const Bytes shortBytes{0xFF, 0xFF};
    ByteReader shortReader(shortBytes);
    EXPECT_EQ(readNbtValue(shortReader, kNbtShort).number, -1);
    const Bytes intBytes{0xFE, 0xFF, 0xFF, 0xFF};
    // Lowest byte first, these four make 0xFFFFFFFE, which is -2 only if the sign is carried into
    // the 64-bit number.
    ByteReader intReader(intBytes);
    EXPECT_EQ(readNbtValue(intReader, kNbtInt).number, -2);
    const Bytes longBytes{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ByteReader longReader(longBytes);
    EXPECT_EQ(readNbtValue(longReader, kNbtLong).number, -3);
    // One byte fewer than a long needs.
    const Bytes shortLong{1, 2, 3, 4, 5, 6, 7};
    ByteReader shortLongReader(shortLong);
    EXPECT_EQ(failureOf([&] { readNbtValue(shortLongReader, kNbtLong); }), "unexpected end of buffer");
    // A byte lands in byteValue and not in number, and stays unsigned: 0x80 reads as 128, not
    // -128.
    const Bytes byteBytes{0x80};
    ByteReader byteReader(byteBytes);
    EXPECT_EQ(readNbtValue(byteReader, kNbtByte).byteValue, 0x80);
    const Bytes text = concat({{3, 0}, bytesOf("abc")});
    ByteReader textReader(text);
    EXPECT_EQ(readNbtValue(textReader, kNbtString).text, "abc");
}

TEST(LittleEndianNbt, UnsupportedTypesFail) {
    // Sixteen bytes are there so that the type is what fails and not a lack of data. Compounds
    // (10) are refused here too, as this call reads single values only.
    const Bytes bytes(16, 0);
    for (std::uint8_t type : {0, 5, 6, 7, 9, 10, 11, 12}) {
        ByteReader reader(bytes);
        EXPECT_EQ(failureOf([&] { readNbtValue(reader, type); }), "unsupported nbt value type") << int(type);
    }
}

TEST(LittleEndianNbt, StringCountedBeyondTheDataFails) {
    // The count says 65535 while one byte follows it.
    const Bytes bytes{0xFF, 0xFF, 'a'};
    ByteReader reader(bytes);
    EXPECT_EQ(failureOf([&] { readNbtString(reader); }), "bytes out of range");
}

TEST(LittleEndianNbt, EmptyCompound) {
    EXPECT_EQ(encodeCompoundBody({}), Bytes{0x00});
    // The root adds its type byte and an empty name, two zero length bytes, before the body; the
    // last zero is the body's own end tag.
    EXPECT_EQ(wrapRootCompound(encodeCompoundBody({})), (Bytes{0x0A, 0x00, 0x00, 0x00}));
}

TEST(LittleEndianNbt, MembersInByteWiseNameOrderWithEveryScalarKind) {
    NbtValueMap members;
    NbtValue text;
    text.type = kNbtString;
    text.text = "hi";
    NbtValue byte;
    byte.type = kNbtByte;
    byte.byteValue = 0xFE;
    // Put in out of order on purpose. The order is by byte value, so "B" (0x42) comes before "a"
    // (0x61).
    members["b"] = numberValue(kNbtInt, -2);
    members["a"] = numberValue(kNbtShort, 0x1234);
    members["B"] = numberValue(kNbtLong, 0x0102030405060708);
    members["c"] = text;
    members["d"] = byte;
    // Each member is its type, a two-byte name length, the name and then the payload, low byte
    // first: 0x1234 is written as 34 12.
    const Bytes expected = concat({
        {0x04, 1, 0, 'B', 8, 7, 6, 5, 4, 3, 2, 1},
        {0x02, 1, 0, 'a', 0x34, 0x12},
        {0x03, 1, 0, 'b', 0xFE, 0xFF, 0xFF, 0xFF},
        {0x08, 1, 0, 'c', 2, 0, 'h', 'i'},
        {0x01, 1, 0, 'd', 0xFE},
        {0x00},
    });
    EXPECT_EQ(encodeCompoundBody(members), expected);
}

TEST(LittleEndianNbt, WritesU32AsTwosComplement) {
    Bytes out;
    writeU32LE(out, static_cast<std::uint32_t>(-1));
    writeU32LE(out, 0x01020304);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
}

TEST(LittleEndianNbt, OverlongTextKeepsItsCountTruthful) {
    Bytes out;
    // The length field has two bytes and can't hold 70000, so the text is cut to 65535 bytes. Had
    // the count wrapped instead, it would say 4464 and a reader would take the remaining text for
    // the next members.
    writeNbtString(out, std::string(70000, 'x'));
    ASSERT_EQ(out.size(), 2u + 65535u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    ByteReader reader(out);
    EXPECT_EQ(readNbtString(reader).size(), 65535u);
}

TEST(LittleEndianNbt, SkipRootCompoundMeasuresNestedCompounds) {
    // The compound "n" ends with its own zero byte and is followed by two more members, so a skip
    // that took the inner end for the outer one would stop too early.
    const Bytes entry = concat({
        {0x0A, 0, 0},
        {0x0A, 1, 0, 'n', 0x01, 1, 0, 'b', 5, 0x02, 1, 0, 's', 1, 2, 0x04, 1, 0, 'l', 1, 2, 3, 4, 5, 6, 7, 8, 0},
        {0x08, 1, 0, 't', 2, 0, 'o', 'k'},
        {0x03, 1, 0, 'i', 1, 2, 3, 4},
        {0x00},
    });
    Bytes withTail = entry;
    // A byte past the end that must stay unread, as data may follow the compound.
    withTail.push_back(0x99);
    ByteReader reader(withTail);
    skipRootCompound(reader);
    EXPECT_EQ(reader.position, entry.size());
}

TEST(LittleEndianNbt, SkipRootCompoundFailures) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* failure;
    };
    // Each row breaks the data at a different step. In "cut payload" an int needs four bytes and
    // has two; in "no end tag" the member is complete, but the data ends where the next type byte
    // is due.
    const Case cases[] = {
        {"empty", {}, "unexpected end of buffer"},
        {"string root", {0x08, 0, 0, 0, 0}, "block state root is not compound"},
        {"no name length", {0x0A, 0}, "unexpected end of buffer"},
        {"short name", {0x0A, 5, 0, 'a'}, "skip out of range"},
        {"no end tag", {0x0A, 0, 0, 0x01, 1, 0, 'a', 1}, "unexpected end of buffer"},
        {"list member", {0x0A, 0, 0, 0x09, 1, 0, 'l', 1, 0, 0, 0, 0, 0}, "unsupported nbt value type"},
        {"double member", {0x0A, 0, 0, 0x06, 1, 0, 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "unsupported nbt value type"},
        {"cut member name", {0x0A, 0, 0, 0x01, 9, 0, 'a'}, "skip out of range"},
        {"cut payload", {0x0A, 0, 0, 0x03, 1, 0, 'a', 1, 2}, "skip out of range"},
    };
    for (const Case& c : cases) {
        ByteReader reader(c.bytes);
        EXPECT_EQ(failureOf([&] { skipRootCompound(reader); }), c.failure) << c.what;
    }
}

TEST(LittleEndianNbt, DeepNestingFailsWithoutExhaustingTheStack) {
    const int depth = 200000;
    Bytes bytes{0x0A, 0, 0};
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x0A, 0, 0});
    // One end byte per nested compound and one for the root, so the data is well formed and only
    // the depth can make it fail.
    bytes.insert(bytes.end(), static_cast<std::size_t>(depth) + 1, 0x00);
    ByteReader reader(bytes);
    EXPECT_EQ(failureOf([&] { skipRootCompound(reader); }), "nbt compound nesting too deep");
}

TEST(LittleEndianNbt, NestingUpToTheLimitIsSkipped) {
    Bytes bytes{0x0A, 0, 0};
    // The root counts as a level itself, so this many inside it reach the limit exactly.
    const int nested = kMaxNbtDepth - 1;
    for (int i = 0; i < nested; ++i) bytes.insert(bytes.end(), {0x0A, 0, 0});
    bytes.insert(bytes.end(), static_cast<std::size_t>(nested) + 1, 0x00);
    ByteReader reader(bytes);
    EXPECT_NO_THROW(skipRootCompound(reader));
    EXPECT_EQ(reader.position, bytes.size());
    // Adds one more level right behind the three-byte root header, with its end byte appended
    // below to keep the data balanced. This is the first depth that must fail.
    bytes.insert(bytes.begin() + 3, {0x0A, 0, 0});
    bytes.push_back(0);
    ByteReader deeper(bytes);
    EXPECT_EQ(failureOf([&] { skipRootCompound(deeper); }), "nbt compound nesting too deep");
}

}  // namespace
