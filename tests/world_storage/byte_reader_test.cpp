/*
 * Fixes the contract of ByteReader: little-endian numbers, a position that moves only on success,
 * and a set error text for each kind of short read.
 */
#include "world_storage/byte_reader.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

#include <stdexcept>
#include <vector>

namespace {

using Delvane::detail::ByteReader;
using korvel::testkit::failureOf;

TEST(ByteReader, ReadsLittleEndianNumbers) {
    // The 15 bytes are one number each of 1, 2, 4 and 8 bytes, so the reads end exactly at the
    // end.
    const std::vector<std::uint8_t> bytes{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 0x88};
    ByteReader reader(bytes);
    EXPECT_EQ(reader.readU8(), 0x01);
    EXPECT_EQ(reader.readU16(), 0x1234);
    EXPECT_EQ(reader.readU32(), 0x12345678u);
    EXPECT_EQ(reader.readU64(), 0x8807060504030201ull);
    EXPECT_EQ(reader.position, bytes.size());
}

TEST(ByteReader, ShortReadsFailWithTheirTextsAndDoNotAdvance) {
    const std::vector<std::uint8_t> two{1, 2};
    // A null pointer is fine with length 0, since the length is checked before a byte is read.
    ByteReader empty(nullptr, 0);
    EXPECT_EQ(failureOf([&] { empty.readU8(); }), "unexpected end of buffer");
    ByteReader reader(two);
    EXPECT_EQ(failureOf([&] { reader.readU32(); }), "unexpected end of buffer");
    EXPECT_EQ(failureOf([&] { reader.readU64(); }), "unexpected end of buffer");
    EXPECT_EQ(failureOf([&] { reader.readBytes(3); }), "bytes out of range");
    EXPECT_EQ(failureOf([&] { reader.skip(3); }), "skip out of range");
    EXPECT_EQ(reader.position, 0u);
    // Moves to where one byte is left, so a two-byte read fails in the middle of its value.
    reader.readU8();
    EXPECT_EQ(failureOf([&] { reader.readU16(); }), "unexpected end of buffer");
}

TEST(ByteReader, ZeroCountsSucceedAtTheEnd) {
    const std::vector<std::uint8_t> one{9};
    ByteReader reader(one);
    reader.skip(1);
    EXPECT_TRUE(reader.readBytes(0).empty());
    EXPECT_NO_THROW(reader.skip(0));
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, HugeCountsAreRejectedBeforeAllocating) {
    const std::vector<std::uint8_t> bytes(4, 0);
    ByteReader reader(bytes);
    // The count has to be checked before memory is requested, or an allocation error would replace
    // this text.
    EXPECT_EQ(failureOf([&] { reader.readBytes(UINT64_MAX); }), "bytes out of range");
    EXPECT_EQ(failureOf([&] { reader.skip(UINT64_MAX); }), "skip out of range");
}

}  // namespace
