// Command-block settings of an IBImport file's second segment: which objects
// apply, their members, the JSON limits and the block entities' NBT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/map_entry_bytes.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "ibimport/ibimport_test_support.hpp"
#include "platform/default_memory_budget.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;

// Both segments share one key; the script comes first and the settings second, the order in which
// the reader tells them apart.
json two_segments(const std::string& name, const std::string& script, const std::string& settings, int key = 0) {
    return json{{"name", name}, {"segments", {{{"key", key}, {"text", script}}, {{"key", key}, {"text", settings}}}}};
}

// A depth of 3 gives "[[[]]]": nesting with no object in it, so a file within the limit yields no
// block entity.
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// For n = 2 the text is [{"m0":1,"m1":1}]. None of the members is a position, so the object falls
// back to 0 0 0, which kBox covers.
std::string many_members(int n) {
    std::string text = "[{";
    for (int i = 0; i < n; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
    return text + "}]";
}

// The box holds 4 x 4 x 4 command blocks and the stone stretches the structure to x 20. Positions
// from x 4 to 19 therefore lie inside the overall bounds but in no command, which is what the
// dropped objects rely on. The lowest corner is 0 0 0, so moving to the origin changes no
// coordinate.
constexpr const char* kBox = "fill 0 0 0 3 3 3 minecraft:command_block\nsetblock 20 0 0 stone\n";

const bool kCommandBlockFiles = [] {
    add_generated("ibimport", two_segments("empty_array.ibi", kBox, "[]"));
    add_generated("ibimport", two_segments("blank_json.ibi", kBox, "  \n"));
    add_generated("ibimport", two_segments("comment_json.ibi", kBox, "[] // no"));
    add_generated("ibimport", two_segments("trailing_json.ibi", kBox, "[] []"));
    // Depth 128 is the last one accepted; the next file goes one deeper and has to fail.
    add_generated("ibimport", two_segments("depth_128.ibi", kBox, nested_arrays(128)));
    add_generated("ibimport", two_segments("depth_129.ibi", kBox, nested_arrays(129)));
    add_generated("ibimport", two_segments("members_4096.ibi", kBox, many_members(4096)));
    add_generated("ibimport", two_segments("members_4097.ibi", kBox, many_members(4097)));
    add_generated("ibimport", two_segments("pos_number.ibi", kBox, R"([{"posX": 5}])"));
    // The lone tilde in posX is a valid coordinate, so the error that this file yields has to name
    // Y.
    add_generated("ibimport", two_segments("pos_word.ibi", kBox, R"([{"posX": "~", "posY": "abc"}])"));
    add_generated("ibimport", two_segments("time_string.ibi", kBox, R"([{"posX": "1", "isTime": "20"}])"));
    // At x 9 no command covers the object. It is dropped before its other members are looked at,
    // so the wrong types here do no harm, while the same isTime at x 1 in the file above fails the
    // read.
    add_generated("ibimport", two_segments("dropped_malformed.ibi", kBox, R"([{"posX": "9", "isTime": "20", "Commandtitle": 5}])"));
    // Relative coordinates count from zero: "~1" is 1 and "~" is 0, which puts the block at 1 2 0.
    // The `mode` member leaves no trace in the expected NBT.
    add_generated("ibimport", two_segments("exact.ibi", kBox,
                                           R"([{"posX": "~1", "posY": "2", "posZ": "~", "CommandMessage": "c2F5IGhp",)"
                                           R"( "Commandtitle": "T", "isTime": 5, "Conditional": true, "isRedstone": true, "mode": 1}])", 90));
    json cases = json::array();
    // The order matters: MembersAsTheyAreRead addresses the results by index, with 0 to 5 for
    // CommandMessage, 6 to 13 for Conditional, 14 to 17 for isTime and 18 to 20 for isRedstone. A
    // new entry shifts those indices and the positions after it.
    const std::vector<std::pair<std::string, json>> members = {
        {"CommandMessage", "c2F5IGhp"},      {"CommandMessage", "TWFu"},        {"CommandMessage", "c2F5\nIGhp"},
        {"CommandMessage", "c2F5IGh"},       {"CommandMessage", "c2F5IGi="},    {"CommandMessage", "say hi"},
        {"Conditional", 1},                  {"Conditional", true},             {"Conditional", "1"},
        {"Conditional", "true"},             {"Conditional", 2},                {"Conditional", 0.5},
        {"Conditional", "yes"},              {"Conditional", nullptr},          {"isTime", 20.9},
        {"isTime", 1e20},                    {"isTime", -3},                    {"isTime", true},
        {"isRedstone", true},                {"isRedstone", "1"},               {"isRedstone", 0},
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Each entry gets a cell of its own inside the box, so none replaces another: entry 6
        // stands at 2 1 0 and entry 20 at 0 1 1.
        cases.push_back(json{{"posX", std::to_string(i % 4)}, {"posY", std::to_string(i / 4 % 4)}, {"posZ", std::to_string(i / 16)},
                             {members[i].first, members[i].second}});
    }
    cases.push_back(json{{"posX", "0"}, {"posY", "0"}, {"posZ", "3"}, {"Commandtitle", "twice"}});
    // One step past the stone at x 20, so no command holds it and it is dropped.
    cases.push_back(json{{"posX", "21"}, {"posY", "0"}, {"posZ", "0"}});
    // The nested posX must not override the outer one; the entity is expected at x 20. It also
    // shows that any covered cell will do, as the block there is stone.
    cases.push_back(json{{"posX", "20"}, {"posY", "0"}, {"posZ", "0"}, {"extra", {{"posX", "99"}}}});
    // A member given twice keeps its last value; only raw text can say so.
    std::string text = "[";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Goes in right after case 21, the "twice" object at the same cell, so that it arrives as
        // the later of the two. It carries its own comma because case 22 still follows it.
        if (i == 22) text += R"({"posX":"0","posY":"0","posZ":"3","Commandtitle":"again","Commandtitle":"last"},)";
        text += cases[i].dump() + (i + 1 < cases.size() ? "," : "");
    }
    add_generated("ibimport", two_segments("members.ibi", kBox, text + "]"));
    add_generated("ibimport", json{{"name", "many_dropped.ibi"}, {"many_setblocks", {{"setblocks", 1000000}, {"dropped", 200000}}}});
    add_generated("ibimport", json{{"name", "one_command_block.ibi"}, {"many_command_blocks", 1}});
    add_generated("ibimport", json{{"name", "many_command_blocks.ibi"}, {"many_command_blocks", 20000}});
    // The outer container is an object instead of an array, and the inner one gives just posX, so
    // y and z fall back to 0.
    add_generated("ibimport", two_segments("in_object.ibi", kBox, json{{"a", {{"posX", "1"}}}}.dump()));
    return true;
}();

class CommandBlocksTest : public ::testing::Test {
protected:
    // A fresh structure for each read, with the budget set before the file is opened so that it
    // bounds the whole read. The previous structure is destroyed here, so a test that compares two
    // reads has to copy what it needs first.
    Result<void> read(const std::string& name, std::uint64_t budget = kDefaultSoftMemoryBudget) {
        structure = std::make_unique<IbImportStructure>(*registry);
        structure->set_soft_memory_budget(budget);
        return structure->read(GeneratedFiles::get() / name);
    }
    // Every entity's NBT read back by prismarine-nbt, simplified.
    std::vector<json> prismarine(const std::vector<BlockEntity>& entities) {
        // The script gets the module folder and then one hex argument per entity. It answers with
        // one line of JSON for each, which lets a test match results to entities by index.
        std::string command = "node '" + (testkit::source_dir() / "tests/ibimport/read_le_nbt.js").string() + "' '" +
                              testkit::node_modules_dir().string() + "'";
        for (const BlockEntity& e : entities) {
            std::string hex;
            // High half first, so the byte 0x0a becomes "0a". The comma operator keeps both
            // appends in the loop body.
            for (const std::uint8_t b : e.nbt) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            command += " " + hex;
        }
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
        std::vector<json> parsed;
        // Each line has to end in a newline to count; text after the last one is not parsed.
        for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
            parsed.push_back(json::parse(output.substr(at, end - at)));
        }
        return parsed;
    }

    // Declared before the structure that is built on it, so it is destroyed after it.
    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    std::unique_ptr<IbImportStructure> structure;
};

TEST_F(CommandBlocksTest, JsonFailures) {
    const std::string p = "解析 IBImport 失败: ";
    // Text that cannot be parsed, or that breaks a nesting or member limit, gets this second
    // prefix. A wrong member type or a bad coordinate is reported under the first prefix alone.
    const std::string invalid = p + "IBImport 命令方块 JSON 无效: ";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"blank_json.ibi", invalid + "[json.exception.parse_error.101]"},
        {"comment_json.ibi", invalid + "[json.exception.parse_error.101]"},
        {"trailing_json.ibi", invalid + "[json.exception.parse_error.101]"},
        {"depth_129.ibi", invalid + "IBImport JSON nesting exceeds limit"},
        {"members_4097.ibi", invalid + "IBImport JSON command has too many members"},
        {"pos_number.ibi", p + "[json.exception.type_error.302] type must be string, but is number"},
        {"pos_word.ibi", p + "IBImport 方块实体 Y 坐标无效: abc"},
        {"time_string.ibi", p + "[json.exception.type_error.302]"},
    };
    for (const auto& [name, message] : cases) {
        const Result<void> r = read(name);
        EXPECT_FALSE(r.ok) << name;
        // Compares the beginning alone, because the JSON library appends its own details after the
        // error id.
        EXPECT_EQ(r.error.substr(0, message.size()), message) << name;
    }
    ASSERT_TRUE(read("members_4096.ibi").ok);
    EXPECT_EQ(structure->block_entities().size(), 1u) << "an object without a position stands at 0 0 0";
    // The first two hold no object at all, and the third holds one that no command covers.
    for (const char* name : {"empty_array.ibi", "depth_128.ibi", "dropped_malformed.ibi"}) {
        const Result<void> r = read(name);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_TRUE(structure->block_entities().empty()) << name;
    }
    // Objects on the second level count whatever container holds them.
    ASSERT_TRUE(read("in_object.ibi").ok);
    ASSERT_EQ(structure->block_entities().size(), 1u);
    EXPECT_EQ(structure->block_entities()[0].position, (BlockPos{1, 0, 0}));
}

TEST_F(CommandBlocksTest, OneCommandBlockToTheByte) {
    ASSERT_TRUE(read("exact.ibi").ok);
    ASSERT_EQ(structure->block_entities().size(), 1u);
    const BlockEntity& entity = structure->block_entities()[0];
    EXPECT_EQ(entity.position, (BlockPos{1, 2, 0}));
    // Little-endian NBT: a type byte, a two-byte name length, the name, then the value. "0700" is
    // thus 7, the length of "Command", and "26000000" is 0x26 = 38. The leading compound has an
    // empty name and the final "00" closes it. Tags stand in byte order of their names, so
    // capitals come before "auto". The blanks are for the eye and are stripped before the
    // comparison.
    const std::string expected_hex =
        "0a0000"
        "08" "0700" "436f6d6d616e64" "0600" "73617920686"  "9"    // Command "say hi"
        "08" "0a00" "437573746f6d4e616d65" "0100" "54"            // CustomName "T"
        "01" "1200" "45786563757465 4f6e4669727374 5469636b" "00"  // ExecuteOnFirstTick 0
        "08" "0a00" "4c6173744f7574707574" "0000"                 // LastOutput ""
        "03" "0900" "5469636b44656c6179" "05000000"               // TickDelay 5
        "01" "0b00" "547261636b4f7574707574" "00"                 // TrackOutput 0
        "03" "0700" "56657273696f6e" "26000000"                   // Version 38
        "01" "0400" "6175746f" "00"                               // auto 0
        "01" "0f00" "636f6e646974696f6e616c4d6f6465" "01"         // conditionalMode 1
        "08" "0200" "6964" "0c00" "436f6d6d616e64426c6f636b"      // id "CommandBlock"
        "00";
    std::string compact;
    for (const char c : expected_hex) if (c != ' ') compact += c;
    std::string actual;
    for (const std::uint8_t b : entity.nbt) actual += "0123456789abcdef"[b >> 4], actual += "0123456789abcdef"[b & 15];
    EXPECT_EQ(actual, compact);
    const std::vector<json> read_back = prismarine({structure->block_entities()[0]});
    ASSERT_EQ(read_back.size(), 1u);
    // Compares members by name whatever their order, so the order of the tags is held by the hex
    // check above alone.
    EXPECT_EQ(read_back[0], (json{{"Command", "say hi"}, {"CustomName", "T"}, {"ExecuteOnFirstTick", 0}, {"LastOutput", ""},
                                  {"TickDelay", 5}, {"TrackOutput", 0}, {"Version", 38}, {"auto", 0}, {"conditionalMode", 1},
                                  {"id", "CommandBlock"}}));
}

TEST_F(CommandBlocksTest, MembersAsTheyAreRead) {
    ASSERT_TRUE(read("members.ibi").ok);
    const auto entities = structure->block_entities();
    std::vector<BlockEntity> copies(entities.begin(), entities.end());
    const std::vector<json> all = prismarine(copies);
    // The 21 member cases, one entity left at 0 0 3 and one at x 20 make 23.
    ASSERT_EQ(all.size(), 23u) << "the object at x 21 is dropped, the second at one position replaces the first";
    const auto command = [&](std::size_t i) { return all[i]["Command"].get<std::string>(); };
    EXPECT_EQ(command(0), "say hi");
    EXPECT_EQ(command(1), "Man") << "four alphabet letters are valid Base64";
    // Text that is not strict Base64 passes through unchanged: a line break inside, then seven
    // letters where a multiple of four is needed, then an "i" (34, binary 100010) whose two unused
    // low bits are not zero, then a blank.
    EXPECT_EQ(command(2), "c2F5\nIGhp");
    EXPECT_EQ(command(3), "c2F5IGh");
    EXPECT_EQ(command(4), "c2F5IGi=");
    EXPECT_EQ(command(5), "say hi");
    // In the order of the cases: 1, true, "1", "true" and 2 switch it on; 0.5, "yes" and null do
    // not. The 0.5 shows that being different from zero is not enough.
    const std::vector<int> conditional{1, 1, 1, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < conditional.size(); ++i) EXPECT_EQ(all[6 + i]["conditionalMode"], conditional[i]) << i;
    // The fraction of 20.9 is cut off, not rounded.
    EXPECT_EQ(all[14]["TickDelay"], 20);
    // 10^20 is 5^20 x 2^20, and 5^20 leaves 1585 modulo 2^12, so the result is 1585 x 2^20 =
    // 1661992960. That is below 2^31 and stays positive.
    EXPECT_EQ(all[15]["TickDelay"], 1661992960) << "1e20 wraps modulo 2^32";
    EXPECT_EQ(all[16]["TickDelay"], -3);
    EXPECT_EQ(all[17]["TickDelay"], 1);
    EXPECT_EQ(all[0]["auto"], 1) << "without isRedstone the block is always active";
    // The flag is inverted on its way into `auto`: true and "1" give 0, while 0 gives 1.
    EXPECT_EQ(all[18]["auto"], 0);
    EXPECT_EQ(all[19]["auto"], 0);
    EXPECT_EQ(all[20]["auto"], 1);
    // The replacement takes over the slot of the object it replaces, which is why the block at x
    // 20 follows at index 22.
    EXPECT_EQ(all[21]["CustomName"], "last") << "it replaced \"twice\" at its position";
    EXPECT_EQ(entities[22].position, (BlockPos{20, 0, 0}));
}

// A million setblocks and 200,000 objects that none of them holds: answered
// through the point index, not 2 x 10^11 box tests.
TEST_F(CommandBlocksTest, ManyDroppedObjectsOverManyCommands) {
    const Result<void> r = read("many_dropped.ibi");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(structure->commands().size(), 1000000u);
    // One object does lie on a setblock and has to survive, so an index that finds nothing would
    // fail here.
    ASSERT_EQ(structure->block_entities().size(), 1u);
    EXPECT_EQ(structure->block_entities()[0].position, (BlockPos{3, 0, 0}));
}

// Twenty thousand command blocks, read whatever their count: each costs its
// node in the position index, its slot in the list and its bytes, and the
// read needs room for the most the list ever held, which the budget bounds.
TEST_F(CommandBlocksTest, EachCommandBlockCountsItsNodeSlotAndBytes) {
    constexpr std::uint64_t kBlocks = 20000;
    ASSERT_TRUE(read("one_command_block.ibi").ok);
    ASSERT_EQ(structure->block_entities().size(), 1u);
    // Copied, because the next read destroys the structure that holds these bytes.
    const std::vector<std::uint8_t> one = structure->block_entities()[0].nbt;
    const std::uint64_t entity = kTreeNodeBytes<BlockPos, std::size_t> + byte_storage_bytes(one);
    // The list doubles from one slot: 32,768 for 20,000, and while it last
    // grew it held 16,384 entities and both blocks.
    const auto slots = [](std::uint64_t count) { return nbt::allocation_bytes(count * sizeof(BlockEntity)); };
    // After the last block: 20,000 entities and the one list block of 32,768 slots.
    const std::uint64_t at_end = kBlocks * entity + slots(32768);
    // During the growth from 16,384 to 32,768 slots the old and the new block exist together, and
    // the entity that caused the growth is already counted, hence the + 1.
    const std::uint64_t last_growth = (16384 + 1) * entity + slots(16384) + slots(32768);
    // Which moment needs more depends on the sizes of a slot and of an entity, so the larger one
    // is taken instead of assuming either.
    const std::uint64_t needed = std::max(at_end, last_growth);
    // One byte less has to fail and the exact amount has to pass; together they pin the accounting
    // to the byte. A change to what the reader counts needs the same change in the sums above.
    EXPECT_EQ(read("many_command_blocks.ibi", needed - 1).error,
              "解析 IBImport 失败: IBImport block entities exceed soft_memory_budget (" + std::to_string(needed - 1) +
                  " bytes)");
    const Result<void> exact = read("many_command_blocks.ibi", needed);
    ASSERT_TRUE(exact.ok) << exact.error;
    const auto entities = structure->block_entities();
    EXPECT_EQ(entities.size(), kBlocks);
    // The budget was computed from a single block's bytes, which holds just as long as all of them
    // carry the same NBT.
    EXPECT_TRUE(std::all_of(entities.begin(), entities.end(), [&](const BlockEntity& e) { return e.nbt == one; }));
}

TEST_F(CommandBlocksTest, BlockEntitiesFollowTheOffset) {
    ASSERT_TRUE(read("exact.ibi").ok);
    const std::vector<ChunkPos> columns{{0, 0}, {1, 0}};
    auto before = structure->get_block_entities(columns);
    ASSERT_EQ(before.value.at({0, 0}).size(), 1u);
    // Positions are relative to the chunk column, and y is shifted down by the world floor offset.
    EXPECT_EQ(before.value.at({0, 0})[0].position, (BlockPos{1, 2 - kWorldFloorOffset, 0}));
    // A requested column without entities is still present, as an empty list; `at` would throw if
    // it were missing.
    EXPECT_TRUE(before.value.at({1, 0}).empty());
    // Sixteen blocks are exactly one column: x 1 becomes 17, which is column 1 with local x 1. The
    // local position therefore stays the same and just the column changes.
    structure->set_offset(BlockPos{16, 0, 0});
    auto after = structure->get_block_entities(columns);
    EXPECT_TRUE(after.value.at({0, 0}).empty());
    ASSERT_EQ(after.value.at({1, 0}).size(), 1u);
    EXPECT_EQ(after.value.at({1, 0})[0].position, (BlockPos{1, 2 - kWorldFloorOffset, 0}));
    // The NBT holds no coordinates, so a move must leave it untouched.
    EXPECT_EQ(after.value.at({1, 0})[0].nbt, before.value.at({0, 0})[0].nbt);
}

}  // namespace
}  // namespace korvel::ibimport_test
