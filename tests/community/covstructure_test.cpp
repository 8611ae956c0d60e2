// The CovStructure reader over a table of small documents: size forms, the
// three palette forms, the block list's walk, limits and every message.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "community/community_support.hpp"
#include "formats/community/covstructure_reader.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using community_test::Position;
using namespace community_test;

// One document and what reading it gives. In the table an empty string right after the document
// means success, and the braces behind it are the size, followed by the non-air count and the
// blocks; whatever a row leaves out stays zero or empty. A row that begins its outcome with
// kFailed expects exactly that message.
struct CovCase {
    const char* what;
    std::string json;
    ReadOutcome outcome;
};

// A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The size is valid, so depth alone can make this document fail. The root object is open around
// the arrays, which means 1023 arrays have 1024 containers open at the innermost point.
std::string nested_in_root(int arrays) {
    return R"({"size":[1,1,1],"x":)" + repeat("[", arrays) + repeat("]", arrays) + "}";
}

// The outermost of the arrays is the block list itself: two arrays around "0" give [[0]], with the
// reference at depth 2. The palette has stone at index 0, so a "0" that is accepted places stone.
// Depth is judged where a reference stands, which is why 129 empty arrays pass and 129 arrays
// around a "0" do not.
std::string list_nested(int arrays, const std::string& inner) {
    return R"({"size":[1,1,1],"palette":[{"name":"minecraft:stone"}],"structure":{"block_indices":)" +
           repeat("[", arrays) + inner + repeat("]", arrays) + "}}";
}

const std::string kFailed = "parse CovStructure failed: ";

// The palette rows turn on which index an entry gets. In "entry array" the first entry takes index
// 0 from its place, and the dirt entry takes 7 from its val instead of its place 2. The list 0, 7,
// 2, 1 therefore gives stone and dirt, then two references that find nothing, for a count of 2.
// Keyed entries are numbered by the text order of their names, so "10" comes before "2". In "keyed
// entry with val" both members claim index 1 and the later one, glass, holds it.
std::vector<CovCase> cases() {
    // Numbers are cut, not rounded: 4.9 becomes 4 as a size and 1.9 becomes 1 as a reference. Data
    // 65537 is 65536 + 1, so its low 16 bits leave 1, granite. In the 2 by 2 by 2 walk a cell's
    // place in the list is x + 2z + 4y, which puts the fifth reference at (0, 1, 0). A reference
    // that finds no entry still uses up its cell, as the three unusable ones before the dirt at x
    // 3 show.
    return {
        {"root array", "[1]", kFailed + "root is not an object"},
        {"root number", "5", kFailed + "root is not an object"},
        {"no size", R"({"a":1})", kFailed + "size is missing"},
        {"mixed size values", R"({"size":[16,"8",4.9]})", "", {16, 8, 4}},
        {"two values", R"({"size":[1,2]})", kFailed + "size is invalid"},
        {"zero", R"({"size":[1,0,1]})", kFailed + "size is invalid"},
        {"unusable values skipped", R"({"size":["x",null,[1],4294967296," 2 ",3,4,-1]})", "", {2, 3, 4}},
        {"size not an array", R"({"size":{"x":1},"dimensions":[1,1,1]})", kFailed + "size is invalid"},
        {"unusable size beats dimensions", R"({"size":[1],"dimensions":[1,1,1]})", kFailed + "size is invalid"},
        {"dimensions", R"({"dimensions":[2,1,1]})", "", {2, 1, 1}},
        {"later size wins", R"({"size":[1,1],"size":[3,1,1]})", "", {3, 1, 1}},
        {"volume", R"({"size":[2147483647,2147483647,2147483647]})",
         kFailed + "size volume exceeds addressable range"},
        {"entry array",
         R"({"size":[4,1,1],"structure":{"palette":[{"name":"minecraft:stone"},"text",{"block":"minecraft:dirt","val":7},{}],"block_indices":[0,7,2,1]}})",
         "", {4, 1, 1}, 2, {{{0, 0, 0}, kStone}, {{1, 0, 0}, kDirt}}},
        {"named sub-palettes in name order",
         R"({"size":[1,1,1],"structure":{"palette":{"b":{"block_palette":[{"name":"minecraft:glass"}]},"a":{"block_palette":[{"name":"minecraft:sand"}]}},"block_indices":[0]}})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kSand}}},
        {"sub-palette without array is unusable",
         R"({"size":[1,1,1],"structure":{"palette":{"a":{"block_palette":5},"b":{"block_palette":[{"name":"minecraft:glass"}]}},"block_indices":[0]}})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kGlass}}},
        {"keyed entries in name order",
         R"({"size":[2,1,1],"structure":{"palette":{"10":{"name":"minecraft:glass"},"2":{"name":"minecraft:sand"}},"block_indices":[0,1]}})",
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kGlass}, {{1, 0, 0}, kSand}}},
        {"keyed member with only val is no entry",
         R"({"size":[1,1,1],"structure":{"palette":{"a":{"val":0},"b":{"name":"minecraft:dirt"}},"block_indices":[0]}})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"keyed member replaced by a scalar",
         R"({"size":[1,1,1],"structure":{"palette":{"k":{"name":"minecraft:stone"},"k":3},"block_indices":[0]}})", "",
         {1, 1, 1}, 0},
        {"keyed entry with val",
         R"({"size":[2,1,1],"structure":{"palette":{"a":{"name":"minecraft:dirt","val":1},"b":{"states":{},"name":"minecraft:glass"}},"block_indices":[1,1]}})",
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kGlass}, {{1, 0, 0}, kGlass}}},
        {"nested lists flatten",
         R"({"size":[3,1,1],"palette":[{"name":"minecraft:stone"},{"name":"minecraft:dirt"},{"name":"minecraft:glass"}],"structure":{"blocks":[[0,1],[[2]]]}})",
         "", {3, 1, 1}, 3, {{{0, 0, 0}, kStone}, {{1, 0, 0}, kDirt}, {{2, 0, 0}, kGlass}}},
        {"references that are no integers",
         R"({"size":[5,1,1],"palette":[{"name":"minecraft:stone"},{"name":"minecraft:dirt"}],"structure":{"block_indices":[null,true,"x",1.9," 0 "]}})",
         "", {5, 1, 1}, 2, {{{3, 0, 0}, kDirt}, {{4, 0, 0}, kStone}}},
        {"inline block with data",
         R"({"size":[2,1,1],"structure":{"block_indices":[{"name":"minecraft:stone","data":1,"states":[1,2]},{"name":"minecraft:air"}]}})",
         "", {2, 1, 1}, 1, {{{0, 0, 0}, kGranite}}},
        {"data keeps its low 16 bits",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:stone","data":65537}],"structure":{"block_indices":[0]}})", "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kGranite}}},
        {"data before meta, damage and value",
         R"({"size":[2,1,1],"palette":[{"name":"minecraft:stone","value":1,"meta":3},{"name":"minecraft:stone","value":1}],"structure":{"block_indices":[0,1]}})",
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kDiorite}, {{1, 0, 0}, kGranite}}},
        {"name choices",
         R"({"size":[3,1,1],"palette":[{"name":"","block":"minecraft:dirt"},{"name":5,"id":"minecraft:glass"},{"id":"minecraft:nothing_like_it"}],"structure":{"block_indices":[0,1,2]}})",
         "", {3, 1, 1}, 3, {{{0, 0, 0}, kDirt}, {{1, 0, 0}, kGlass}, {{2, 0, 0}, kUnknown}}},
        {"x, then z, then y",
         R"({"size":[2,2,2],"palette":[{"name":"minecraft:stone"},{"name":"minecraft:dirt"},{"name":"minecraft:glass"},{"name":"minecraft:sand"}],"structure":{"block_indices":[0,1,2,3,0]}})",
         "", {2, 2, 2}, 5,
         {{{0, 0, 0}, kStone}, {{1, 0, 0}, kDirt}, {{0, 0, 1}, kGlass}, {{1, 0, 1}, kSand}, {{0, 1, 0}, kStone}}},
        {"longer than the volume",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:stone"}],"structure":{"block_indices":[0,0,0]}})", "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"index -1 counts but never places",
         R"({"size":[3,1,1],"palette":[{"name":"minecraft:stone","val":-1},{"name":"minecraft:dirt"}],"structure":{"block_indices":["-1",18446744073709551615,1]}})",
         "", {3, 1, 1}, 2, {{{2, 0, 0}, kDirt}}},
        {"air entries",
         R"({"size":[2,1,1],"palette":[{"name":" Minecraft:AIR "},{"name":"air"}],"structure":{"block_indices":[0,1]}})",
         "", {2, 1, 1}, 1},
        {"no block list outside structure",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:stone"}],"block_indices":[0]})", "", {1, 1, 1}, 0},
        {"structure palette wins",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:dirt"}],"structure":{"palette":[{"name":"minecraft:stone"}],"block_indices":[0]}})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"root palette when structure has none",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:dirt"}],"structure":{"block_indices":[0]}})", "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"later structure discards the earlier",
         R"({"size":[1,1,1],"palette":[{"name":"minecraft:dirt"}],"structure":{"block_indices":[0]},"structure":{}})",
         "", {1, 1, 1}, 0},
        {"block list as a scalar", R"({"size":[1,1,1],"palette":[{"name":"minecraft:dirt"}],"structure":{"blocks":0}})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"1023 open containers", nested_in_root(1023), "", {1, 1, 1}},
        {"1024 open containers", nested_in_root(1024), kFailed + "JSON nesting exceeds limit"},
        {"list depth 128 without numbers", list_nested(129, ""), "", {1, 1, 1}},
        {"reference at depth 129", list_nested(129, "0"), kFailed + "block_indices nesting exceeds limit"},
        {"reference at depth 128", list_nested(128, "0"), "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
    };
}

// The registry lives in the fixture, so it outlasts the readers that the test bodies build on it.
class CovStructureTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;

    // The reader belongs to the caller, who can look at its state after a failure or read a second
    // document into it. The text goes through a real file, so opening it is tested along with
    // parsing.
    Result<void> read_text(CovStructureReader& reader, const std::string& json) {
        const auto file = dir / "case.covstructure";
        testkit::write_file_text(file, json);
        return reader.read(file);
    }
};

// Each document is read twice, from a file and from a stream, by a fresh reader each time, so that
// nothing left from one read can make the other pass.
TEST_F(CovStructureTest, Documents) {
    for (const CovCase& c : cases()) {
        SCOPED_TRACE(c.what);
        CovStructureReader reader(*registry);
        const Result<void> read = read_text(reader, c.json);
        expect_outcome(reader, read, c.outcome, kAir);
        // For an expected failure expect_outcome compares only the message, so the size of a
        // failed reader has to be checked here.
        if (!read.ok) {
            EXPECT_EQ(reader.size(), Size{});
        }
        // From memory, the stream standing after bytes that are not the document's.
        std::istringstream input("skipped" + c.json, std::ios::binary);
        // "skipped" is seven bytes long, so the stream now stands on the first byte of the
        // document. A reader that went back to the start of the stream would meet text that is no
        // JSON.
        input.ignore(7);
        CovStructureReader streamed(*registry);
        expect_outcome(streamed, streamed.read_stream(input), c.outcome, kAir);
    }
}

// The three texts are a second value after the root, a root object that is never closed, and a
// comma with no member after it.
TEST_F(CovStructureTest, SyntaxErrorsCarryTheParserPosition) {
    CovStructureReader reader(*registry);
    for (const char* json : {R"({"size":[1,1,1]} {})", R"({"size":[1,1,1])", "{\"size\":[1,1,1],}"}) {
        const Result<void> read = read_text(reader, json);
        EXPECT_FALSE(read.ok);
        // Finding the prefix at position 0 means the message starts with it; the byte number and
        // the parser's own words after it are left open.
        EXPECT_EQ(read.error.rfind(kFailed + "JSON error at byte ", 0), 0u) << read.error;
    }
}

TEST_F(CovStructureTest, MissingFile) {
    CovStructureReader reader(*registry);
    const auto missing = dir / "absent.covstructure";
    // The message ends in the full path, so the file name alone would not match.
    EXPECT_EQ(reader.read(missing).error, kFailed + "cannot open CovStructure file: " + missing.string());
}

// One reader takes both documents, the good one first, so there is a block in it that the failed
// read has to clear away.
TEST_F(CovStructureTest, FailedReadLeavesNothing) {
    CovStructureReader reader(*registry);
    ASSERT_TRUE(read_text(reader, R"({"size":[1,1,1],"palette":[{"name":"minecraft:stone"}],"structure":{"blocks":[0]}})").ok);
    EXPECT_EQ(reader.count_non_air_blocks().value, 1u);
    // The text breaks off inside the block list, after a valid size has been read, so a size kept
    // from the unfinished document would show up below.
    EXPECT_FALSE(read_text(reader, R"({"size":[1,1,1],"structure":{"blocks":[)").ok);
    EXPECT_EQ(reader.size(), Size{});
    EXPECT_EQ(reader.count_non_air_blocks().value, 0u);
    EXPECT_TRUE(structure_blocks(reader, kAir).empty());
}

// The size grows by the distance of the offset on each axis, whatever its sign: 2 + 3, 1 + 5 and 1
// + 0 give (5, 6, 1).
TEST_F(CovStructureTest, OffsetMovesTheStoreAndGrowsTheSize) {
    CovStructureReader reader(*registry);
    ASSERT_TRUE(read_text(reader, R"({"size":[2,1,1],"palette":[{"name":"minecraft:stone"}],"structure":{"blocks":[0]}})").ok);
    reader.set_offset(BlockPos{-3, 5, 0});
    EXPECT_EQ(reader.size(), (Size{5, 6, 1}));
    // With the offset the block stands at x -3, which is in chunk -1, since that chunk covers -16
    // to -1.
    const std::vector<ChunkPos> chunk{{-1, 0}};
    const auto chunks = reader.get_chunks(chunk);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    // Structure height 0 is the floor of sub-chunk -4, so height 5 is still inside it.
    const SubChunkBlocks& sub = chunks.value.at(ChunkPos{-1, 0}).subchunks.at(-4);
    // The local x is -3 + 16 = 13, and y and z are the offset's own 5 and 0.
    EXPECT_EQ(sub.layers[0][frame_layer_index(13, 5, 0)], kStone);
    EXPECT_EQ(sub.layers[1][0], kAir);
}

// The name and the id are written out here as literals, so a change to either one makes this test
// fail.
TEST_F(CovStructureTest, ReadFromWorldIsRefused) {
    CovStructureReader reader(*registry);
    EXPECT_EQ(testkit::read_from_world_error(reader), "CovStructure has no Oxle FromMCWorld capability");
    EXPECT_EQ(reader.name(), "CovStructure");
    EXPECT_EQ(reader.id(), 36);
}

}  // namespace
}  // namespace korvel
