// The GangBan reader over small documents of every layout: the box and blocks
// each gives, or its full message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gangban/gangban_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/structure_blocks.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using gangban_test::SmallRegistry;

// One document, the id of the layout it is read as, and the text the read must give. A success and
// a failure share the outcome field, so when a case that should read is refused, the mismatch
// shows the refusal's message.
struct DocumentCase {
    StructureId id;
    // Plain JSON for each id. A V7 case is written uncompressed too, since outcome_of compresses
    // it just before the read.
    std::string text;
    // "X Y Z: (x,y,z)name ..." of a structure that reads, else the read's message.
    std::string outcome;
};

// Fixture that turns a whole read into one line of text. A test hands its cases to
// expect_outcomes, which calls outcome_of for each; outcome_of reads the document and uses name_of
// to print blocks by name, so the expected texts don't depend on the runtime ids the registry
// hands out.
class GangBanReaderTest : public ::testing::Test {
protected:
    std::string name_of(std::uint32_t runtime_id) {
        // Built from the fixture's own registry, because the ids are members of blocks and not
        // constants. A test that expects a further block by name needs an entry here.
        const std::map<std::uint32_t, std::string> names = {
            {blocks.stone, "stone"},      {blocks.granite, "granite"},
            {blocks.red_wool, "red_wool"}, {blocks.chest, "chest"},
            {blocks.command_block, "command"}, {blocks.repeating_command_block, "repeating"},
            {blocks.chain_command_block, "chain"}, {blocks.unknown(), "unknown"}};
        const auto found = names.find(runtime_id);
        // An id with no entry prints as its number, so an unexpected block shows up in the
        // mismatch and can't pass for a known one.
        return found == names.end() ? std::to_string(runtime_id) : found->second;
    }

    // Reads one document and sums it up as size, then blocks. The structure is new on each call,
    // so no block or size of an earlier case can leak into this one.
    std::string outcome_of(StructureId id, const std::string& text) {
        GangBanStructure structure(blocks.registry, id);
        // V7 takes its JSON compressed with zlib; the other layouts get the text as it stands.
        const std::string bytes = id == kGangBanV7Id ? gangban_test::zlib_of(text) : text;
        const Result<void> read = structure.read_bytes(bytes);
        // A failed read ends here, before size or blocks are asked for, so a failure case checks
        // the message and nothing of what was read up to then.
        if (!read.ok) return read.error;
        const Size size = structure.size();
        std::string outcome = std::to_string(size.x) + " " + std::to_string(size.y) + " " + std::to_string(size.z) + ":";
        // Air is left out, so a box without blocks gives just its size and colon, as in "2 2 2:".
        // Blocks appear in the order non_air_blocks yields them, and expected texts must list them
        // in that order.
        for (const auto& [position, runtime_id] : testkit::non_air_blocks(structure, blocks.registry.air_runtime_id)) {
            outcome += " (" + std::to_string(position[0]) + "," + std::to_string(position[1]) + "," +
                       std::to_string(position[2]) + ")" + name_of(runtime_id);
        }
        return outcome;
    }

    // Runs the cases one after another with a non-fatal check, so one mismatch doesn't hide the
    // ones after it. The id and document are printed because the failing line is the same for
    // every case.
    void expect_outcomes(const std::vector<DocumentCase>& cases) {
        for (const DocumentCase& c : cases) {
            EXPECT_EQ(outcome_of(c.id, c.text), c.outcome) << "id " << int(c.id) << ": " << c.text;
        }
    }

    // One registry per test, as gtest builds a new fixture for each. Structures read with
    // blocks.registry and name_of compares with the ids of the same object, so the two agree.
    SmallRegistry blocks;
};

// V1 and V2 hold one object per block, then the range, then the palette as the last entry. V1
// requires a range, and with one it may have no blocks at all. V2 can do without: it then takes
// its box from the blocks, so a document without blocks fails.
TEST_F(GangBanReaderTest, BlockObjectLayouts) {
    // Two names, so palette indexes 0 and 1 are valid and 2 is the first out of range. With aux,
    // stone 1 gives granite and wool 14 gives red wool.
    const std::string palette = R"({"list": ["minecraft:stone", "minecraft:wool"]})";
    // Sizes count both end corners: a range from (0,0,0) to (-1,2,3) has its low corner at
    // (-1,0,0) and size 2 3 4, so the block at world (0,0,0) lands on (1,0,0). In V2 without a
    // range, blocks at x -5 and 5 give a width of 5 + 5 + 1 = 11. Blocks at both ends of int32
    // would give 4294967296, which no int32 dimension can hold.
    expect_outcomes({
        {kGangBanV1Id, R"([{"start": [0, 0, 0], "end": [1, 1, 1]}, )" + palette + "]", "2 2 2:"},
        {kGangBanV1Id, "[" + palette + "]", "parse GangBanV1 failed: root array is too short"},
        {kGangBanV2Id, "[" + palette + "]", "parse GangBanV2 failed: structure has no blocks"},
        {kGangBanV2Id, "[]", "parse GangBanV2 failed: root array is too short"},
        {kGangBanV1Id, R"([{"start": [0, 0, 0], "end": [0, 0, 0]}, {"lists": []}])",
         "parse GangBanV1 failed: palette object is missing list"},
        {kGangBanV1Id, R"([{"id": 0, "p": [0, 0, 0]}, {"start": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: range object is missing start/end"},
        {kGangBanV1Id, R"([{"start": [0, 0, 0], "end": [0, 0, 0]}, {"list": []}])",
         "parse GangBanV1 failed: palette.list is not a non-empty array"},
        // Opposite corners in any order; blocks at their world position minus the low corner.
        {kGangBanV1Id,
         R"([{"id": 1, "aux": "14", "p": [-1, 2, 3]}, {"id": 0, "p": [0, 0, 0], "aux": 1},
             {"start": [0, 0, 0], "end": [-1, 2, 3]}, )" + palette + "]",
         "2 3 4: (0,2,3)red_wool (1,0,0)granite"},
        {kGangBanV1Id, R"([{"id": 0, "p": [1, 0, 0]}, {"start": [0, 0, 0], "end": [-1, 2, 3]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 0 is outside declared range"},
        {kGangBanV1Id,
         R"([{"id": 0, "p": [0, 0, 0]}, {"id": 0, "p": [0, 0, 0]}, {"id": 0, "p": [0, 0, 0]}, {"id": 2, "p": [0, 0, 0]},
             {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 3: block index 3 palette index 2 is out of range"},
        {kGangBanV1Id, R"([{"id": 0, "aux": 65536, "p": [0, 0, 0]}, {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 0: aux exceeds uint16"},
        {kGangBanV1Id, R"([{"id": 0}, {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 0: entry is missing id/p"},
        {kGangBanV1Id, R"([{"id": 0, "p": {"x": 0, "y": 0, "z": 0}}, {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 0: p must contain three coordinates"},
        {kGangBanV1Id, R"([{"start": [2147483648, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: range.start.x exceeds int32"},
        {kGangBanV1Id, R"([{"id": 0, "p": [0, 0, 0], "cmds": "x"}, {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "parse GangBanV1 failed: block index 0: cmds is not an object"},
        {kGangBanV1Id, R"([{"id": 0, "p": [0, 0, 0], "cmds": null}, {"start": [0, 0, 0], "end": [0, 0, 0]}, )" + palette + "]",
         "1 1 1: (0,0,0)stone"},
        // V2: the second-to-last entry is the range when it has "start" and "end", even as a block.
        {kGangBanV2Id, R"([{"id": 0, "p": [5, 5, 5]}, {"id": 0, "p": [0, 0, 0], "start": [0, 0, 0], "end": [1, 1, 1]}, )" + palette + "]",
         "parse GangBanV2 failed: block index 0 is outside declared range"},
        {kGangBanV2Id, R"([{"id": 0, "p": [-5, 0, 0]}, {"id": 1, "aux": 14, "p": [5, 1, 0]}, )" + palette + "]",
         "11 2 1: (0,0,0)stone (10,1,0)red_wool"},
        {kGangBanV2Id, R"([{"id": 0, "p": [-2147483648, 0, 0]}, {"id": 0, "p": [2147483647, 0, 0]}, )" + palette + "]",
         "parse GangBanV2 failed: structure bounds exceed int32 dimensions"},
        {kGangBanV2Id, R"([{"id": 0, "p": [0, 0, 0]}, {"list": ["no_such:block"]}])", "1 1 1: (0,0,0)unknown"},
        // A later block at the same position replaces the earlier one.
        {kGangBanV2Id, R"([{"id": 0, "p": [0, 0, 0]}, {"id": 0, "aux": 1, "p": [0, 0, 0]}, )" + palette + "]",
         "1 1 1: (0,0,0)granite"},
        {kGangBanV2Id, "{}", "parse GangBanV2 failed: root is not an array"},
    });
}

// V3 and V4 hold a header, a palette and then chunks. A block entry is palette index, aux, x, y,
// z, where x and z are offsets from the chunk's grids while y is taken as it is. V3 gets origin
// and size from its header, V4 from its blocks.
TEST_F(GangBanReaderTest, ChunkedLayouts) {
    // Puts the low corner at (10,0,-20) with size 2 3 4. Neither x nor z is zero, so a case fails
    // if the origin is not subtracted.
    const std::string header = R"({"x": 10, "y": 0, "z": -20, "xcha": 2, "ycha": 3, "zcha": 4})";
    // A JSON string token, with its own quotes inside the raw string. Each name stands between two
    // copies of its index, and index 1 comes before 0 to show that order doesn't matter; a gap in
    // the indexes is refused.
    const std::string palette = R"("[1]minecraft:wool[1][0]minecraft:stone[0]")";
    // Wraps chunk text with the shared header and palette. The argument may hold several entries
    // parted by commas, which is how a case puts a stray 5 after a good chunk to fail at chunk
    // index 1.
    const auto v3 = [&](const std::string& chunks) { return "[" + header + ", " + palette + ", " + chunks + "]"; };
    // In the first case the chunk starts at (0,-16), so the entry at 11, 2, -1 is world
    // (11,2,-17); minus the header's corner that is (1,2,3). In the overflow case 2147483647 + 0
    // still fits and the next block's + 1 doesn't, hence block index 1. In the first V4 case the
    // blocks lie at (16,5,0) and (19,7,1), which gives the size 4 3 2.
    expect_outcomes({
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": -16}, "data": [[1, 14, 10, 0, -4], [0, 1, 11, 2, -1]]})"),
         "2 3 4: (0,0,0)red_wool (1,2,3)granite"},
        {kGangBanV3Id, R"([{"x": 0, "y": 0, "z": 0, "xcha": 0, "ycha": 1, "zcha": 1}, "[0]a[0]", {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]]}])",
         "parse GangBanV3 failed: V3 dimensions must be positive"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]], "data": {}})"),
         "parse GangBanV3 failed: chunk index 0 is invalid"},
        // Only the last "data" member is read.
        {kGangBanV3Id, v3(R"({"data": [[0, 0, 99, 99, 99]], "grids": {"x": 0, "z": 0}, "data": [[0, 0, 10, 0, -20]], "other": [[1]]})"),
         "2 3 4: (0,0,0)stone"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0}, "data": []})"),
         "parse GangBanV3 failed: [json.exception.out_of_range.403] key 'z' not found"},
        {kGangBanV3Id, v3(R"({"grids": [0, 0], "data": []})"), "parse GangBanV3 failed: chunk index 0 is invalid"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": [[0, 0, 10, 0, -20]]}, 5)"),
         "parse GangBanV3 failed: chunk index 1 is invalid"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": []})"), "parse GangBanV3 failed: structure has no blocks"},
        {kGangBanV3Id, "[" + header + ", " + palette + "]", "parse GangBanV3 failed: header/chunk array is incomplete"},
        {kGangBanV3Id, "[" + header + ", 7, " + R"({"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]]}])",
         "parse GangBanV3 failed: V3 palette is not a string"},
        {kGangBanV3Id, "[" + header + R"(, "[0]a[0][2]c[2]", {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]]}])",
         "parse GangBanV3 failed: V3 palette is missing index 1"},
        // The palette that would size two billion names fails before any list is made.
        {kGangBanV3Id, "[" + header + R"(, "[2000000000]a[2000000000]", {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0]]}])",
         "parse GangBanV3 failed: V3 palette is missing index 0"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": [[0, 0, 10, 0]]})"),
         "parse GangBanV3 failed: block index 0: entry has fewer than five fields"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 2147483647, "z": 0}, "data": [[0, 0, 0, 0, -20], [0, 0, 1, 0, 0]]})"),
         "parse GangBanV3 failed: block index 1: world coordinate exceeds int32"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": [[2, 0, 10, 0, -20]]})"),
         "parse GangBanV3 failed: block index 0: block index 0 palette index 2 is out of range"},
        {kGangBanV3Id, v3(R"({"grids": {"x": 0, "z": 0}, "data": [[0, "a", 10, 0, -20]]})"),
         "parse GangBanV3 failed: block index 0: aux is not an integer"},
        // V4: the box comes from the blocks; the header's members are not read.
        {kGangBanV4Id, R"([{}, ["minecraft:stone"], {"grids": {"x": 16, "z": 0}, "data": [[0, 1, 0, 5, 0], [0, 0, 3, 7, 1]]}])",
         "4 3 2: (0,0,0)granite (3,2,1)stone"},
        {kGangBanV4Id, R"([[], ["minecraft:stone"], {"grids": {"x": 16, "z": 0}, "data": [[0, 1, 0, 5, 0]]}])",
         "parse GangBanV4 failed: header/chunk array is incomplete"},
        {kGangBanV4Id, R"([{}, [], {"grids": {"x": 16, "z": 0}, "data": [[0, 1, 0, 5, 0]]}])",
         "parse GangBanV4 failed: V4 palette is not a non-empty array"},
        {kGangBanV4Id, R"({"a": 1})", "parse GangBanV4 failed: header/chunk array is incomplete"},
        {kGangBanV4Id, R"([{}, ["minecraft:stone"], {"grids": {"x": 16, "z": 0}, "data": [[0, 0, 0, 0, 0]]}] x)",
         "parse GangBanV4 failed: [json.exception.parse_error.101] parse error at line 1, column 84: syntax error while "
         "parsing value - invalid literal; last read: '0]]}] x'; expected end of input"},
    });
}

// V5 to V7 end with the palette and take their box from the blocks. V5 is one flat run of values,
// six per block, with the area object before the palette. V6 and V7 give each block an array whose
// first three numbers are steps from the position before.
TEST_F(GangBanReaderTest, StreamLayouts) {
    const std::string palette = R"(["minecraft:stone", "minecraft:wool", "minecraft:chest"])";
    // Mixes a number, a numeric string and a fraction, each of which is accepted. Two values, or a
    // text such as "x", are refused. The box doesn't follow these numbers: the first case is 2 1 1
    // from its two blocks.
    const std::string area = R"({"ep": [0, "1", 2.5]})";
    // In V5 the second to fourth of the six values are the position, then come palette index and
    // aux. A thirteenth value starts a third block that can't be completed, hence block index 2 at
    // stream index 12. In V6 an entry with text in place of its palette index and aux gives no
    // block but still takes a stream index: after five of them, entry 9 is block index 4. Steps
    // add up, so 2147483647 followed by 1 leaves int32.
    expect_outcomes({
        {kGangBanV5Id, "[0, 1, 2, 3, 0, 0, 0, 2, 2, 3, 1, 14, " + area + ", " + palette + "]",
         "2 1 1: (0,0,0)stone (1,0,0)red_wool"},
        {kGangBanV5Id, "[0, 1, 2, 3, 0, 0, 0, 2, 2, 3, 1, 14, 0, " + area + ", " + palette + "]",
         "parse GangBanV5 failed: block index 2 is truncated at stream index 12"},
        {kGangBanV5Id, R"([{}, 1, 2, 3, 0, 0, )" + area + ", " + palette + "]",
         "parse GangBanV5 failed: block index 0: V5 block field is not an integer"},
        {kGangBanV5Id, "[0, 0, 0, 0, 0, 0, {\"ep\": [0, 0]}, " + palette + "]", "parse GangBanV5 failed: V5 area ep is invalid"},
        {kGangBanV5Id, "[" + palette + "]", "parse GangBanV5 failed: V5 area ep is invalid"},
        {kGangBanV5Id, "[0, 0, 0, 0, 0, 0, {\"ep\": [0, 0, \"x\"]}, " + palette + "]",
         "parse GangBanV5 failed: area.ep is not an integer"},
        {kGangBanV5Id, "[" + area + ", " + palette + "]", "parse GangBanV5 failed: structure has no blocks"},
        {kGangBanV5Id, "[0, 0, 0, 0, 9, 0, " + area + ", " + palette + "]",
         "parse GangBanV5 failed: block index 0: block index 0 palette index 9 is out of range"},
        // An object after a block's fields is its command; the palette is not consulted.
        {kGangBanV5Id, "[0, 0, 0, 0, 9, 2, {}, " + area + ", " + palette + "]", "1 1 1: (0,0,0)chain"},
        {kGangBanV6Id, R"([[1, 0, 0, "x", "y"], [1, 2, 3, 0, 1], [0, 0, 0, "a", "b"], [1, 0, 0, 0, 0], )" + palette + "]",
         "2 1 1: (0,0,0)granite (1,0,0)stone"},
        {kGangBanV6Id, R"([[2147483647, 0, 0, 0, 0], [1, 0, 0, 0, 0], )" + palette + "]",
         "parse GangBanV6 failed: block index 1 stream index 1: delta cursor exceeds int32"},
        {kGangBanV6Id,
         R"([[0, 0, 0, "a", "b"], [0, 0, 0, "a", "b"], [0, 0, 0, "a", "b"], [0, 0, 0, "a", "b"], [0, 0, 0, "a", "b"],
             [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 2147483648, 0], )" + palette + "]",
         "parse GangBanV6 failed: block index 4 stream index 9: primary exceeds int32"},
        {kGangBanV6Id, "[5, " + palette + "]", "parse GangBanV6 failed: block index 0 stream index 0: stream entry is not an array"},
        {kGangBanV6Id, "[[0, 0, 0, 0], " + palette + "]",
         "parse GangBanV6 failed: block index 0 stream index 0: stream entry has fewer than five fields"},
        {kGangBanV6Id, "[]", "parse GangBanV6 failed: root array is empty"},
        {kGangBanV6Id, "[[0, 0, 0, 0, 0], [1]]", "parse GangBanV6 failed: palette entry 0 is not a string"},
        {kGangBanV6Id, "[" + palette + "]", "parse GangBanV6 failed: structure has no blocks"},
        {kGangBanV6Id, R"([[0, 0, 0, 0, 0, {}], [1, 0, 0, 0, 1, {}], [1, 0, 0, 99, 2, {"cmd": "say"}], )" + palette + "]",
         "3 1 1: (0,0,0)command (1,0,0)repeating (2,0,0)chain"},
        {kGangBanV7Id, R"([[0, 0, 0, 1, 14, [1]], [0, 1, 0, 2, 2, []], )" + palette + "]", "1 2 1: (0,0,0)red_wool (0,1,0)chest"},
        {kGangBanV7Id, "[[0, 0, 0, 0, 0]] [", "parse GangBanV7 failed: JSON parse error at byte 19: "
                                              "[json.exception.parse_error.101] parse error at line 1, column 19: "
                                              "syntax error while parsing value - unexpected '['; expected end of input"},
    });
}

// An id without a layout is refused with a message that lacks the "parse ... failed" prefix, since
// there is no version name to put in it. The name then falls back to plain "GangBan".
TEST_F(GangBanReaderTest, InvalidIdsFailWithoutPrefix) {
    for (const StructureId id : {StructureId{16}, StructureId{24}, StructureId{0}}) {
        GangBanStructure structure(blocks.registry, id);
        const Result<void> read = structure.read_bytes("[]");
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, "GangBan reader received an invalid version");
        EXPECT_EQ(structure.name(), "GangBan");
    }
    // The versioned name comes from the id alone and is there before any read. The message for
    // reading from a world carries it too.
    GangBanStructure named(blocks.registry, kGangBanV4Id);
    EXPECT_EQ(named.name(), "GangBanV4");
    EXPECT_EQ(testkit::read_from_world_error(named), "GangBanV4 has no Oxle FromMCWorld capability");
}

// Two entries share one position, each with its own block entity. The later block stands in each
// layout tested here, but which block entity stays differs, so the two can come from different
// entries.
TEST_F(GangBanReaderTest, BlockEntityPrecedencePerLayout) {
    // Gives the custom name and the block at the origin as one text, such as "first chest". A dash
    // stands for a missing block entity or one without CustomName, so a lost entity fails as a
    // mismatch and not as a bad access.
    const auto block_entity_name = [&](StructureId id, const std::string& text) {
        GangBanStructure structure(blocks.registry, id);
        const Result<void> read = structure.read_bytes(id == kGangBanV7Id ? gangban_test::zlib_of(text) : text);
        EXPECT_TRUE(read.ok) << read.error;
        const auto entity = testkit::block_entity_at(structure, 0, 0, 0);
        const auto block = testkit::block_at(structure, 0, 0, 0);
        const std::string name = entity && entity->has_key("CustomName") ? entity->at("CustomName").as<nbt::tag_string>().get() : "-";
        return name + " " + name_of(block);
    };
    // V3: the block is the second one, the block entity the first one's; V4: both the second one's.
    const std::string chunk = R"({"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0, "nbt", "{CustomName:\"first\"}"],
                                   [1, 0, 0, 0, 0, "nbt", "{CustomName:\"second\"}"]]})";
    // The backslashes in the chunk are JSON escapes, so the reader gets {CustomName:"first"} as
    // the text after "nbt".
    EXPECT_EQ(block_entity_name(kGangBanV3Id, R"([{"x": 0, "y": 0, "z": 0, "xcha": 1, "ycha": 1, "zcha": 1}, "[0]minecraft:stone[0][1]minecraft:chest[1]", )" + chunk + "]"),
              "first chest");
    EXPECT_EQ(block_entity_name(kGangBanV4Id, R"([{}, ["minecraft:stone", "minecraft:chest"], )" + chunk + "]"),
              "second chest");
    // V1 and V2: the last block entity wins; V5 to V7: the first.
    const std::string objects = R"([{"id": 0, "p": [0, 0, 0], "cmds": {"name": "first"}}, {"id": 1, "p": [0, 0, 0], "cmds": {"name": "second"}},
                                     {"list": ["minecraft:stone", "minecraft:chest"]}])";
    EXPECT_EQ(block_entity_name(kGangBanV2Id, objects), "second chest");
    // The second entry steps by 0, 0, 0 and so lands on the first. The first one's object makes it
    // a command block; the chest replaces that block, yet the name "first" remains.
    const std::string stream = R"([[0, 0, 0, 0, 0, {"name": "first"}], [0, 0, 0, 2, 0, [{"ns": "x"}]],
                                    ["minecraft:stone", "minecraft:wool", "minecraft:chest"]])";
    EXPECT_EQ(block_entity_name(kGangBanV6Id, stream), "first chest");
    EXPECT_EQ(block_entity_name(kGangBanV7Id, stream), "first chest");
}

// V3 takes its size from the header, and a block beyond it is neither dropped nor refused. V1 and
// V2 differ here: with a declared range they fail on such a block.
TEST_F(GangBanReaderTest, V3KeepsBlocksOutsideItsBox) {
    GangBanStructure structure(blocks.registry, kGangBanV3Id);
    const Result<void> read = structure.read_bytes(
        R"([{"x": 0, "y": 0, "z": 0, "xcha": 1, "ycha": 1, "zcha": 1}, "[0]minecraft:stone[0]",
            {"grids": {"x": 0, "z": 0}, "data": [[0, 0, 0, 0, 0], [0, 1, 5, 0, 0]]}])");
    // Fatal, unlike the checks below, because size and blocks mean nothing after a failed read.
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(structure.size(), (Size{1, 1, 1}));
    // Counts the granite at x 5 as well, though the box is one block wide, so this count can
    // exceed the volume of the box.
    EXPECT_EQ(structure.count_non_air_blocks().value, 2U);
    EXPECT_EQ(testkit::block_at(structure, 0, 0, 0), blocks.stone);
}

}  // namespace
}  // namespace korvel
