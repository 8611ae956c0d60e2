// Hostile and broken Litematic files: each fails with its message, in
// bounded memory, and leaves the structure empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "litematic/litematic_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace litematic_test;
using testkit::gzip_bytes;

// The largest length an NBT array or list can claim, since lengths are signed 32-bit.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Says that parsing the Litematic failed. Errors met while reading the content start with it; a
// file that cannot be opened has a message of its own.
const std::string kPrefix = "解析 Litematic 失败: ";

class LitematicHostile : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();

    // Reads the bytes into a new structure and returns "ok" or the error. On failure it also
    // checks that the structure has no size and no blocks, so each caller tests that as well.
    std::string read_error(const std::string& file_bytes) {
        LitematicStructure structure(*registry);
        const Result<void> read = read_document(structure, file_bytes);
        if (read.ok) return "ok";
        EXPECT_EQ(structure.size(), (Size{0, 0, 0}));
        EXPECT_EQ(structure.count_non_air_blocks().value, 0u);
        return read.error;
    }
};

// A root child nested `depth` compounds deep, in front of a valid region.
std::string nested_document(int depth) {
    LitematicDoc doc;
    // Opens all the compounds before closing any, which makes the depth exact. The region comes
    // after them, so an "ok" also shows that the reader found its way back out.
    doc.root_extra = [depth](NbtBytes& n) {
        for (int i = 0; i < depth; ++i) n.tag(10, "d");
        for (int i = 0; i < depth; ++i) n.end();
    };
    return gzip_bytes(litematic_document(doc));
}

// Both sides of the limit are checked: 1024 compounds below the root still read, one more does
// not.
TEST_F(LitematicHostile, NestingBeyond1024Fails) {
    EXPECT_EQ(read_error(nested_document(1024)), "ok");
    EXPECT_EQ(read_error(nested_document(1025)), kPrefix + "Too deeply nested");
}

TEST_F(LitematicHostile, RawNbtAndTruncatedGzip) {
    const std::string raw = litematic_document(LitematicDoc{});
    const std::string raw_error = read_error(raw);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // error begins with the prefix. The rest of the text is left open, but the next check wants it
    // not to be empty.
    EXPECT_EQ(raw_error.rfind(kPrefix, 0), 0u) << raw_error;
    EXPECT_GT(raw_error.size(), kPrefix.size());
    const std::string packed = gzip_bytes(raw);
    // Cuts inside the header and inside the deflate data; the reader stops at the root's end, not the trailer.
    for (std::size_t cut : {std::size_t{5}, std::size_t{15}, packed.size() / 2, packed.size() * 3 / 4}) {
        const std::string error = read_error(packed.substr(0, cut));
        EXPECT_EQ(error.rfind(kPrefix, 0), 0u) << cut << ": " << error;
    }
}

TEST_F(LitematicHostile, RootMustBeACompound) {
    NbtBytes nbt;
    // A string (type 8) where the root compound belongs.
    nbt.tag(8, "Litematic").text("text");
    EXPECT_EQ(read_error(gzip_bytes(nbt.bytes())), kPrefix + "Tag is not a compound");
}

TEST_F(LitematicHostile, FalseCountsFailWithoutAllocatingForThem) {
    LitematicDoc doc;
    // 16 GiB of words is past the budget before a word is read; 256 MiB is
    // within it and reserved, but only the words that arrive are touched.
    doc.regions[0].words_tag = Part([](NbtBytes& n) { n.tag(12, "BlockStates").i32(kInt32Max).i64(1).i64(2); });
    const std::string words_file = gzip_bytes(litematic_document(doc));
    // The claimed count costs no bytes, so a tiny file can ask for 2^31 - 1 longs.
    EXPECT_LT(words_file.size(), 200u);
    EXPECT_EQ(read_error(words_file), kPrefix + "Litematic BlockStates 超过 soft_memory_budget");
    // 2^25 longs of 8 bytes are 256 MiB. The budget lets them through, and the read then fails
    // when the data ends after two words.
    doc.regions[0].words_tag = Part([](NbtBytes& n) { n.tag(12, "BlockStates").i32(1 << 25).i64(1).i64(2); });
    EXPECT_EQ(read_error(gzip_bytes(litematic_document(doc))), kPrefix + "Error reading contents of tag_long_array");
    LitematicStructure small(*registry);
    // The same file against a budget of 1 MiB: now the claim of 256 MiB is refused up front. The
    // budget has to be set before the read.
    small.set_soft_memory_budget(std::uint64_t{1} << 20);
    EXPECT_EQ(read_document(small, gzip_bytes(litematic_document(doc))).error,
              kPrefix + "Litematic BlockStates 超过 soft_memory_budget");

    // The tag is written straight into an open region; the message is given without kPrefix.
    struct Case {
        const char* label;
        Part tag;
        std::string message;
    };
    // Two kinds of damage: lengths that are negative or far beyond the data, and values cut short,
    // such as a long with 4 of its 8 bytes.
    const Case cases[] = {
        {"palette of 2^31-1 bytes", [](NbtBytes& n) { n.tag(9, "BlockStatePalette").u8(1).i32(kInt32Max).u8(1); },
         "Error reading tag_byte"},
        {"negative palette", [](NbtBytes& n) { n.tag(9, "BlockStatePalette").u8(10).i32(-1); },
         "Error reading Litematic palette length"},
        {"negative tile entities", [](NbtBytes& n) { n.tag(9, "TileEntities").u8(10).i32(-5); },
         "Error reading Litematic TileEntities length"},
        {"huge skipped array", [](NbtBytes& n) { n.tag(7, "Skipped").i32(kInt32Max).i64(0); }, "Error skipping NBT payload"},
        {"negative skipped list", [](NbtBytes& n) { n.tag(9, "Skipped").u8(3).i32(-2); }, "Error reading length of tag_list"},
        {"negative words", [](NbtBytes& n) { n.tag(12, "BlockStates").i32(-2); }, "Error reading length of tag_long_array"},
        {"truncated position", [](NbtBytes& n) { n.tag(10, "Position").tag(4, "x").i32(0); }, "Error reading integer long"},
        {"truncated property",
         [](NbtBytes& n) {
             // The property claims an int but only two of its four bytes follow.
             n.tag(9, "BlockStatePalette").u8(10).i32(1).tag(8, "Name").text("a").tag(10, "Properties").tag(3, "k").i16(0);
         },
         "Error reading property int"},
    };
    for (const Case& c : cases) {
        // The file ends inside the region, after the case's tag.
        NbtBytes broken;
        // These three compounds are never closed, so a reader that gets past the bad tag would
        // still run into the end of the data.
        broken.tag(10, "Litematic").tag(10, "Regions").tag(10, "r");
        c.tag(broken);
        EXPECT_EQ(read_error(gzip_bytes(broken.bytes())), kPrefix + c.message) << c.label;
    }
}

TEST_F(LitematicHostile, MissingFileNamesThePath) {
    testkit::TempDir dir;
    LitematicStructure structure(*registry);
    // The message carries the full path and no kPrefix, because the failure comes before any
    // parsing.
    EXPECT_EQ(structure.read(dir / "none.litematic").error, "无法打开 Litematic 文件: " + (dir / "none.litematic").string());
}

}  // namespace
}  // namespace korvel
