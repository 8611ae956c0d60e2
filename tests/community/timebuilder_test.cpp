// The TimeBuilder reader over small documents: the header checks, entries,
// positions and their limits, changes between passes and every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "community/community_support.hpp"
#include "formats/community/timebuilder_structure.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// For a refused document only the message is given, and size and blocks keep their empty defaults,
// which the test does not look at.
struct TimeBuilderCase {
    const char* what;
    std::string json;
    std::string error;  // after the prefix; empty when the read succeeds
    Size size{};
    std::map<Position, std::uint32_t> blocks{};
};

// Expected on every failed read here, a missing file and a changed file included. The refused
// export is the exception and comes without it.
const std::string kTimeBuilderFailed = "parse TimeBuilderV1 failed: ";

// Supplies a valid version, so that the outcome of a case depends on its block text alone.
std::string document(const std::string& blocks) { return R"({"version":"TimeBuilder","block":)" + blocks + "}"; }

// Positions with fewer than three items are passed over and further items ignored: of [9,9] and
// [1,2,3,"x"] only the second counts, hence the size 1 by 1 by 1. A bare number in pos is an error
// instead. The y of 18446744073709551615 would be -1 if taken as signed, so the range has to be
// checked on the unsigned value.
std::vector<TimeBuilderCase> timebuilder_cases() {
    // One valid block for the header cases, so that a refusal can come only from the version or
    // from a repeated or missing block member.
    const std::string stone_at_origin = R"([{"name":"minecraft:stone","pos":[[0,0,0]]}])";
    // Where a member is repeated the last one decides, for version, block and pos alike. In the
    // minimum corner case x runs from -5 to 4 and y from 10 to 12, which gives 10 by 3 by 1 and
    // puts the sand at (4 + 5, 12 - 10, 0) = (9, 2, 0). An entry without a name still places a
    // block, the unknown one, while an entry without pos places nothing.
    return {
        {"version with blanks", R"({"version":" TimeBuilder\r\n","block":)" + stone_at_origin + "}", "", {1, 1, 1},
         {{{0, 0, 0}, kStone}}},
        {"version in another case", R"({"version":"timebuilder","block":)" + stone_at_origin + "}",
         "unsupported TimeBuilder version"},
        {"version as a number", R"({"version":5,"block":)" + stone_at_origin + "}", "unsupported TimeBuilder version"},
        {"later version wins", R"({"version":"TimeBuilder","version":{},"block":)" + stone_at_origin + "}",
         "unsupported TimeBuilder version"},
        {"root array", "[1]", "unsupported TimeBuilder version"},
        {"no block", R"({"version":"TimeBuilder"})", "block is not an array"},
        {"last block an object", R"({"version":"TimeBuilder","block":)" + stone_at_origin + R"(,"block":{}})",
         "block is not an array"},
        {"only the last block array",
         R"({"version":"TimeBuilder","block":[{"name":"minecraft:dirt","pos":[[5,5,5]]}],"block":)" + stone_at_origin +
             "}",
         "", {1, 1, 1}, {{{0, 0, 0}, kStone}}},
        {"entry not an object", document(R"([{"name":"minecraft:stone"},5])"),
         "block entry 1: entry is not an object"},
        {"name not a string", document(R"([{"name":7,"pos":[[0,0,0]]}])"),
         "block entry 0: [json.exception.type_error.302] type must be string, but is number"},
        {"aux not an integer", document(R"([{"name":"minecraft:stone","aux":"3"}])"),
         "block entry 0: aux is not an integer"},
        {"pos not an array", document(R"([{"name":"minecraft:stone","pos":{}}])"), "block entry 0: pos is not an array"},
        {"flat position", document(R"([{"name":"minecraft:stone","pos":[1,2,3]}])"),
         "block entry 0: position is not an array"},
        {"short and long positions", document(R"([{"name":"minecraft:stone","pos":[[9,9],[1,2,3,"x"]]}])"), "",
         {1, 1, 1}, {{{0, 0, 0}, kStone}}},
        {"x as a float", document(R"([{"name":"minecraft:stone","pos":[[1.0,2,3]]}])"),
         "block entry 0: x is not an integer"},
        {"z beyond int32", document(R"([{"name":"minecraft:stone","pos":[[1,2,2147483648]]}])"),
         "block entry 0: z exceeds int32"},
        {"y as the largest unsigned", document(R"([{"name":"minecraft:stone","pos":[[1,18446744073709551615,0]]}])"),
         "block entry 0: y exceeds int32"},
        {"no valid position", document(R"([{"name":"minecraft:stone"},{"name":"minecraft:dirt","pos":[[1]]}])"),
         "TimeBuilder has no valid blocks"},
        {"relative to the minimum corner",
         document(R"([{"name":"minecraft:stone","pos":[[-5,10,3]]},{"name":"minecraft:sand","pos":[[4,12,3]]}])"), "",
         {10, 3, 1}, {{{0, 0, 0}, kStone}, {{9, 2, 0}, kSand}}},
        {"later entry wins a position",
         document(R"([{"name":"minecraft:stone","pos":[[1,1,1]]},{"name":"minecraft:dirt","pos":[[1,1,1]]}])"), "",
         {1, 1, 1}, {{{0, 0, 0}, kDirt}}},
        {"only the last pos array", document(R"([{"name":"minecraft:stone","pos":[[7,7,7]],"pos":[[0,0,0]]}])"), "",
         {1, 1, 1}, {{{0, 0, 0}, kStone}}},
        {"resolution by aux",
         document(R"([{"name":"minecraft:wool","aux":14,"pos":[[0,0,0]]},{"name":" minecraft:stone ","aux":1,"pos":[[1,0,0]]},{"name":"minecraft:glass","aux":3,"pos":[[2,0,0]]},{"pos":[[3,0,0]]}])"),
         "", {4, 1, 1}, {{{0, 0, 0}, kRedWool}, {{1, 0, 0}, kGranite}, {{2, 0, 0}, kGlass}, {{3, 0, 0}, kUnknown}}},
        {"deep member", document(R"([{"name":"minecraft:stone","pos":[[0,0,0]],"more":)" + deep_array(kPassedOverDepth) + "}]"),
         "", {1, 1, 1}, {{{0, 0, 0}, kStone}}},
        {"deep position item", document(R"([{"name":"minecraft:stone","pos":[[)" + deep_array(kPassedOverDepth) + ",0,0]]}]"),
         "block entry 0: x is not an integer"},
    };
}

class TimeBuilderTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
    // Members are initialised in the order they are declared, so this has to stay below dir, whose
    // path it uses.
    std::filesystem::path file = dir / "case.json";
};

TEST_F(TimeBuilderTest, Documents) {
    for (const TimeBuilderCase& c : timebuilder_cases()) {
        SCOPED_TRACE(c.what);
        testkit::write_file_text(file, c.json);
        TimeBuilderStructure structure(*registry);
        const Result<void> read = structure.read(file);
        // An empty message marks a document that must be read. The others end here, because size
        // and blocks mean nothing for them.
        if (!c.error.empty()) {
            EXPECT_FALSE(read.ok);
            EXPECT_EQ(read.error, kTimeBuilderFailed + c.error);
            continue;
        }
        // ASSERT ends the whole test, later cases included, since the comparisons below need a
        // structure that was read.
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(structure.size(), c.size);
        // The count is compared with the number of distinct positions, so when a later entry
        // replaces a block at the same place it may not be counted twice.
        EXPECT_EQ(structure.count_non_air_blocks().value, c.blocks.size());
        EXPECT_EQ(structure_blocks(structure, kAir), c.blocks);
    }
}

TEST_F(TimeBuilderTest, SyntaxErrorsAndMissingFiles) {
    TimeBuilderStructure structure(*registry);
    testkit::write_file_text(file, R"({"version":"TimeBuilder",)");
    const Result<void> broken = structure.read(file);
    // Matches only at the start of the message and leaves the JSON library's detail after the tag
    // open.
    EXPECT_EQ(broken.error.rfind(kTimeBuilderFailed + "[json.exception.parse_error", 0), 0u) << broken.error;
    const auto missing = dir / "absent.json";
    EXPECT_EQ(structure.read(missing).error, kTimeBuilderFailed + "cannot open TimeBuilder file: " + missing.string());
}

// The file is replaced partway through one read, and the reader has to notice that its passes saw
// different documents. The first change adds an entry and drops a position. The second adds a
// position inside the old bounds, so only the count gives it away. The third keeps both counts and
// moves a block from x 2 to x 3, outside the bounds found before.
TEST_F(TimeBuilderTest, FileChangedBetweenPasses) {
    const std::string before = document(R"([{"name":"minecraft:stone","pos":[[0,0,0],[2,0,0]]}])");
    const std::vector<std::pair<int, std::string>> changes = {
        {1, document(R"([{"name":"minecraft:stone","pos":[[0,0,0]]},{"name":"minecraft:dirt"}])")},
        {2, document(R"([{"name":"minecraft:stone","pos":[[0,0,0],[2,0,0],[1,0,0]]}])")},
        {2, document(R"([{"name":"minecraft:stone","pos":[[0,0,0],[3,0,0]]}])")},
    };
    for (const auto& [pass, after] : changes) {
        SCOPED_TRACE(after);
        // The previous round left its changed document behind, so the original has to be written
        // again before each read.
        testkit::write_file_text(file, before);
        TimeBuilderStructure structure(*registry);
        int calls = 0;
        // The hook runs during read and holds calls and file by reference, which works because
        // both outlive the read. pass and after are copied into it.
        structure.set_between_passes([&, pass = pass, after = after] {
            // The rewrite happens on call pass + 1: the second call for pass 1, the third for pass
            // 2. The calls before it leave the file alone, so the earlier passes see the original.
            if (++calls == pass + 1) testkit::write_file_text(file, after);
        });
        EXPECT_EQ(structure.read(file).error, kTimeBuilderFailed + "TimeBuilder changed while parsing");
    }
}

TEST_F(TimeBuilderTest, BlockTextCache) {
    TimeBuilderStructure structure(*registry);
    // The aux 65550 is 65536 + 14, and its low 16 bits select red wool. Blanks around the name do
    // not matter, so the next call, with the bare name and the same aux, must give the same block.
    EXPECT_EQ(structure.parse_timebuilder_block_text(" minecraft:wool\t", 65550), kRedWool);
    EXPECT_EQ(structure.parse_timebuilder_block_text("minecraft:wool", 65550), kRedWool);
    // An empty text gives the unknown block, in line with the entry in the documents that has no
    // name.
    EXPECT_EQ(structure.parse_timebuilder_block_text("", 0), kUnknown);
}

TEST_F(TimeBuilderTest, IdentityAndRefusedExport) {
    TimeBuilderStructure structure(*registry);
    EXPECT_EQ(structure.id(), 26);
    EXPECT_EQ(structure.name(), "TimeBuilderV1");
    EXPECT_EQ(testkit::read_from_world_error(structure), "TimeBuilderV1 has no Oxle FromMCWorld capability");
}

}  // namespace
}  // namespace korvel
