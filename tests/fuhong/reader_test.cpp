/*
 * Feeds small FuHong documents of all five versions to FuHongStructure and checks the box, the
 * blocks, the block entities and the exact error texts. The fixture's read method writes the
 * document to a new file, enciphered by Python for version 5, and reads it from disk and once more
 * from memory, requiring the same outcome both times. The structure read from disk stays in a
 * member, so the checks after a read look at the latest document only. Block ids come from the
 * small test registry, which knows just a handful of names.
 */
#include <gtest/gtest.h>

#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/common/json_value_helpers.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using fuhong_test::block_at;

// A test calls read first and then looks at structure, which is null until then and replaced by
// each further read.
class FuHongReaderTest : public ::testing::Test {
protected:
    // Writes the document in the layout of the id (V5 through the Python cipher) and reads it.
    Result<void> read(StructureId id, const std::string& document, std::uint64_t budget = 0) {
        // The running number gives every read its own file, so a test that reads several documents
        // never meets an earlier one. The ending follows the layout: .fhbuild for version 5 and
        // .json for the rest.
        const auto file = dir / ("doc" + std::to_string(count++) + (id == kFuHongV5Id ? ".fhbuild" : ".json"));
        if (id == kFuHongV5Id) {
            fuhong_test::write_v5_text(document, file);
        } else {
            testkit::write_file_text(file, document);
        }
        // A new object per read keeps blocks of the previous document out of the next check. A
        // budget of 0 means that the structure's default stays in force.
        structure = std::make_unique<FuHongStructure>(blocks.registry, id);
        if (budget != 0) structure->set_soft_memory_budget(budget);
        const Result<void> result = structure->read(file);
        // The same bytes read from memory give the same outcome.
        FuHongStructure from_memory(blocks.registry, id);
        if (budget != 0) from_memory.set_soft_memory_budget(budget);
        const auto bytes = testkit::read_file_bytes(file);
        const Result<void> memory_result =
            from_memory.read_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Compared for failures too: the error text must be the same word for word, whether the
        // bytes came from a file or from memory, and so must the size and the block count.
        EXPECT_EQ(memory_result.ok, result.ok) << document;
        EXPECT_EQ(memory_result.error, result.error) << document;
        EXPECT_EQ(from_memory.size(), structure->size()) << document;
        EXPECT_EQ(from_memory.count_non_air_blocks().value, structure->count_non_air_blocks().value) << document;
        return result;
    }

    std::unique_ptr<nbt::tag_compound> block_entity_at(std::int32_t x, std::int32_t y, std::int32_t z) {
        return fuhong_test::block_entity_at(*structure, x, y, z);
    }

    // Declared before structure, so it is destroyed after it; the structure is built on this
    // registry.
    fuhong_test::SmallRegistry blocks;
    std::unique_ptr<FuHongStructure> structure;
    testkit::TempDir dir;
    int count = 0;
};

// One bad document and the error it must give. The common prefix with the version's name is added
// in the loop, so the table holds only the part that differs.
struct FailureCase {
    StructureId id;
    std::string document;
    std::string message;  // behind "parse <name> failed: "
};

// The table also fixes where an error is placed. In the version 3 case with two chunks, 2147483640
// + 10 = 2147483650 passes int32 in the second tuple of the second chunk, hence "chunk index 1:
// entry index 1". The version 1 case with x from -2147483648 to 2147483647 would need a box 2^32
// blocks wide, which an int32 size cannot hold.
TEST_F(FuHongReaderTest, DocumentFailures) {
    // Six hundred nested arrays, balanced so that the text is valid JSON and only the depth can be
    // refused. The table uses them both as an element of the root and inside a block's name.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<FailureCase> cases = {
        {kFuHongV1Id, "{}", "root is not a non-empty array"},
        {kFuHongV1Id, "[]", "root is not a non-empty array"},
        {kFuHongV1Id, "[5]", "block index 0: block is not an object"},
        {kFuHongV1Id, R"([{"name":"a","x":0,"y":0,"z":0},{"name":" \"","x":0,"y":0,"z":0}])",
         "block index 1: block name is empty"},
        {kFuHongV1Id, R"([{"name":"a","x":0,"y":0}])", "block index 0: block coordinates are missing"},
        {kFuHongV1Id, R"([{"name":"a","x":[],"y":0,"z":0}])", "block index 0: x coordinate array is empty"},
        {kFuHongV1Id, R"([{"name":"a","aux":"1.5","x":0,"y":0,"z":0}])", "block index 0: aux is not an integer"},
        {kFuHongV1Id, R"([{"name":"a","x":-2147483648,"y":0,"z":0},{"name":"a","x":2147483647,"y":0,"z":0}])",
         "FuHongV1 bounds are invalid"},
        {kFuHongV1Id, "[" + deep + "]", "JSON nesting exceeds limit"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[]})", "FuHongBuild_FinalFormat is not a non-empty array"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":{"block":[]}})", "FuHongBuild_FinalFormat is not a non-empty array"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[5]})", "chunk index 0: block list is missing"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[]},{"blocks":[]}]})", "chunk index 1: block list is missing"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[]},{"block":[]}]})", "structure has no valid blocks"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[5,{"x":1},{"n":"a","x":[0],"y":[0]}]}]})",
         "entry index 2: [json.exception.out_of_range.403] key 'z' not found"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[{"n":"a","x":[0],"y":0,"z":[0]}]}]})",
         "entry index 0: y is not an array"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[{"n":"a","x":[0],"y":[0,1],"z":[0]}]}]})",
         "entry index 0: coordinate array lengths differ"},
        {kFuHongV2Id, R"({"FuHongBuild_FinalFormat":[{"block":[{"n":)" + deep + R"(,"x":[0],"y":[0],"z":[0]}]}]})",
         "JSON nesting exceeds limit"},
        {kFuHongV3Id, R"({"BlocksList":["a"],"FuHongBuild":[{"startX":0,"block":[[0,0,[0],[0],[0]]]}]})",
         "chunk index 0: startZ is missing"},
        {kFuHongV3Id, R"({"BlocksList":["a"],"FuHongBuild":[{"startX":[1],"startZ":0,"block":[]}]})",
         "startX is not an integer"},
        {kFuHongV3Id,
         R"({"BlocksList":["a"],"FuHongBuild":[{"startX":0,"startZ":0,"block":[]},)"
         R"({"startX":2147483640,"startZ":0,"block":[[0,0,[0],[0],[0]],[0,0,[10],[0],[0]]]}]})",
         "chunk index 1: entry index 1: x exceeds int32"},
        {kFuHongV4Id, R"({"BlocksList":[],"FuHongBuild":[]})", "BlocksList is not a non-empty array"},
        {kFuHongV4Id, R"({"BlocksList":["a",5],"FuHongBuild":[]})", "BlocksList entry 1 is not a string"},
        {kFuHongV4Id, R"({"BlocksList":["a"]})", "FuHongBuild is not an array"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,[0],[0]]]}]})",
         "entry index 0: tuple is invalid"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,0,[0],[0]]]}]})",
         "entry index 0: xs is not an array"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,[0],[0],[0,1]]]}]})",
         "entry index 0: coordinate array lengths differ"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,"x",[0],[0],[0]]]}]})",
         "entry index 0: aux is not an integer"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,[0],[2147483648],[0]]]}]})",
         "entry index 0: ys exceeds int32"},
        {kFuHongV4Id, R"({"BlocksList":["a","b","c","d","e"],"FuHongBuild":[{"block":[[5,0,[0],[0],[0]]]}]})",
         "entry index 0: palette index 5 is out of range"},
        {kFuHongV4Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[["note",0,[0],[0],[0]]]}]})",
         "structure has no valid blocks"},
        {kFuHongV5Id, R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,[0],[0]]]}]})",
         "entry index 0: tuple is invalid"},
    };
    // All cases run even when one fails; each message carries the document, so that the failing
    // one can be found.
    for (const auto& c : cases) {
        const Result<void> result = read(c.id, c.document);
        EXPECT_FALSE(result.ok) << c.document;
        EXPECT_EQ(result.error, "parse " + std::string(fuhong_format_name(c.id)) + " failed: " + c.message)
            << c.document;
        // A failed read must show no blocks, also when elements before the bad one had already
        // been parsed.
        EXPECT_EQ(structure->count_non_air_blocks().value, 0u);
    }
}

// x runs from -5 to 10, so the box is 16 wide, and the block at -5 moves to 0. The array [2,9]
// counts as y 2, which makes both blocks share one layer. The quotes inside the second name are
// stripped, and aux 1 turns its stone into granite.
TEST_F(FuHongReaderTest, VersionOneBlocks) {
    ASSERT_TRUE(read(kFuHongV1Id, R"([{"name":"minecraft:stone","x":-5,"y":[2,9],"z":0},
        {"name":"\"minecraft:stone\"","aux":1,"x":10,"y":2,"z":"3"}])")
                    .ok);
    EXPECT_EQ(structure->size(), (Size{16, 1, 4}));
    EXPECT_EQ(block_at(*structure, 0, 0, 0), blocks.stone);
    EXPECT_EQ(block_at(*structure, 15, 0, 3), blocks.granite);
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
}

// Entries that are no object or have no name are passed over without an error, and so is the other
// top-level key, although it has a block list of its own. In the slab's state list the number and
// the word without "=" do not disturb the valid property. Each position of an entry takes the
// command with its own index.
TEST_F(FuHongReaderTest, VersionTwoEntries) {
    ASSERT_TRUE(read(kFuHongV2Id, R"({"other":{"block":[1]},"FuHongBuild_FinalFormat":[{"block":[
        5, {"x":[9]},
        {"n":"minecraft:stone","x":[0,1,2],"y":[0,0,0],"z":[0,0,0],"a":[0,1]},
        {"n":"minecraft:stone_slab","state":["top_slot_bit=true",3,"bad"],"x":[3],"y":[0],"z":[0]},
        {"n":"minecraft:command_block","x":[4,4],"y":[0,0],"z":[0,0],"c":{"c":["say 1","say 2"]}}
    ]}]})")
                    .ok);
    EXPECT_EQ(block_at(*structure, 0, 0, 0), blocks.stone);
    EXPECT_EQ(block_at(*structure, 1, 0, 0), blocks.granite);
    EXPECT_EQ(block_at(*structure, 2, 0, 0), blocks.granite);  // short "a" repeats its last element
    EXPECT_EQ(block_at(*structure, 3, 0, 0), blocks.slab_top);
    EXPECT_EQ(block_at(*structure, 4, 0, 0), blocks.command_block);
    // The later block entity at one position wins in version 2.
    const auto command = block_entity_at(4, 0, 0);
    // Guards the dereference below; the helper gives null where a position has no block entity.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->at("Command").as<nbt::tag_string>().get(), "say 2");
}

// In version 3 the origins are added: 100 + 1 and 100 + 2 give x 101 and 102, and "-7" + 0 and + 1
// give z -7 and -6. With the second chunk's block at (0, 5, 0) the box is 103 by 1 by 8, and that
// block lands at z 7. Version 4 must not even parse the origins, since these would fail, and its
// box covers just the local coordinates.
TEST_F(FuHongReaderTest, VersionThreeOriginsAndFourIgnoresThem) {
    const std::string document =
        R"({"BlocksList":["minecraft:stone"],"BlockCalculationPos":[],"FuHongBuild":[
        {"startX":100,"startZ":"-7","block":[[0,1,[1,2],[5,5],[0,1]]]},{"startX":0,"startZ":0,"block":[[0,0,[0],[5],[0]]]}]})";
    ASSERT_TRUE(read(kFuHongV3Id, document).ok);
    EXPECT_EQ(structure->size(), (Size{103, 1, 8}));
    EXPECT_EQ(block_at(*structure, 101, 0, 0), blocks.granite);
    EXPECT_EQ(block_at(*structure, 102, 0, 1), blocks.granite);
    EXPECT_EQ(block_at(*structure, 0, 0, 7), blocks.stone);
    ASSERT_TRUE(read(kFuHongV4Id, R"({"BlocksList":["minecraft:stone"],"FuHongBuild":[
        {"startX":"not a number","startZ":[],"block":[[0,0,[1,2],[5,5],[0,1]]]}]})")
                    .ok);
    EXPECT_EQ(structure->size(), (Size{2, 1, 2}));
}

// The second tuple writes position 0 again with a stick, but the apple of the first stays. The
// third tuple puts stone at x 1. The tuple that starts with a string is passed over, even though
// the rest of it is malformed.
TEST_F(FuHongReaderTest, TuplesKeepTheLaterBlockAndTheEarlierBlockEntity) {
    const std::string document = R"({"BlocksList":["minecraft:chest[facing_direction=2]","minecraft:stone"],
        "FuHongBuild":[{"block":[["skipped",0,0,0,0],[0,0,[0,1],[0,0],[0,0],[[["apple",0,1,0]]]],
        [0,0,[0],[0],[0],[[["stick",0,2,0]]]],[1,0,[1],[0],[0]]]}]})";
    // Versions 4 and 5 share this document, so the rules must hold both for plain JSON and for
    // enciphered files.
    for (const StructureId id : {kFuHongV4Id, kFuHongV5Id}) {
        const Result<void> result = read(id, document);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(block_at(*structure, 0, 0, 0), blocks.chest);
        EXPECT_EQ(block_at(*structure, 1, 0, 0), blocks.stone);
        const auto chest = block_entity_at(0, 0, 0);
        ASSERT_NE(chest, nullptr);
        const auto& items = chest->at("Items").as<nbt::tag_list>();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].as<nbt::tag_compound>().at("Name").as<nbt::tag_string>().get(), "minecraft:apple");
        EXPECT_EQ(block_entity_at(1, 0, 0), nullptr);  // the second block had no extra
    }
}

// The tuple holds 4,001 empty objects in about 12,000 characters, far below the budget of 65,536
// bytes. The refusal therefore shows that the budget is held against more than the length of the
// text. With the default budget the same document has to be read.
TEST_F(FuHongReaderTest, OneElementIsBoundByTheBudget) {
    std::string tuple = "[0,0,[0],[0],[0],[";
    for (int i = 0; i < 4000; ++i) tuple += "{},";
    tuple += "{}]]";
    const std::string document = R"({"BlocksList":["a"],"FuHongBuild":[{"block":[)" + tuple + "]}]}";
    for (const StructureId id : {kFuHongV4Id, kFuHongV5Id}) {
        const Result<void> result = read(id, document, 65536);
        EXPECT_EQ(result.error, "parse " + std::string(fuhong_format_name(id)) +
                                    " failed: entry index 0: element exceeds soft_memory_budget");
        EXPECT_TRUE(read(id, document).ok);
    }
}

TEST_F(FuHongReaderTest, ManyObjectsInOneElementAreEachReadOnce) {
    // 30,000 empty objects in one tuple, as elements and as members: reading
    // them must not search the tuple again for every object that ends.
    std::string elements;
    std::string members;
    for (int i = 0; i < 30000; ++i) {
        elements += "{},";
        members += "\"k" + std::to_string(i) + "\":{},";
    }
    // The closing "{}" and "k" member have no comma behind them, which keeps both texts valid
    // JSON. Here, unlike in the test above, the text of the one tuple is by itself longer than the
    // small budget.
    for (const std::string& extras : {"[" + elements + "{}]", "{" + members + "\"k\":{}}"}) {
        const std::string document =
            R"({"BlocksList":["a"],"FuHongBuild":[{"block":[[0,0,[0],[0],[0],)" + extras + "]]}]}";
        EXPECT_TRUE(read(kFuHongV4Id, document).ok);
        EXPECT_EQ(read(kFuHongV4Id, document, 65536).error,
                  "parse FuHongV4 failed: entry index 0: element exceeds soft_memory_budget");
    }
}

// Both loads fail with "none", so the expected error of read_from_world can be told apart from one
// passed on by a world that was asked for data.
struct NoWorld : WorldSource {
    Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("none"); }
    Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
        return make_failure<std::vector<BlockEntity>>("none");
    }
};

// The missing files are read on structures made here, because the fixture's read would create the
// file first. The message names the version twice, once in the common prefix and once from the
// failed opening, and ends with the path. An id without a version of its own, here 9, gives the
// plain name.
TEST_F(FuHongReaderTest, NamesAndWorldExport) {
    FuHongStructure v4(blocks.registry, kFuHongV4Id);
    NoWorld world;
    EXPECT_EQ(v4.name(), "FuHongV4");
    EXPECT_EQ(FuHongStructure(blocks.registry, 9).name(), "FuHong");
    EXPECT_EQ(v4.read_from_world(world, {}, {}).error,
              "FuHongV4 file writer is not implemented yet");
    EXPECT_EQ(v4.read(dir / "none.json").error,
              "parse FuHongV4 failed: cannot open FuHongV4 file: " + (dir / "none.json").string());
    EXPECT_EQ(FuHongStructure(blocks.registry, kFuHongV5Id).read(dir / "none.fhbuild").error,
              "parse FuHongV5 failed: cannot open FuHongV5 file: " + (dir / "none.fhbuild").string());
}

}  // namespace
}  // namespace korvel
