// KBDX files written by a python3 script from the layout (struct records and
// json metadata), read back; block-entity conversions compared byte for byte
// with little-endian NBT written by prismarine-nbt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reader_factory.hpp"
#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/kbdx_metadata.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "api/context.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"
#include "support/small_registry.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using json = nlohmann::json;
using bdx_test::NoWorld;
using bdx_test::python_command;

// Runtime ids of the small registry. They differ from the block ids 1, 2, 3 and 7 used in the
// records below, so a reader that passed a file's id through without the palette would fail the
// chunk checks.
constexpr std::uint32_t kAir = 0, kStone = 5, kWhiteWool = 30, kOrangeWool = 31, kUnknown = 99;

// Air, stone, wool (data 0 and 1) and, when asked, minecraft:unknown.
std::unique_ptr<RuntimeRegistry> make_kbdx_registry(bool with_unknown) {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kWhiteWool, {"minecraft:wool", {{"color", BlockStatePropertyType::string_value, "white"}}, 0}},
                   {kOrangeWool, {"minecraft:wool", {{"color", BlockStatePropertyType::string_value, "orange"}}, 0}}};
    // Blocks that cannot be resolved become this state when the registry has it, and air when it
    // does not; NamesAreTrimmedAndGetTheirNamespace covers both.
    if (with_unknown) wanted.states.push_back({kUnknown, plain_state("minecraft:unknown")});
    wanted.air = kAir;
    wanted.tables.legacy_ids["minecraft:stone"] = {{0, kStone}};
    // Each pair is a data value and its state, so a wool record with data 1 is orange wool.
    wanted.tables.legacy_ids["minecraft:wool"] = {{0, kWhiteWool}, {1, kOrangeWool}};
    return testkit::build_small_registry(std::move(wanted));
}

class KbdxReader : public ::testing::Test {
protected:
    // Turns a JSON description into a file: the description is saved in the test's directory and
    // fed to the script on stdin, and the script writes to the given path. Calls with the default
    // name overwrite the same file, so a test must read one before it writes the next.
    std::filesystem::path write(const json& description, const std::string& name = "file.kbdx") {
        const auto file = dir / name;
        testkit::write_file_text(dir / "description.json", description.dump());
        const std::string command = python_command() + " '" +
                                    (testkit::source_dir() / "tests/bdx/kbdx_file.py").string() + "' '" +
                                    file.string() + "' < '" + (dir / "description.json").string() + "'";
        // EXPECT and not ASSERT, since the fatal macros return without a value and do not compile
        // in a function that returns one. The same holds for the other helpers here that return
        // something.
        EXPECT_EQ(testkit::run_command(command), 0) << command;
        return file;
    }

    Result<void> read(const json& description) { return structure.read(write(description)); }

    testkit::TempDir dir;
    // Must stay above the structure: members are initialised in order of declaration, and the
    // structure is constructed from this registry.
    std::unique_ptr<RuntimeRegistry> registry = make_kbdx_registry(true);
    KbdxStructure structure{*registry};
};

const json kStonePalette = {{"minecraft:stone", 1}};
// A record is x, y, z, block id and data value. Id 1 is the one kStonePalette names as stone.
const json kOneStone = json::array({json::array({0, 0, 0, 1, 0})});

TEST_F(KbdxReader, FilesThatCannotBeReadGiveTheirMessages) {
    struct Case {
        const char* what;
        json description;
        std::string message;
    };
    // "count" replaces the number of records written, and metadata given as a string goes into the
    // file as raw text. In "no integer member" no value qualifies as a block id: -1 is negative
    // and 4294967296 is one past the largest uint32. In "nesting 129" the root object and 128
    // arrays make 129 levels, and the valid stone member ensures that only the depth can be at
    // fault.
    const std::vector<Case> cases = {
        {"no records", {{"count", 0}, {"metadata", kStonePalette}}, "KBDX 方块数量无效"},
        {"too many records", {{"count", 8000001}, {"metadata", kStonePalette}}, "KBDX 方块数量无效"},
        {"ends inside the records", {{"count", 2}, {"records", kOneStone}}, "KBDX 方块记录截断，期望偏移 44"},
        {"ends after the records", {{"records", kOneStone}}, "KBDX 缺少元数据 JSON"},
        {"root is an array", {{"records", kOneStone}, {"metadata", "[1]"}}, "KBDX 元数据根节点不是对象"},
        {"no integer member",
         {{"records", kOneStone}, {"metadata", {{"a", "b"}, {"c", -1}, {"d", 1.5}, {"e", 4294967296LL}, {"f", true}}}},
         "KBDX 元数据没有 palette"},
        {"nesting 129",
         {{"records", kOneStone}, {"metadata", "{\"minecraft:stone\":1,\"a\":" + std::string(128, '[') + std::string(128, ']') + "}"}},
         "解析 KBDX 失败: KBDX JSON nesting exceeds limit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.description).error, c.message) << c.what;
    }
    testkit::write_file_text(dir / "short.kbdx", "abc");
    EXPECT_EQ(structure.read(dir / "short.kbdx").error, "无法确定 KBDX 文件大小: 文件过短");
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(structure.read(dir / "missing.kbdx").error.rfind("无法打开 KBDX 文件: ", 0), 0u);
    // The metadata breaks off after a colon. Only the start is compared, because the remainder is
    // the JSON library's own wording.
    const std::string syntax = read({{"records", kOneStone}, {"metadata", "{\"a\":"}}).error;
    EXPECT_THAT(syntax, ::testing::StartsWith("解析 KBDX 失败: [json.exception.parse_error"));
}

TEST_F(KbdxReader, MetadataOfExactlyTheLimitIsAcceptedAndOneByteMoreIsNot) {
    // The pad brings the metadata to 67108864 bytes, which is 64 MiB. The count after it shows
    // that the padded text was really parsed and its palette used.
    EXPECT_TRUE(read({{"records", kOneStone}, {"metadata", kStonePalette}, {"metadata_pad", 67108864}}).ok);
    EXPECT_EQ(structure.count_non_air_blocks().value, 1u);
    EXPECT_EQ(read({{"records", kOneStone}, {"metadata", kStonePalette}, {"metadata_pad", 67108865}}).error,
              "KBDX 元数据大小超过限制 67108864");
}

TEST_F(KbdxReader, NestingCountsBracketsOutsideStringsOnly) {
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    // 128 levels with the root; brackets and escaped quotes inside strings do not count.
    const std::string text = "{\"minecraft:stone\":1,\"a\":" + deep + ",\"s\":\"" + std::string(200, '[') +
                             "\\\"" + std::string(200, '{') + "\"}";
    // The string member holds 200 square brackets, an escaped quote and 200 braces. A scan that
    // took the escaped quote for the end of the string would count the 200 braces as levels and
    // refuse the file.
    EXPECT_TRUE(read({{"records", kOneStone}, {"metadata", text}}).ok);
}

TEST_F(KbdxReader, RecordsAreMergedShiftedAndServedAsChunks) {
    // The later record at one position wins; the smallest coordinates become 0.
    const json records = json::array({json::array({-5, 10, 3, 1, 0}), json::array({-3, 12, 3, 2, 1}),
                                      json::array({-5, 10, 3, 2, 0}), json::array({-4, 11, 3, 7, 0})});
    ASSERT_TRUE(read({{"records", records}, {"metadata", {{"minecraft:stone", 1}, {"wool", 2}}}}).ok);
    // The smallest corner is (-5, 10, 3) and the largest (-3, 12, 3), both counted in, which gives
    // 3, 3 and 1.
    EXPECT_EQ(structure.size(), (Size{3, 3, 1}));
    // Four records fill three positions, since two share (-5, 10, 3). The block with id 7 counts
    // too, as its fallback state is not air.
    EXPECT_EQ(structure.count_non_air_blocks().value, 3u);
    const ChunkPos origin{0, 0};
    const auto chunks = structure.get_chunks(std::span(&origin, 1));
    ASSERT_TRUE(chunks.ok) << chunks.error;
    // With no offset the structure's y 0 lies at world y -64, the floor of subchunk -4.
    const SubChunkBlocks& bottom = chunks.value.at(origin).subchunks.at(-4);
    EXPECT_EQ(bottom.layers[0][0], kWhiteWool);
    // Cells are indexed as (y * 16 + z) * 16 + x. The record at (-4, 11, 3) moves to (1, 1, 0) and
    // so sits at index 257; the one at (-3, 12, 3) moves to (2, 2, 0), index 514.
    EXPECT_EQ(bottom.layers[0][(1 * 16 + 0) * 16 + 1], kUnknown);  // block id 7 is in no palette entry
    EXPECT_EQ(bottom.layers[0][(2 * 16 + 0) * 16 + 2], kOrangeWool);
    EXPECT_EQ(bottom.layers[0][1], kAir);
    EXPECT_EQ(bottom.layers[1][0], kAir);
}

TEST_F(KbdxReader, NamesAreTrimmedAndGetTheirNamespace) {
    const json records = json::array({json::array({0, 0, 0, 1, 0}), json::array({1, 0, 0, 2, 1}),
                                      json::array({2, 0, 0, 3, 0})});
    // The first name needs both repairs: " stone\t" is trimmed and then prefixed to
    // minecraft:stone. "minecraft:nothing" is well formed but not in the registry, so its block
    // turns into the unknown state.
    ASSERT_TRUE(read({{"records", records}, {"metadata", {{" stone\t", 1}, {"minecraft:wool ", 2}, {"minecraft:nothing", 3}}}}).ok);
    const ChunkPos origin{0, 0};
    const auto chunks = structure.get_chunks(std::span(&origin, 1));
    ASSERT_TRUE(chunks.ok) << chunks.error;
    const auto& layer = chunks.value.at(origin).subchunks.at(-4).layers[0];
    EXPECT_EQ(layer[0], kStone);
    EXPECT_EQ(layer[1], kOrangeWool);
    EXPECT_EQ(layer[2], kUnknown);

    // The same records against a registry that lacks minecraft:unknown, which leaves only the
    // stone as a block that is not air.
    auto without_unknown = make_kbdx_registry(false);
    KbdxStructure plain(*without_unknown);
    ASSERT_TRUE(plain.read(write({{"records", records}, {"metadata", {{"stone", 1}, {"BlockEntityData", 3}}}})).ok);
    EXPECT_EQ(plain.count_non_air_blocks().value, 1u);  // id 2 names nothing, id 3 an unknown block: both air
}

TEST_F(KbdxReader, BlockEntitiesFollowTheirRecordsAndTheOffset) {
    // The entity at x 99 has no record under it and the 7 is not an object, so neither is kept.
    // The smallest corner of the records is (4, 5, -3), which moves the hopper from (20, 5, -3) to
    // (16, 0, 0), the first cell of column 1.
    const json metadata = {{"minecraft:stone", 1},
                           {"BlockEntityData",
                            {{{"x", 20}, {"y", 5}, {"z", -3}, {"id", "Hopper"}, {"Items", json::array()}},
                             {{"x", 99}, {"y", 5}, {"z", -3}, {"id", "Hopper"}},
                             {{"x", "20"}, {"y", 5}, {"z", -3}, {"id", "Chest"}},
                             7}}};
    const json records = json::array({json::array({4, 5, -3, 1, 0}), json::array({20, 5, -3, 1, 0})});
    ASSERT_TRUE(read({{"records", records}, {"metadata", metadata}}).ok);
    const std::vector<ChunkPos> columns{{0, 0}, {1, 0}};
    auto entities = structure.get_block_entities(columns);
    ASSERT_TRUE(entities.ok) << entities.error;
    // A requested column without entities still gets an entry, an empty one, so at() does not
    // throw here.
    EXPECT_TRUE(entities.value.at(ChunkPos{0, 0}).empty());
    ASSERT_EQ(entities.value.at(ChunkPos{1, 0}).size(), 1u);
    // x and z are counted within the column, while y is the world height: 16 becomes 0 in column
    // 1, and y 0 becomes -64.
    EXPECT_EQ(entities.value.at(ChunkPos{1, 0})[0].position, (BlockPos{0, -64, 0}));

    // The offset takes effect on the next query without another read. x 16 - 1 = 15 falls into
    // column 0, y is -64 + 70 = 6 and z is 5.
    structure.set_offset({-1, 70, 5});
    entities = structure.get_block_entities(columns);
    ASSERT_TRUE(entities.ok) << entities.error;
    ASSERT_EQ(entities.value.at(ChunkPos{0, 0}).size(), 1u);
    EXPECT_EQ(entities.value.at(ChunkPos{0, 0})[0].position, (BlockPos{15, 6, 5}));

    // The offset is accepted here and refused only by the queries: x 16 added to the largest int32
    // does not fit, and each getter returns an error instead of a wrapped position.
    structure.set_offset({2147483647, 0, 0});
    EXPECT_EQ(structure.get_block_entities(columns).error, "KBDX offset moves entity outside int32 range");
    EXPECT_EQ(structure.get_chunks(columns).error, "KBDX offset moves block outside int32 range");
}

// Adds a byte comparison to the reader fixture: converted() gives what the reader stored,
// prismarine_hex() what prismarine-nbt writes for the expected tags, and hex() brings the former
// into the text form of the latter.
class KbdxConversions : public KbdxReader {
protected:
    // The entity's bytes as the reader stores them, from a file with one record under it.
    std::vector<std::uint8_t> converted(const json& entity) {
        // The entity is put at the position of the one stone record, since an entity without a
        // record under it would be dropped before its conversion could be seen.
        json element = entity;
        element["x"] = 0;
        element["y"] = 0;
        element["z"] = 0;
        const json metadata = {{"minecraft:stone", 1}, {"BlockEntityData", json::array({element})}};
        EXPECT_TRUE(read({{"records", kOneStone}, {"metadata", metadata}}).ok);
        const ChunkPos origin{0, 0};
        const auto entities = structure.get_block_entities(std::span(&origin, 1));
        // An empty result means that the reader kept no entity, which the last check of the
        // conversion test relies on.
        if (entities.value.at(origin).empty()) return {};
        return entities.value.at(origin)[0].nbt;
    }

    // Encodes all compounds in one run of node, one argument and one line of output each, in the
    // same order. The arguments stand in single quotes, so a compound must not contain one.
    static std::vector<std::string> prismarine_hex(const std::vector<json>& compounds) {
        std::string command = "node '" + (testkit::source_dir() / "tests/bdx/kbdx_nbt.js").string() + "' '" +
                              testkit::node_modules_dir().string() + "'";
        for (const json& compound : compounds) command += " '" + compound.dump() + "'";
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
        std::vector<std::string> lines;
        // Only lines closed by a newline are taken; text after the last newline would be ignored.
        for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(output.substr(at, end - at));
        }
        return lines;
    }

    static std::string hex(const std::vector<std::uint8_t>& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (const std::uint8_t b : bytes) {
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 15]);
        }
        return text;
    }
};

// The type and value pair prismarine-nbt uses for a tag. Objects of this JSON type keep their keys
// sorted, so the tags reach the script in byte order of their names, capitals first, whatever
// order the code lists them in.
json tag(const char* type, json value) { return {{"type", type}, {"value", std::move(value)}}; }

// The tags expected from the shared flags of the conversion test, where only the command and the
// version differ. "TRUE" and 2.5 become byte 1, redstone "1" goes with auto 0, the delay 7.9 is
// cut to 7, and the number 12 becomes text. The missing CustomName is written as "<nil>".
json command_block(const std::string& command, std::int32_t version) {
    return {{"id", tag("string", "CommandBlock")},       {"Command", tag("string", command)},
            {"CustomName", tag("string", "<nil>")},      {"ExecuteOnFirstTick", tag("byte", 0)},
            {"TrackOutput", tag("byte", 1)},             {"conditionalMode", tag("byte", 1)},
            {"auto", tag("byte", 0)},                    {"TickDelay", tag("int", 7)},
            {"Powered", tag("byte", 0)},                 {"LPCommandMode", tag("int", 2)},
            {"LastOutput", tag("string", "12")},         {"Version", tag("int", version)}};
}

// The entries are plain compounds without a type of their own, because an NBT list states its
// element type once. An empty list keeps the type compound.
json items(std::vector<json> entries) { return tag("list", {{"type", "compound"}, {"value", std::move(entries)}}); }

TEST_F(KbdxConversions, EachConversionMatchesPrismarineNbt) {
    const json flags = {{"TrackOutput", "TRUE"}, {"isConditional", 2.5}, {"redstone", "1"}, {"TickDelay", 7.9},
                        {"Mode", 2},          {"LastOutput", 12}};
    struct Case {
        const char* what;
        json entity;
        json expected;
    };
    json no_command = flags;
    no_command["id"] = "minecraft:command_block";
    // Version 38 needs the word execute followed by as, with any run of spaces and tabs between
    // them. The next command has execute twice and executes once, but never as, and gets 19. The
    // three ids also show that case and namespace do not matter.
    json execute_as = flags;
    execute_as["id"] = "Repeating_Command_Block";
    execute_as["Command"] = "say execute  \tas @a";
    json execute_other = flags;
    execute_other["id"] = "chain_command_block";
    execute_other["Command"] = "executes execute me execute";
    // In the second chest item the name 5 is no string, so "ns" is used and trimmed; the count 1.9
    // is cut to 1; the damage "x" is no number, so "aux" gives -2; the missing slot becomes 0. An
    // item with a blank name and one that is no object are dropped. For signs, lines are joined by
    // newlines and an empty Text gives way to FrontText. Among generic members, 4294967297 keeps
    // its low 32 bits, which is 1, and lists are left out.
    const std::vector<Case> cases = {
        {"command block without a command", no_command, command_block("<nil>", 19)},
        {"command block with execute as", execute_as, command_block("say execute  \tas @a", 38)},
        {"command block with execute and other words", execute_other,
         command_block("executes execute me execute", 19)},
        {"chest items",
         {{"id", "minecraft:chest"},
          {"CustomName", "box"},
          {"Lock", 3},
          {"Items", {{{"Name", "stone"}, {"Count", "12"}, {"Slot", 3}},
                     {{"name", 5}, {"ns", " minecraft:dirt\n"}, {"count", 1.9}, {"num", 4}, {"damage", "x"}, {"aux", -2}},
                     {{"Name", " "}},
                     "not an item"}}},
         {{"id", tag("string", "Chest")},
          {"CustomName", tag("string", "box")},
          {"Items", items({{{"Name", tag("string", "minecraft:stone")}, {"Count", tag("byte", 12)},
                            {"Damage", tag("short", 0)}, {"Slot", tag("byte", 3)}},
                           {{"Name", tag("string", "minecraft:dirt")}, {"Count", tag("byte", 1)},
                            {"Damage", tag("short", -2)}, {"Slot", tag("byte", 0)}}})}}},
        {"container without items", {{"id", "barrel"}, {"Custom", 1}}, {{"id", tag("string", "Barrel")}, {"Items", items({})}}},
        {"unknown id with items", {{"id", "SomeBox"}, {"Items", json::array()}},
         {{"id", tag("string", "SomeBox")}, {"Items", items({})}}},
        {"sign lines", {{"id", "oak_sign"}, {"Text", {"one", 2}}, {"Color", "red"}, {"GlowingText", 0.5}},
         {{"id", tag("string", "Sign")}, {"Text", tag("string", "one\n2")}, {"Color", tag("string", "red")},
          {"GlowingText", tag("byte", 1)}}},
        {"sign front text", {{"id", "Sign"}, {"Text", ""}, {"FrontText", {{"Text", "hi"}}}, {"GlowingText", "yes"}},
         {{"id", tag("string", "Sign")}, {"Text", tag("string", "hi")}, {"GlowingText", tag("byte", 0)}}},
        {"generic members",
         {{"id", "Beacon"}, {"primary", 4294967297LL}, {"name", "b"}, {"on", true}, {"level", 1.5}, {"list", {1}}},
         {{"id", tag("string", "Beacon")}, {"primary", tag("int", 1)}, {"name", tag("string", "b")},
          {"on", tag("byte", 1)}, {"level", tag("double", 1.5)}}},
    };
    std::vector<json> expected;
    for (const Case& c : cases) expected.push_back(c.expected);
    const std::vector<std::string> written = prismarine_hex(expected);
    // Fatal, because the loop indexes written by case; a failed script run would otherwise lead to
    // reads past its end.
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(hex(converted(cases[i].entity)), written[i]) << cases[i].what;
    }
    // The list is left out as in the generic case, and the coordinates that converted() adds do
    // not count as tags.
    EXPECT_TRUE(converted({{"list", {1}}}).empty()) << "an element without any tag yields nothing";
}

TEST_F(KbdxReader, OpensThroughTheFactoryAndOffersNoExport) {
    const auto file = write({{"records", kOneStone}, {"metadata", kStonePalette}}, "house.kbdx");
    const auto opened = open_structure(file, *registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value->id(), kKbdxId);
    EXPECT_EQ(opened.value->name(), "KBDX");
    EXPECT_EQ(opened.value->size(), (Size{1, 1, 1}));
    NoWorld world;
    // Uses the fixture's structure, into which nothing has been read: the export is refused with
    // an error result whatever the state.
    EXPECT_EQ(structure.read_from_world(world, BlockBox{}, ConversionCallbacks{}).error, "KBDX 导出尚未迁移");
}

// The Bedrock block texts of every family as palette names, data 0 each.
TEST_F(KbdxReader, BlockTextsReadAsTheGameStates) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const auto& cases = testkit::bedrock_text_cases();
    json palette = json::object();
    json records = json::array();
    for (std::size_t x = 0; x < cases.size(); ++x) {
        // Case x gets block id x + 1 and stands at x, so a mismatch points straight to its case.
        // The texts must be distinct: a repeated key would replace the earlier id and leave that
        // record without a name.
        palette[cases[x].name + testkit::bedrock_state_list(cases[x], testkit::StateQuotes::none)] = x + 1;
        records.push_back(json::array({x, 0, 0, x + 1, 0}));
    }
    KbdxStructure full{context->registry};
    const Result<void> read = full.read(write({{"records", records}, {"metadata", palette}}));
    ASSERT_TRUE(read.ok) << read.error;
    for (std::size_t x = 0; x < cases.size(); ++x) {
        EXPECT_EQ(testkit::registry_state_text(context->registry, testkit::block_at(full, static_cast<std::int32_t>(x), 0, 0)),
                  cases[x].state)
            << cases[x].name;
    }
}

// Metadata of `count` chests of five items each, all at one cell or each at
// its own x; both texts are of one length and one document.
std::string chests_metadata(int count, bool one_cell) {
    json entities = json::array();
    for (int i = 0; i < count; ++i) {
        // Parentheses matter: this constructor makes an array of five copies of the item, while
        // braces would make an array of the number 5 and one item.
        const json items(5, json{{"Name", "stone"}});
        // The x values run from 1000 to 1000 + count - 1, so they keep four digits, and both texts
        // one length, up to 9000 chests.
        entities.push_back({{"x", one_cell ? 1000 : 1000 + i}, {"y", 0}, {"z", 0}, {"id", "chest"}, {"Items", items}});
    }
    return json{{"minecraft:stone", 1}, {"BlockEntityData", entities}}.dump();
}

// Tells whether the text parses within the budget. Running out of budget arrives as an exception,
// and its message is checked so that a refusal for another reason fails the test instead of
// steering the search below.
bool metadata_reads(const std::string& text, std::uint64_t budget) {
    try {
        return parse_kbdx_metadata(text, budget).ok;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "NBT tag tree exceeds soft_memory_budget (" + std::to_string(budget) + " bytes)");
        return false;
    }
}

TEST(KbdxMetadata, AnEntityReplacedAtItsPlaceGivesItsBytesBackToTheBudget) {
    constexpr int kChests = 200;
    const std::string one_cell = chests_metadata(kChests, true);
    const std::string spread = chests_metadata(kChests, false);
    ASSERT_EQ(one_cell.size(), spread.size());
    // The least budget the chests at one cell read in.
    std::uint64_t refused = 0;
    // 64 MiB as a starting point known to suffice, which the next line confirms. The search needs
    // this upper end to be true; the lower end 0 is assumed and never tried.
    std::uint64_t read = 64 << 20;
    ASSERT_TRUE(metadata_reads(one_cell, read));
    // Bisection that keeps one budget that fails and one that works until they are neighbours.
    // From 67108864 this takes 26 halvings, and read ends as the smallest budget that works.
    while (refused + 1 < read) {
        // Lies strictly between the two ends, so every pass narrows the range. The conditional
        // below selects which of the two variables is assigned.
        const std::uint64_t middle = refused + (read - refused) / 2;
        (metadata_reads(one_cell, middle) ? read : refused) = middle;
    }
    // The same chests kept apart hold 199 entities more.
    EXPECT_FALSE(metadata_reads(spread, read));
    // Twice the budget lets the spread chests through, so the refusal above was a matter of memory
    // and not of the text. Each chest then has its own cell.
    const auto spread_read = parse_kbdx_metadata(spread, 2 * read);
    ASSERT_TRUE(spread_read.ok) << spread_read.error;
    EXPECT_EQ(spread_read.value.block_entities.size(), static_cast<std::size_t>(kChests));
}

// The metadata keeps its entities in the allowance of its document, with no
// count besides: a million and one at the default budget, each at its node
// and bytes, while a small allowance refuses them with the tree's message.
TEST(KbdxMetadata, EntitiesAreBoundedByTheBudgetNotByACount) {
    constexpr std::int32_t kEntities = 1000001;
    const std::vector<std::uint8_t> bytes(29, 1);
    BdxBlockEntityMap entities;
    nbt::TreeAllowance allowance(kDefaultSoftMemoryBudget);
    for (std::int32_t x = 0; x < kEntities; ++x) keep_block_entity(entities, {x, 0, 0}, bytes, allowance);
    EXPECT_EQ(entities.size(), static_cast<std::size_t>(kEntities));
    // The charge is exact: every entity costs what kept_block_entity_bytes states for its bytes,
    // with nothing added for the map as a whole.
    EXPECT_EQ(allowance.taken(), kEntities * kept_block_entity_bytes(bytes));

    constexpr std::uint64_t kSmall = 4 << 20;
    nbt::TreeAllowance small(kSmall);
    BdxBlockEntityMap refused;
    try {
        for (std::int32_t x = 0; x < kEntities; ++x) keep_block_entity(refused, {x, 0, 0}, bytes, small);
        FAIL() << "kept past the allowance";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "NBT tag tree exceeds soft_memory_budget (4194304 bytes)");
    }
    // The allowance is charged before the entity is stored, so the refused one is not in the map
    // and the size is the quotient rounded down. At a cost of 100 bytes, for example, 41943 would
    // fit.
    EXPECT_EQ(refused.size(), kSmall / kept_block_entity_bytes(bytes));
}

}  // namespace
}  // namespace korvel
