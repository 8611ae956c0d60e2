// The RunAway reader over small documents: entries, integers and their
// limits, merging, offsets and every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "community/community_support.hpp"
#include "formats/community/runaway_structure.hpp"
#include "support/structure_checks.hpp"
#include "api/context.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// The brace lists in runaway_cases name no inner braces for outcome: what follows the json text
// fills ReadOutcome member by member, message first, then size, count and blocks. A refused
// document therefore gives only its message and leaves the rest at the defaults, while a read one
// starts with an empty message.
struct RunAwayCase {
    const char* what;
    std::string json;
    ReadOutcome outcome;
};

// Put before messages that arise while the elements are parsed. The root check, the size overflow
// and a file that cannot be opened are expected without it, so a new case has to pick the right
// form.
const std::string kRunAwayFailed = "解析 RunAway 失败: ";

// Writes the first object before the loop so that commas stand only between objects: a count of 3
// gives {},{},{}. The caller supplies the surrounding brackets. A count of 0 still gives one
// object.
std::string many_objects(int count) {
    std::string text = "{}";
    for (int i = 1; i < count; ++i) text += ",{}";
    return text;
}

// Numbers the keys so that no member repeats another: a count of 2 gives "k0":{},"k1":{}. The
// caller supplies the surrounding braces, and a count below 1 still gives k0.
std::string many_members(int count) {
    std::string text = "\"k0\":{}";
    for (int i = 1; i < count; ++i) text += ",\"k" + std::to_string(i) + "\":{}";
    return text;
}

// Some numbers are chosen to expose a silent wrap. The coordinate 4294967301 is 2^32 + 5 and would
// become 5 if cut to 32 bits, so it must be refused. The aux 65550 is 65536 + 14 and must be cut,
// since its low 16 bits give 14, red wool. The two x values at the ends of int32 are each valid,
// but the span between them is 2^32 blocks, which only the size check can catch.
std::vector<RunAwayCase> runaway_cases() {
    // Positions are expected relative to the minimum corner. In the corner case x runs from -3 to
    // 4 and y from 70 to 72, so the size is 4 + 3 + 1 = 8 by 72 - 70 + 1 = 3 by 1, and the sand
    // moves to (7, 2, 0). Cases with a single block thus expect (0, 0, 0) whatever its coordinates
    // were.
    return {
        {"empty root", "[]", "RunAway 根节点不是非空数组"},
        {"object root", R"({"name":"minecraft:stone"})", "RunAway 根节点不是非空数组"},
        {"scalar root", "5", "RunAway 根节点不是非空数组"},
        {"number element", "[5]", kRunAwayFailed + "RunAway 方块条目缺少 name: 0"},
        {"name not a string", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0},{"name":1}])",
         kRunAwayFailed + "RunAway 方块条目缺少 name: 1"},
        {"one-element array coordinate", R"([{"name":"minecraft:stone","x":[5],"y":0,"z":0}])", "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"float coordinate", R"([{"name":"minecraft:stone","x":5.0,"y":0,"z":0}])", kRunAwayFailed + "RunAway 坐标无效: 0"},
        {"missing coordinate", R"([{"name":"minecraft:stone","x":5,"y":0}])", kRunAwayFailed + "RunAway 坐标无效: 0"},
        {"empty array coordinate", R"([{"name":"minecraft:stone","x":[],"y":0,"z":0}])",
         kRunAwayFailed + "RunAway 坐标无效: 0"},
        {"coordinate beyond int32", R"([{"name":"minecraft:stone","x":4294967301,"y":0,"z":0}])",
         kRunAwayFailed + "RunAway 坐标无效: 0"},
        {"aux null", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"aux":null}])", kRunAwayFailed + "RunAway aux 无效: 0"},
        {"aux keeps its low 16 bits", R"([{"name":"minecraft:wool","x":0,"y":0,"z":0,"aux":65550}])", "", {1, 1, 1},
         1, {{{0, 0, 0}, kRedWool}}},
        {"aux as array, legacy data", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"aux":[3]}])", "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kDiorite}}},
        {"names without namespace", R"([{"name":"glass","x":0,"y":0,"z":0},{"name":"dirt","x":1,"y":0,"z":0}])", "",
         {2, 1, 1}, 2, {{{0, 0, 0}, kGlass}, {{1, 0, 0}, kDirt}}},
        {"unknown name", R"([{"name":"minecraft:nothing_like_it","x":0,"y":0,"z":0}])", "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kUnknown}}},
        {"later element wins",
         R"([{"name":"minecraft:stone","x":1,"y":1,"z":1},{"name":"minecraft:dirt","x":1,"y":1,"z":1}])", "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"moved to the minimum corner",
         R"([{"name":"minecraft:stone","x":-3,"y":70,"z":2},{"name":"minecraft:sand","x":4,"y":72,"z":2}])", "",
         {8, 3, 1}, 2, {{{0, 0, 0}, kStone}, {{7, 2, 0}, kSand}}},
        {"span beyond int32",
         R"([{"name":"minecraft:stone","x":-2147483648,"y":0,"z":0},{"name":"minecraft:stone","x":2147483647,"y":0,"z":0}])",
         "RunAway 归一化尺寸溢出 int32"},
        {"deep element", "[" + deep_array(kPassedOverDepth) + "]", kRunAwayFailed + "RunAway 方块条目缺少 name: 0"},
        {"deep member", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"more":)" + deep_array(kPassedOverDepth) + "}]", "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"member nested past the JSON limit",
         R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"more":)" + deep_array(100'000) + "}]",
         kRunAwayFailed + "JSON nesting exceeds limit"},
        // Each object that ends must not search its container again: the
        // element's parse stays linear in the objects it holds.
        {"many objects in a member", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"more":[)" + many_objects(200'000) + "]}]",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"many object members", R"([{"name":"minecraft:stone","x":0,"y":0,"z":0,"more":{)" + many_members(200'000) + "}}]",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
    };
}

// GoogleTest builds a new fixture for each test, so neither registry entries nor files carry over
// from one test to the next.
class RunAwayTest : public ::testing::Test {
protected:
    // Structures are built on this registry by reference. They are locals of the test bodies, so
    // they are gone before the fixture releases it.
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;

    // Goes through a real file because read takes a path. Calls within one test write to the same
    // case.json, so a second call replaces the document of the first.
    Result<void> read_text(RunAwayStructure& structure, const std::string& json) {
        const auto file = dir / "case.json";
        testkit::write_file_text(file, json);
        return structure.read(file);
    }
};

TEST_F(RunAwayTest, Documents) {
    for (const RunAwayCase& c : runaway_cases()) {
        SCOPED_TRACE(c.what);
        // A new structure for each case: a failed read keeps the former content, so a shared one
        // would show the blocks of an earlier case.
        RunAwayStructure structure(*registry);
        const Result<void> read = read_text(structure, c.json);
        expect_outcome(structure, read, c.outcome, kAir);
    }
}

TEST_F(RunAwayTest, SyntaxErrorsAndMissingFiles) {
    RunAwayStructure structure(*registry);
    const Result<void> broken = read_text(structure, R"([{"name":"minecraft:stone",)");
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the prefix and the JSON library's tag. The library's own wording after that is
    // left open.
    EXPECT_EQ(broken.error.rfind(kRunAwayFailed + "[json.exception.parse_error", 0), 0u) << broken.error;
    // The array itself is complete and valid. Only the 1 behind it is wrong, so the reader has to
    // go on to the end of the text before it may report success.
    const Result<void> trailing = read_text(structure, R"([{"name":"minecraft:stone","x":0,"y":0,"z":0}] 1)");
    EXPECT_EQ(trailing.error.rfind(kRunAwayFailed + "[json.exception.parse_error", 0), 0u) << trailing.error;
    const auto missing = dir / "absent.json";
    EXPECT_EQ(structure.read(missing).error, "无法打开 RunAway 文件: " + missing.string());
}

// With a registry that knows no block, not even the unknown one, the stone has nothing to resolve
// to. Its position still counts towards the bounds, so the size is 1 by 1 by 1 while the non-air
// count is 0.
TEST_F(RunAwayTest, UnresolvableBlocksBecomeAirWithoutUnknown) {
    RuntimeRegistry empty;
    RunAwayStructure structure(empty);
    ASSERT_TRUE(read_text(structure, R"([{"name":"minecraft:stone","x":0,"y":0,"z":0}])").ok);
    EXPECT_EQ(structure.size(), (Size{1, 1, 1}));
    EXPECT_EQ(structure.count_non_air_blocks().value, 0u);
}

TEST_F(RunAwayTest, FailedReadKeepsTheFormerContent) {
    RunAwayStructure structure(*registry);
    ASSERT_TRUE(read_text(structure, R"([{"name":"minecraft:stone","x":0,"y":0,"z":0}])").ok);
    // This root is a non-empty array, so it passes the root check and fails only at its first
    // element. The size and block of the first read must still be there afterwards.
    EXPECT_FALSE(read_text(structure, "[5]").ok);
    EXPECT_EQ(structure.size(), (Size{1, 1, 1}));
    EXPECT_EQ(structure_blocks(structure, kAir).size(), 1u);
}

TEST_F(RunAwayTest, OffsetsGrowTheSizeAndStopAtInt32) {
    RunAwayStructure structure(*registry);
    ASSERT_TRUE(read_text(structure,
                          R"([{"name":"minecraft:stone","x":-3,"y":0,"z":0},{"name":"minecraft:dirt","x":4,"y":0,"z":0}])")
                    .ok);
    // The blocks lie at x 0 and 7 once moved to the minimum corner, a width of 8. An offset of -10
    // adds its distance from zero, giving 18.
    structure.set_offset(BlockPos{-10, 0, 0});
    EXPECT_EQ(structure.size(), (Size{18, 1, 1}));
    const std::vector<ChunkPos> chunk{{-1, 0}};
    const auto moved = structure.get_chunks(chunk);
    ASSERT_TRUE(moved.ok) << moved.error;
    // Chunk -1 covers x -16 to -1. The stone stands at 0 - 10 = -10, local x 6, and the dirt at 7
    // - 10 = -3, local x 13. Height 0 of the structure falls into subchunk -4.
    EXPECT_EQ(moved.value.at(chunk[0]).subchunks.at(-4).layers[0][frame_layer_index(6, 0, 0)], kStone);
    EXPECT_EQ(moved.value.at(chunk[0]).subchunks.at(-4).layers[0][frame_layer_index(13, 0, 0)], kDirt);

    // One step past the limit: the dirt would stand at 2147483641 + 7 = 2147483648. The size would
    // be 2147483649 and is held at the int32 maximum, whereas chunk requests fail, even for chunk
    // -1 where no block would land.
    structure.set_offset(BlockPos{2'147'483'641, 0, 0});
    EXPECT_EQ(structure.size().x, 2'147'483'647);
    EXPECT_EQ(structure.get_chunks(chunk).error, "RunAway offset 超出 int32 范围");
    EXPECT_EQ(structure.get_chunks_primary_layer(chunk).error, "RunAway offset 超出 int32 范围");
}

TEST_F(RunAwayTest, IdentityAndRefusedExport) {
    RunAwayStructure structure(*registry);
    EXPECT_EQ(structure.id(), 24);
    EXPECT_EQ(structure.name(), "RunAway");
    EXPECT_EQ(testkit::read_from_world_error(structure), "RunAway 导出尚未迁移");
}

// The Bedrock block texts of every family, states in brackets, no aux.
TEST(RunAwayBlockTexts, ReadAsTheGameStates) {
    kr_context* context = testkit::full_assets_context();
    // The generated assets are optional for a test run. GTEST_SKIP leaves the test body here, so
    // the context is not used when it is null.
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const auto& cases = testkit::bedrock_text_cases();
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t x = 0; x < cases.size(); ++x) {
        // The list's items are pairs that start with a string, so the JSON library builds an
        // object from them. Using the index as x gives each text its own place, and since the
        // first is 0 the move to the minimum corner leaves x equal to the index.
        entries.push_back({{"name", cases[x].name + testkit::bedrock_state_list(cases[x], testkit::StateQuotes::none)}, {"x", x}, {"y", 0}, {"z", 0}});
    }
    testkit::TempDir dir;
    testkit::write_file_text(dir / "texts.json", entries.dump());
    RunAwayStructure structure(context->registry);
    const Result<void> read = structure.read(dir / "texts.json");
    ASSERT_TRUE(read.ok) << read.error;
    for (std::size_t x = 0; x < cases.size(); ++x) {
        // Compares state texts and not ids, so a failure shows which property came out wrong.
        EXPECT_EQ(testkit::registry_state_text(context->registry,
                                               testkit::block_at(structure, static_cast<std::int32_t>(x), 0, 0)),
                  cases[x].state)
            << cases[x].name;
    }
}

}  // namespace
}  // namespace korvel
