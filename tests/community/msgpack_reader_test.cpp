// The MessagePack decoder against hand-made byte strings: limits, offsets and
// the labelled messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/community/msgpack_reader.hpp"

namespace korvel {
namespace {

// Feeds the decoder byte strings put together by hand and checks the decoded value, the offset
// reached or the exact error text. Markers and short payloads are listed byte by byte, while wider
// numbers are written in big-endian order, as MessagePack stores them. A small wrapper keeps the
// input stream alive next to its reader, and another helper turns a thrown error into text for
// comparison. An offset in a message counts the bytes consumed so far: a marker that was read and
// then refused is included, a payload that is cut short is not.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Emits the highest byte first, each cast keeping the low eight bits of the shifted value. For
// example, be(8'388'609, 4) gives 00 80 00 01. The width must be between 1 and 8 and large enough
// for the value, since higher bytes are dropped without notice.
std::string be(std::uint64_t value, int width) {
    std::string out;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
    return out;
}

// Holds the stream and the reader working on it. The stream must stay declared first, because the
// reader is constructed from it.
class Decoder {
public:
    // The total length comes from the stream because the argument has already been moved from. The
    // reader uses it to refuse lengths that the input cannot hold.
    explicit Decoder(std::string input) : stream_(std::move(input)), reader_(stream_, stream_.str().size()) {}
    MsgpackReader& reader() { return reader_; }

private:
    std::istringstream stream_;
    MsgpackReader reader_;
};

// Returns the message of a std::runtime_error, or a text that matches no expected message when
// nothing is thrown. An exception of another type passes through and fails the test.
template <typename Call>
std::string failure_of(Call call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

// The skip function expects the marker to have been read already, so it is taken here first.
// Nesting is counted from zero at this outermost value.
void skip_one(MsgpackReader& reader) {
    skip_msgpack_value(reader, reader.read_byte("value"), "value", 0);
}

// The byte 0x91 opens an array of one element, so two levels give 91 91 01, with the integer 1
// innermost.
std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), static_cast<char>(0x91)) + bytes({0x01});
}

TEST(MsgpackReader, EmptyInputFailsAtOffsetZero) {
    Decoder d("");
    EXPECT_EQ(failure_of([&] { d.reader().read_array_header("top-level array"); }),
              "MessagePack top-level array at offset 0");
}

TEST(MsgpackReader, MapWhereArrayIsDue) {
    // An empty map is one byte. It is consumed before its type is refused, hence offset 1.
    Decoder d(bytes({0x80}));
    EXPECT_EQ(failure_of([&] { d.reader().read_array_header("top-level array"); }),
              "MessagePack top-level array is not an array at offset 1");
}

TEST(MsgpackReader, ArrayItemLimit) {
    // The limit is 8,388,608 items, and one more fails right after the five header bytes. At the
    // limit the header is accepted although no items follow, so the count is not compared with the
    // input left. The last decoder covers the 16-bit form and the form with the count inside the
    // marker, one after the other.
    Decoder over(bytes({0xdd}) + be(8'388'609, 4));
    EXPECT_EQ(failure_of([&] { over.reader().read_array_header("BDS blocks"); }),
              "MessagePack BDS blocks exceeds item limit at offset 5");
    Decoder at(bytes({0xdd}) + be(8'388'608, 4));
    EXPECT_EQ(at.reader().read_array_header("BDS blocks"), 8'388'608u);
    Decoder small(bytes({0xdc, 0x00, 0x03, 0x93}));
    EXPECT_EQ(small.reader().read_array_header("a"), 3u);
    EXPECT_EQ(small.reader().read_array_header("b"), 3u);
}

TEST(MsgpackReader, StringLengthLimit) {
    const std::string limit(16'777'216, 'a');
    Decoder at(bytes({0xdb}) + be(limit.size(), 4) + limit);
    // Starting with old content shows that reading replaces the text and does not append to it.
    std::string text = "left from before";
    at.reader().read_string("block name", text);
    EXPECT_EQ(text, limit);
    EXPECT_EQ(at.reader().offset(), 5 + limit.size());

    // All announced bytes are present, so only the limit of 16,777,216 can cause this failure, and
    // it comes before the payload is read.
    Decoder over(bytes({0xdb}) + be(limit.size() + 1, 4) + limit + "a");
    EXPECT_EQ(failure_of([&] { over.reader().read_string("block name", text); }),
              "MessagePack block name exceeds length limit at offset 5");
    // Five bytes are announced and three are left. This gives the same message as the fixed limit,
    // so a false length is caught before the string is filled.
    Decoder beyond_input(bytes({0xd9, 0x05}) + "abc");
    EXPECT_EQ(failure_of([&] { beyond_input.reader().read_string("block name", text); }),
              "MessagePack block name exceeds length limit at offset 2");
    Decoder number(bytes({0x05}));
    EXPECT_EQ(failure_of([&] { number.reader().read_string("block name", text); }),
              "MessagePack block name is not a string at offset 1");
}

TEST(MsgpackReader, IntegersOfEveryWidth) {
    // The bytes run together without gaps, so a read that takes too few or too many spoils the
    // next one. The marker 0xe0 is itself the value -32, 0xcc 0xff is unsigned and gives 255,
    // while 0xd0 0x80 is signed and gives -128. The last two values are the ends of the int64
    // range.
    Decoder d(bytes({0x7f, 0xe0, 0xcc, 0xff, 0xcd, 0x01, 0x00, 0xd0, 0x80, 0xd1, 0xff, 0xfe}) +
              bytes({0xd2}) + be(0x80000000u, 4) + bytes({0xd3}) + be(std::uint64_t{1} << 63, 8) + bytes({0xcf}) +
              be(9'223'372'036'854'775'807u, 8));
    MsgpackReader& r = d.reader();
    EXPECT_EQ(r.read_int64("v"), 127);
    EXPECT_EQ(r.read_int64("v"), -32);
    EXPECT_EQ(r.read_int64("v"), 255);
    EXPECT_EQ(r.read_int64("v"), 256);
    EXPECT_EQ(r.read_int64("v"), -128);
    EXPECT_EQ(r.read_int64("v"), -2);
    EXPECT_EQ(r.read_int64("v"), -2'147'483'648LL);
    EXPECT_EQ(r.read_int64("v"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.read_int64("v"), std::numeric_limits<std::int64_t>::max());
}

TEST(MsgpackReader, Uint64BeyondInt64HasNoOffset) {
    // This is 2^63, one more than the largest int64, in an otherwise valid unsigned field.
    Decoder d(bytes({0xcf}) + be(std::uint64_t{1} << 63, 8));
    EXPECT_EQ(failure_of([&] { d.reader().read_int64("x"); }), "MessagePack x exceeds int64");
}

TEST(MsgpackReader, FloatIsNoInteger) {
    // The payload is 1.0, so even a float with a whole value is refused. It is judged by its
    // marker alone, which leaves the offset at 1.
    Decoder d(bytes({0xca, 0x3f, 0x80, 0x00, 0x00}));
    EXPECT_EQ(failure_of([&] { d.reader().read_int64("x"); }), "MessagePack x is not an integer at offset 1");
}

TEST(MsgpackReader, IntOrStringSkipsOtherValues) {
    // In order: the integer 5, the string "hi", a double of eight zero bytes, nil and the integer
    // 7.
    Decoder d(bytes({0x05, 0xa2, 'h', 'i', 0xcb, 0, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0x07}));
    MsgpackReader& r = d.reader();
    // One scalar through every read: nothing of a previous value stays.
    MsgpackScalar scalar;
    r.read_int_or_string("data", scalar);
    EXPECT_EQ(scalar.kind, MsgpackScalar::Kind::integer);
    EXPECT_EQ(scalar.integer, 5);
    r.read_int_or_string("data", scalar);
    EXPECT_EQ(scalar.kind, MsgpackScalar::Kind::string);
    // Reading a string resets the integer left by the previous value, and the double below resets
    // the text in turn.
    EXPECT_EQ(scalar.integer, 0);
    EXPECT_EQ(scalar.text, "hi");
    r.read_int_or_string("data", scalar);
    EXPECT_EQ(scalar.kind, MsgpackScalar::Kind::none);
    EXPECT_EQ(scalar.text, "");
    r.read_int_or_string("data", scalar);
    EXPECT_EQ(scalar.kind, MsgpackScalar::Kind::none);
    // Reaching 7 shows that the double was skipped with its whole payload and nil with its marker
    // only.
    EXPECT_EQ(r.read_int64("next"), 7);
}

TEST(MsgpackReader, Booleans) {
    Decoder d(bytes({0xc3, 0xc2, 0xc0}));
    EXPECT_TRUE(d.reader().read_bool("air flag"));
    EXPECT_FALSE(d.reader().read_bool("air flag"));
    EXPECT_EQ(failure_of([&] { d.reader().read_bool("air flag"); }),
              "MessagePack air flag is not a boolean at offset 3");
}

TEST(MsgpackReader, ReservedMarkerInsideSkippedValue) {
    // The array and its first item are fine. The reserved marker 0xc1 is the third byte and is
    // consumed before it is refused.
    Decoder d(bytes({0x92, 0x01, 0xc1}));
    EXPECT_EQ(failure_of([&] { skip_one(d.reader()); }), "MessagePack reserved marker at offset 3");
}

TEST(MsgpackReader, SkipDepthLimit) {
    // With 128 arrays the innermost value sits at depth 128 and is still accepted; the 9 behind it
    // shows that the skip ended at the right byte. With 129, the failure comes at offset 130,
    // after 129 array markers and the marker of the value inside.
    Decoder at(nested_arrays(128) + bytes({0x09}));
    skip_one(at.reader());
    EXPECT_EQ(at.reader().read_int64("after"), 9);
    Decoder over(nested_arrays(129));
    EXPECT_EQ(failure_of([&] { skip_one(over.reader()); }), "MessagePack value nesting is too deep at offset 130");
}

TEST(MsgpackReader, SkipsEveryKindByItsLength) {
    struct Case {
        std::string value;
        const char* what;
    };
    // An extension carries a type byte after its length, so ext 8 with five data bytes takes 1 + 1
    // + 1 + 5 = 8 bytes. In fixext 16 the first x serves as that type byte. Maps hold two values
    // per item: 0x82 is followed by four, the last of them an empty array.
    const std::vector<Case> cases = {
        {bytes({0xc7, 0x05, 0x01, 1, 2, 3, 4, 5}), "ext 8 of length 5: 7 bytes after the marker"},
        {bytes({0xc8, 0x00, 0x01, 0x01, 9}), "ext 16"},
        {bytes({0xc9}) + be(2, 4) + bytes({0x01, 1, 2}), "ext 32"},
        {bytes({0xd4, 1, 2}), "fixext 1"},
        {bytes({0xd8}) + std::string(17, 'x'), "fixext 16"},
        {bytes({0xc4, 0x02, 1, 2}), "bin 8"},
        {bytes({0xc6}) + be(3, 4) + "abc", "bin 32"},
        {bytes({0xda, 0x00, 0x02}) + "ab", "str 16"},
        {bytes({0x82, 0x01, 0xa1, 'a', 0x02, 0x90}), "fixmap"},
        {bytes({0xde, 0x00, 0x01, 0x01, 0x02}), "map 16"},
        {bytes({0xdd}) + be(2, 4) + bytes({0xcb}) + std::string(8, '\0') + bytes({0xc3}), "array 32"},
    };
    for (const Case& c : cases) {
        // The byte 0x2a is the integer 42. It follows each value, so a skip that stops early or
        // late is noticed even if the offset were wrong in the same way.
        Decoder d(c.value + bytes({0x2a}));
        skip_one(d.reader());
        EXPECT_EQ(d.reader().offset(), c.value.size()) << c.what;
        EXPECT_EQ(d.reader().read_int64("after"), 42) << c.what;
    }
}

TEST(MsgpackReader, SkipFailuresUseTheBareLabel) {
    struct Case {
        std::string value;
        std::string message;
    };
    // While skipping, a count over the limit gives the same bare message as missing input, unlike
    // read_array_header, which names the item limit. The offsets show how far each got: after
    // marker and length for the binary and extension, after five header bytes for the map, after
    // the one item present for the array, and after the marker for the double.
    const std::vector<Case> cases = {
        {bytes({0xc4, 0x05, 1}), "MessagePack value at offset 2"},
        {bytes({0xc7, 0x01, 0x01}), "MessagePack value at offset 2"},
        {bytes({0xdf}) + be(8'388'609, 4), "MessagePack value at offset 5"},
        {bytes({0x93, 0x01}), "MessagePack value at offset 2"},
        {bytes({0xcb, 0x00}), "MessagePack value at offset 1"},
    };
    for (const Case& c : cases) {
        Decoder d(c.value);
        EXPECT_EQ(failure_of([&] { skip_one(d.reader()); }), c.message);
    }
}

TEST(MsgpackReader, SkipBeyondTheStreamBuffer) {
    const std::string payload(100'000, 'z');
    // If the skip stopped inside the payload, the next read would return 122, the code of z,
    // instead of 17.
    Decoder d(bytes({0xc6}) + be(payload.size(), 4) + payload + bytes({0x11}));
    skip_one(d.reader());
    EXPECT_EQ(d.reader().read_int64("after"), 0x11);
}

// Values that straddle the edge of the decoder's read window, a string longer
// than the window, and a skip that ends just past it, each at its offset.
TEST(MsgpackReader, ValuesAcrossTheWindowEdge) {
    const std::size_t window = MsgpackReader::kWindowBytes;
    // Leaves three bytes before the edge. The marker and two bytes of the next integer fill them
    // and its other two bytes fall behind the edge, so the offset after it is the window size plus
    // 2.
    const std::string filler(window - 3, '\x01');  // positive fixints
    const std::string text(window + 1000, 't');
    Decoder d(filler + bytes({0xd2}) + be(0x12345678, 4) + bytes({0xdb}) + be(text.size(), 4) + text +
              bytes({0xc4, 0x02, 0x00, 0x00, 0x07}));
    MsgpackReader& r = d.reader();
    // Asserting stops at the first mismatch instead of reporting one for each of the many filler
    // bytes.
    for (std::size_t i = 0; i < filler.size(); ++i) ASSERT_EQ(r.read_int64("filler"), 1);
    EXPECT_EQ(r.read_int64("across"), 0x12345678);
    EXPECT_EQ(r.offset(), window + 2);
    std::string read;
    r.read_string("long", read);
    EXPECT_EQ(read, text);
    skip_one(r);
    EXPECT_EQ(r.read_int64("last"), 7);
    // Every byte has been consumed at this point, so the read below must fail as missing input.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(failure_of([&] { r.read_byte("beyond"); }),
              "MessagePack beyond at offset " + std::to_string(r.offset()));
}

}  // namespace
}  // namespace korvel
