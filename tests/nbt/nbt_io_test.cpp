// Reading and writing NBT in both byte orders: known bytes, round trips, the
// writer's refusals and hostile input.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt_sample_document.hpp"

namespace {

using nbt_test::serialize;

// Taking ints lets the tests write values such as 200 or 0xFF directly; the cast keeps the low
// eight bits. Appending one by one also keeps zero bytes, which a string built from a plain C
// literal would stop at.
std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Drops the root name and lets reader exceptions pass through to the test.
std::unique_ptr<nbt::tag_compound> parse(const std::string& bytes, endian::endian order) {
    std::istringstream in(bytes);
    return nbt::io::read_compound(in, order).second;
}

// Turns only input_error into text. Another exception type escapes and fails the calling test, so
// a case passes only if the reader refused the input in its own way.
std::string read_error_of(const std::string& bytes, endian::endian order) {
    std::istringstream in(bytes);
    try {
        nbt::io::read_compound(in, order);
    } catch (const nbt::io::input_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(NbtIo, WritesKnownBytesInBothOrders) {
    const nbt::tag_compound c{{"b", std::int32_t(0x01020304)}, {"a", std::int8_t(5)}};
    // The members are given as b, a but come out as a, b. Read the bytes as: type 10, name length
    // 0 1, 'r'; type 1, length 0 1, 'a', value 5; type 3, length 0 1, 'b', value 1 2 3 4; and 0 to
    // close the compound.
    EXPECT_EQ(serialize(c, endian::big, "r"),
              bytes_of({10, 0, 1, 'r', 1, 0, 1, 'a', 5, 3, 0, 1, 'b', 1, 2, 3, 4, 0}));
    // Only the two-byte name lengths and the four-byte int are reversed; type ids and the
    // single-byte value stay as they were.
    EXPECT_EQ(serialize(c, endian::little, "r"),
              bytes_of({10, 1, 0, 'r', 1, 1, 0, 'a', 5, 3, 1, 0, 'b', 4, 3, 2, 1, 0}));
}

TEST(NbtIo, EmptyCompoundWithEmptyNameIsFourBytes) {
    EXPECT_EQ(serialize(nbt::tag_compound(), endian::little, ""), bytes_of({10, 0, 0, 0}));
}

TEST(NbtIo, IdIsWrittenBeforeX) {
    const nbt::tag_compound c{{"x", std::int32_t(1)}, {"id", "Chest"}};
    const std::string bytes = serialize(c, endian::little, "");
    // Searching the raw bytes works because neither "id" nor 'x' occurs elsewhere in them; "Chest"
    // contains neither.
    EXPECT_LT(bytes.find("id"), bytes.find('x'));
}

TEST(NbtIo, ListWithoutElementTypeIsWrittenAsEnd) {
    const nbt::tag_compound c{{"l", nbt::tag_list()}};
    // After the name 'l' come element type 0 and a four-byte count of zero; the last 0 closes the
    // root.
    EXPECT_EQ(serialize(c, endian::big, ""), bytes_of({10, 0, 0, 9, 0, 1, 'l', 0, 0, 0, 0, 0, 0}));
}

TEST(NbtIo, RoundTripIsByteExactInBothOrders) {
    const nbt::tag_compound doc = nbt_test::make_sample_document();
    for (auto order : {endian::big, endian::little}) {
        const std::string bytes = serialize(doc, order);
        std::istringstream in(bytes);
        auto [name, parsed] = nbt::io::read_compound(in, order);
        EXPECT_EQ(name, "root");
        EXPECT_EQ(*parsed, doc);
        // Byte equality holds because members are kept in name order, so the order they were read
        // in cannot alter the output.
        EXPECT_EQ(serialize(*parsed, order), bytes);
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
}

TEST(NbtIo, BigAndLittleEndianDifferOnlyInNumberBytes) {
    const nbt::tag_compound doc = nbt_test::make_sample_document();
    // Guards against an ignored order argument, which would let the size comparison pass
    // trivially.
    EXPECT_NE(serialize(doc, endian::big), serialize(doc, endian::little));
    EXPECT_EQ(serialize(doc, endian::big).size(), serialize(doc, endian::little).size());
}

// The root here is an int array, which read_compound would refuse with "Tag is not a compound".
TEST(NbtIo, ReadTagAcceptsAnyRootType) {
    std::ostringstream out;
    nbt::io::write_tag("n", nbt::tag_int_array{1, 2}, out, endian::little);
    std::istringstream in(out.str());
    auto [name, t] = nbt::io::read_tag(in, endian::little);
    EXPECT_EQ(name, "n");
    EXPECT_EQ(t->as<nbt::tag_int_array>().get(), (std::vector<std::int32_t>{1, 2}));
}

TEST(NbtIo, ConsecutiveCompoundsReadUntilTheEnd) {
    const std::string one = serialize(nbt::tag_compound{{"a", std::int8_t(1)}}, endian::little, "");
    const std::string two = serialize(nbt::tag_compound{{"b", std::int8_t(2)}}, endian::little, "");
    std::istringstream in(one + two);
    nbt::io::stream_reader reader(in, endian::little);
    int count = 0;
    // peek() looks ahead without consuming, so the loop stops exactly between documents. One more
    // read_compound at the end of input would throw "Error reading tag type".
    while (in.peek() != std::char_traits<char>::eof()) {
        reader.read_compound();
        ++count;
    }
    EXPECT_EQ(count, 2);
}

TEST(NbtIo, WriterRefusesWhatTheFormatCannotHold) {
    std::ostringstream out;
    nbt::io::stream_writer writer(out, endian::little);
    // A string's length is stored in two unsigned bytes, so 65535 is the longest that fits and
    // 65536 is the first refused.
    const nbt::tag_compound long_string{{"s", std::string(65536, 'a')}};
    try {
        writer.write_tag("", long_string);
        FAIL() << "a 65536-byte string was written";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "String is too long for NBT (65536 > 65535)");
    }
    // The refusal leaves the stream failed, so nothing more can be written through it by accident;
    // the later cases therefore use streams of their own.
    EXPECT_FALSE(out);

    const nbt::tag_compound max_string{{"s", std::string(65535, 'a')}};
    std::ostringstream ok;
    EXPECT_NO_THROW(nbt::io::write_tag("", max_string, ok, endian::little));

    nbt::tag_list mixed(nbt::tag_type::Int);
    mixed.push_back(std::int32_t(1));
    mixed.at(0).set_ptr(std::make_unique<nbt::tag_short>(1));  // bypasses push_back's check
    std::ostringstream bad;
    try {
        nbt::io::write_tag("", mixed, bad, endian::big);
        FAIL() << "a mixed list was written";
    } catch (const std::logic_error& e) {
        // std::length_error derives from std::logic_error, so the catch alone would accept either
        // refusal; the message tells them apart.
        EXPECT_STREQ(e.what(), "The tags in the list do not all match the content type");
    }
}

TEST(NbtIo, EveryTruncationFailsWithInputError) {
    const std::string bytes = serialize(nbt_test::make_sample_document(), endian::big);
    // The loop stops short of the full size, since the complete document is valid. Even the
    // longest prefix must fail, because it lacks the byte that closes the root.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::istringstream in(bytes.substr(0, cut));
        EXPECT_THROW(nbt::io::read_compound(in, endian::big), nbt::io::input_error) << "cut at " << cut;
    }
}

// bytes is a std::string because the inputs contain zeros, which would end a C string early.
struct HostileCase {
    const char* label;
    std::string bytes;
    const char* message;
};

TEST(NbtIo, HostileInputGivesClearMessages) {
    // Each message shows how far the reader got. In "huge list" the one 0 present closes the first
    // compound element, and the second finds no type byte. In "bad member key" a single byte is
    // left where the name length needs two. The huge arrays announce 0x7FFFFFFF elements but
    // supply two bytes, so they must fail on contents, not on length.
    const std::vector<HostileCase> cases = {
        {"empty input", "", "Error reading tag type"},
        {"root not compound", bytes_of({8, 0, 0, 0, 0}), "Tag is not a compound"},
        {"root type 13", bytes_of({13, 0, 0}), "Invalid tag type: 13"},
        {"member type 200", bytes_of({10, 0, 0, 200}), "Invalid tag type: 200"},
        {"short name", bytes_of({10, 0, 5, 'a'}), "Error reading string"},
        {"bad member key", bytes_of({10, 0, 0, 1, 0}), "Error reading key of tag_byte"},
        {"missing byte", bytes_of({10, 0, 0, 1, 0, 0}), "Error reading tag_byte"},
        {"negative byte array", bytes_of({10, 0, 0, 7, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         "Error reading length of tag_byte_array"},
        {"huge byte array", bytes_of({10, 0, 0, 7, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2}),
         "Error reading contents of tag_byte_array"},
        {"huge long array", bytes_of({10, 0, 0, 12, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2}),
         "Error reading contents of tag_long_array"},
        {"negative list", bytes_of({10, 0, 0, 9, 0, 0, 1, 0x80, 0, 0, 0}), "Error reading length of tag_list"},
        {"huge list", bytes_of({10, 0, 0, 9, 0, 0, 10, 0x7F, 0xFF, 0xFF, 0xFF, 0}), "Error reading tag type"},
        {"huge string", bytes_of({10, 0, 0, 8, 0, 0, 0xFF, 0xFF, 'a'}), "Error reading tag_string"},
        {"unterminated compound", bytes_of({10, 0, 0, 1, 0, 1, 'a', 1}), "Error reading tag type"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error_of(c.bytes, endian::big), c.message) << c.label;
}

TEST(NbtIo, ListOfEndIgnoresItsCount) {
    // Elements of type 0 have no payload, so the announced 0x7FFFFFFF is followed directly by the
    // 0 that closes the root.
    auto parsed = parse(bytes_of({10, 0, 0, 9, 0, 1, 'l', 0, 0x7F, 0xFF, 0xFF, 0xFF, 0}), endian::big);
    const auto& list = parsed->at("l").as<nbt::tag_list>();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.el_type(), nbt::tag_type::Null);
}

// A chain of nested lists: each level is a list holding one list.
std::string nested_lists(int levels) {
    std::string bytes = bytes_of({10, 0, 0, 9, 0, 0});
    // Each pass adds element type 9 and a count of 1. The loop starts at 1 because the innermost
    // list is a level too: levels = 2 gives one pass and then the empty byte list.
    for (int i = 1; i < levels; ++i) bytes += bytes_of({9, 0, 0, 0, 1});
    bytes += bytes_of({1, 0, 0, 0, 0});  // innermost: empty list of bytes
    bytes += bytes_of({0});
    return bytes;
}

TEST(NbtIo, NestingIsBoundedAtMaxDepth) {
    // The root compound is level 1, so max_depth - 1 list levels still read.
    EXPECT_NO_THROW(parse(nested_lists(nbt::io::stream_reader::max_depth - 1), endian::big));
    EXPECT_EQ(read_error_of(nested_lists(nbt::io::stream_reader::max_depth), endian::big), "Too deeply nested");
    // Far past the bound the answer must be the same error, where unbounded recursion could
    // exhaust the stack.
    EXPECT_EQ(read_error_of(nested_lists(100000), endian::big), "Too deeply nested");
}

TEST(NbtIo, DuplicateMemberNamesKeepTheFirst) {
    // Member 'a' appears with value 1 and then 2. The second is read but not stored, matching how
    // insert treats an existing key.
    auto parsed = parse(bytes_of({10, 0, 0, 1, 0, 1, 'a', 1, 1, 0, 1, 'a', 2, 0}), endian::big);
    EXPECT_EQ(static_cast<std::int8_t>(parsed->at("a")), 1);
}

}  // namespace
