// The size tags of Sponge and MCEdit documents in every integer width: both
// readers agree, and neither cuts a Long to its low half.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/format_ids.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "schem/schem_test_support.hpp"

namespace korvel {
namespace {

using namespace schem_test;

using WriteWidth = std::function<void(NbtBytes&)>;

// Height and Length stay valid, so the width tag alone decides the outcome. The 2 x 1 x 2 shape
// gives 4 cells, which both block arrays must match.
constexpr std::int16_t kHeight = 1;
constexpr std::int16_t kLength = 2;
constexpr std::int32_t kWidth = 2;
constexpr std::int32_t kCells = kWidth * kHeight * kLength;

// Version 2 flat layout, all stone; varint 0 is one byte a block.
std::string sponge_document(const WriteWidth& width) {
    // The first argument of tag() is the NBT type number: 10 is a compound, 1 to 4 are Byte,
    // Short, Int and Long, and 7 is a byte array.
    NbtBytes nbt;
    nbt.tag(10, "Schematic").tag(3, "Version").i32(2);
    // The callback must write one complete Width tag, because the next call carries on in the same
    // compound.
    width(nbt);
    nbt.tag(2, "Height").i16(kHeight).tag(2, "Length").i16(kLength);
    nbt.tag(10, "Palette").tag(3, "minecraft:stone").i32(0).end();
    // A byte array starts with its length as an Int, here 4, followed by that many bytes.
    nbt.tag(7, "BlockData").i32(kCells).raw(std::vector<std::uint8_t>(kCells, 0));
    nbt.end();
    return nbt.bytes();
}

// Stone (id 1, data 0) in every cell.
std::string mcedit_document(const WriteWidth& width) {
    NbtBytes nbt;
    nbt.tag(10, "Schematic");
    width(nbt);
    nbt.tag(2, "Height").i16(kHeight).tag(2, "Length").i16(kLength);
    nbt.tag(7, "Blocks").i32(kCells).raw(std::vector<std::uint8_t>(kCells, 1));
    nbt.tag(7, "Data").i32(kCells).raw(std::vector<std::uint8_t>(kCells, 0));
    nbt.end();
    return nbt.bytes();
}

// The two failures are separate checks: outside_int32 is a number that int32 cannot hold,
// invalid_size one that fits but is no usable width.
enum class Outcome { read, outside_int32, invalid_size };

struct WidthCase {
    const char* label;
    WriteWidth width;
    Outcome outcome;
};

// Each helper writes a file, reads it with a fresh structure and folds success or failure into one
// string, so a case needs a single comparison per reader.
class IntegerSizeTags : public ::testing::Test {
protected:
    // The x size read, or the reader's message.
    std::string sponge_result(const WriteWidth& width) {
        write_gzip_file(dir / "t.schem", sponge_document(width));
        SchemStructure sponge(*registry, kSchemV1Id);
        const Result<void> read = sponge.read(dir / "t.schem");
        return read.ok ? std::to_string(sponge.size().x) : read.error;
    }

    std::string mcedit_result(const WriteWidth& width) {
        write_gzip_file(dir / "t.schematic", mcedit_document(width));
        SchematicStructure mcedit(*registry);
        const Result<void> read = mcedit.read(dir / "t.schematic");
        return read.ok ? std::to_string(mcedit.size().x) : read.error;
    }

    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
};

// A successful read is expected as "2"; the error texts differ between the formats only in the
// reader's name.
std::string expected(Outcome outcome, const std::string& reader) {
    switch (outcome) {
        case Outcome::read: return std::to_string(kWidth);
        case Outcome::outside_int32: return reader + " 尺寸整数超出 int32 范围";
        default: return reader + " 尺寸无效";
    }
}

TEST_F(IntegerSizeTags, BothReadersReadEveryWidthAlike) {
    const std::int64_t two_to_the_32 = std::int64_t{1} << 32;
    // The Long cases sit right at the int32 limits: 2^31 is one above the largest value and -2^31
    // - 1 one below the smallest. A Long of -1 passes the range check and must then fail as a
    // size, just as the narrower negative tags do.
    const WidthCase cases[] = {
        {"byte", [](NbtBytes& n) { n.tag(1, "Width").u8(kWidth); }, Outcome::read},
        {"short", [](NbtBytes& n) { n.tag(2, "Width").i16(kWidth); }, Outcome::read},
        {"int", [](NbtBytes& n) { n.tag(3, "Width").i32(kWidth); }, Outcome::read},
        {"long", [](NbtBytes& n) { n.tag(4, "Width").i64(kWidth); }, Outcome::read},
        // Its low 32 bits alone would be a valid width of 2.
        {"long 2^32 + 2", [&](NbtBytes& n) { n.tag(4, "Width").i64(two_to_the_32 + kWidth); }, Outcome::outside_int32},
        {"long 2^31", [](NbtBytes& n) { n.tag(4, "Width").i64(std::int64_t{1} << 31); }, Outcome::outside_int32},
        {"long below int32", [](NbtBytes& n) { n.tag(4, "Width").i64(-(std::int64_t{1} << 31) - 1); },
         Outcome::outside_int32},
        {"long -1", [](NbtBytes& n) { n.tag(4, "Width").i64(-1); }, Outcome::invalid_size},
        // Sign-extended: 0xFF is -1, not 255.
        {"byte 0xFF", [](NbtBytes& n) { n.tag(1, "Width").u8(0xFF); }, Outcome::invalid_size},
        {"short -1", [](NbtBytes& n) { n.tag(2, "Width").i16(-1); }, Outcome::invalid_size},
        {"int -2", [](NbtBytes& n) { n.tag(3, "Width").i32(-2); }, Outcome::invalid_size},
    };
    // The same width goes through both readers, so a rule changed in only one of them fails here.
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sponge_result(c.width), expected(c.outcome, "Schem"));
        EXPECT_EQ(mcedit_result(c.width), expected(c.outcome, "Schematic"));
    }
}

}  // namespace
}  // namespace korvel
