// The QingXu reader over small documents: chunk and point indices, their
// last occurrences and limits, the (chunk, point) precedence, dotted names,
// bounds and every message.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "community/community_support.hpp"
#include "formats/community/qingxu_structure.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Builds small QingXu documents as text, reads them and compares the blocks or the exact error
// with what is expected. A document nests JSON in strings: the root holds chunk payloads as texts,
// and a payload holds its blocks as texts. The helpers below follow that nesting from the inside
// out, block to payload to root, escaping the inner text once at each level. The table of cases
// feeds one test, while the others check water, reading from memory, the key and name helpers,
// syntax errors and identity. The prefix here starts every read error the tests expect, so the
// cases spell out only what follows it.
const std::string kQingXuFailed = "parse QingXuV1 failed: ";
using Members = std::vector<std::pair<std::string, std::string>>;

// A JSON string holding text.
std::string quoted(const std::string& text) {
    // Each nesting level escapes again: a quote inside a block becomes backslash quote in its
    // payload, and three backslashes and a quote in the root.
    std::string out = "\"";
    // Tab, return and newline need letter escapes because JSON forbids them raw inside a string.
    // Other control characters pass through unescaped, so a text holding them would give a broken
    // document.
    for (const char c : text) {
        if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
    }
    return out + "\"";
}

// Coordinates go in as raw JSON, which lets a case pass a text, a fraction or a number beyond
// int32. Only the name is quoted here.
std::string block(const std::string& name, const std::string& x, const std::string& y = "0",
                  const std::string& z = "0") {
    return R"({"Name":)" + quoted(name) + R"(,"X":)" + x + R"(,"Y":)" + y + R"(,"Z":)" + z + "}";
}

// An object of the total member and the members, each value given as raw JSON.
std::string object(const std::string& total_key, const std::string& total, const Members& members) {
    // Text is joined by hand because a JSON object type would drop duplicate keys and might
    // reorder members, and the cases on repeated chunk keys depend on both. An empty total leaves
    // the member out altogether.
    std::string out = "{";
    if (!total.empty()) out += quoted(total_key) + ":" + total;
    // A length above 1 means something already follows the opening brace, so a comma is due. This
    // holds whether the total or an earlier member came first.
    for (const auto& [key, value] : members) out += std::string(out.size() > 1 ? "," : "") + quoted(key) + ":" + value;
    return out + "}";
}

// A payload of blocks given as texts under their point keys.
std::string payload(const std::string& total, const Members& points) {
    // Takes block texts still unescaped and quotes each one. A case that needs a point that is not
    // a string calls object directly with raw JSON instead.
    Members members;
    for (const auto& [key, text] : points) members.emplace_back(key, quoted(text));
    return object("totalPoints", total, members);
}

// Wraps payload texts as payload wraps block texts, one level further out. The chunk text need not
// be valid JSON, so cases can pass a lone brace or blanks.
std::string root(const std::string& total, const Members& chunks) {
    Members members;
    for (const auto& [key, text] : chunks) members.emplace_back(key, quoted(text));
    return object("totalBlocks", total, members);
}

// One chunk of one block.
std::string single(const std::string& block_text) { return root("1", {{"0", payload("1", {{"0", block_text}})}}); }

// The expected outcome follows the JSON without braces of its own: error text, size, block count,
// then blocks by position. A failing case gives just the error and leaves the rest at their
// defaults.
struct QingXuCase {
    const char* what;
    std::string json;
    ReadOutcome outcome;
};

std::vector<QingXuCase> qingxu_cases() {
    const std::string stone = block("minecraft:stone", "0");
    // Shared by the cases whose totalBlocks is absent, a fraction, a text or an object, and by a
    // root that is an array. The total of a payload is read less strictly: there the text "1"
    // counts as 1, and a missing total just yields no points.
    const std::string missing_total = kQingXuFailed + "root is missing integer totalBlocks";
    // An index counts when it is below its total, so with totalBlocks 2 the keys 0 and 1 are read,
    // while 2, 00 and -1 are passed over without an error. When blocks share a position the chunk
    // index decides before the point index: dirt at chunk 1, point 0 beats stone at chunk 0, point
    // 5, although chunk 1 is written first.
    return {
        {"chunks below totalBlocks only",
         root("2", {{"0", payload("1", {{"0", stone}})},
                    {"1", payload("1", {{"0", block("minecraft:dirt", "1")}})},
                    {"2", payload("1", {{"0", block("minecraft:sand", "5")}})},
                    {"00", payload("1", {{"0", block("minecraft:sand", "6")}})},
                    {"-1", payload("1", {{"0", block("minecraft:sand", "7")}})}}),
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kStone}, {{1, 0, 0}, kDirt}}},
        {"points below totalPoints only",
         root("1", {{"0", payload("2", {{"0", stone}, {"1", block("minecraft:dirt", "1")},
                                         {"2", block("minecraft:sand", "2")}, {"01", block("minecraft:sand", "3")}})}}),
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kStone}, {{1, 0, 0}, kDirt}}},
        {"last chunk occurrence, an object before it",
         object("totalBlocks", "1", {{"0", "{}"}, {"0", quoted(payload("1", {{"0", stone}}))}}), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"last chunk occurrence an object",
         object("totalBlocks", "1", {{"0", quoted(payload("1", {{"0", stone}}))}, {"0", "{}"}}),
         kQingXuFailed + "chunk index 0 is not a JSON string"},
        {"last chunk occurrence a number", object("totalBlocks", "1", {{"0", "5"}}),
         kQingXuFailed + "chunk index 0 is not a JSON string"},
        {"totalBlocks a fraction", root("3.0", {{"0", payload("1", {{"0", stone}})}}), missing_total},
        {"totalBlocks a text", root("\"3\"", {{"0", payload("1", {{"0", stone}})}}), missing_total},
        {"totalBlocks an object", root("{}", {{"0", payload("1", {{"0", stone}})}}), missing_total},
        {"totalBlocks missing", root("", {{"0", payload("1", {{"0", stone}})}}), missing_total},
        {"root an array", "[]", missing_total},
        {"totalBlocks negative", root("-1", {}), kQingXuFailed + "totalBlocks is outside the supported range"},
        {"totalBlocks beyond int32", root("2147483648", {}), kQingXuFailed + "totalBlocks is outside the supported range"},
        {"totalBlocks beyond int64", root("18446744073709551615", {}), kQingXuFailed + "totalBlocks is not an integer"},
        {"totalPoints a text", root("1", {{"0", payload("\"1\"", {{"0", stone}})}}), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"totalPoints not a number", root("1", {{"0", payload("\"a\"", {{"0", stone}})}}),
         kQingXuFailed + "chunk index 0: totalPoints is not an integer"},
        {"totalPoints negative", root("1", {{"0", payload("-1", {{"0", stone}})}}),
         kQingXuFailed + "chunk index 0 totalPoints is invalid"},
        {"empty, blank and pointless payloads",
         root("4", {{"0", "{}"}, {"1", " \t\r\n"}, {"2", payload("", {{"0", stone}})},
                    {"3", payload("1", {{"0", stone}})}}),
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"payload an array", root("1", {{"0", "[]"}}), kQingXuFailed + "chunk index 0 payload is not an object"},
        {"payload broken", root("1", {{"0", "{"}}), kQingXuFailed + "chunk index 0: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"},
        {"greatest (chunk, point) wins",
         root("2", {{"1", payload("1", {{"0", block("minecraft:dirt", "4")}})},
                    {"0", payload("6", {{"5", block("minecraft:stone", "4")}, {"2", block("minecraft:sand", "4")}})}}),
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"dotted names", root("1", {{"0", payload("2", {{"0", block("wool.red", "0")}, {"1", block(" glass ", "1")}})}}),
         "", {2, 1, 1}, 2, {{{0, 0, 0}, kRedWool}, {{1, 0, 0}, kGlass}}},
        {"legacy name", single(block("minecraft:wool", "0")), "", {1, 1, 1}, 1, {{{0, 0, 0}, kWhiteWool}}},
        {"unknown name", single(block("minecraft:nothing_like_it", "0")), "", {1, 1, 1}, 1, {{{0, 0, 0}, kUnknown}}},
        {"moved to the minimum corner",
         root("1", {{"0", payload("2", {{"0", block("minecraft:stone", "-5")}, {"1", block("minecraft:dirt", "10")}})}}),
         "", {16, 1, 1}, 2, {{{0, 0, 0}, kStone}, {{15, 0, 0}, kDirt}}},
        {"only empty names", root("1", {{"0", payload("2", {{"0", block("", "0")}, {"1", block(" ", "1")}})}}),
         kQingXuFailed + "QingXu structure has no valid blocks"},
        {"no blocks", root("0", {}), kQingXuFailed + "QingXu structure has no valid blocks"},
        {"span beyond int32",
         root("1", {{"0", payload("2", {{"0", block("minecraft:stone", "-2147483648")},
                                         {"1", block("minecraft:stone", "2147483647")}})}}),
         kQingXuFailed + "QingXu bounds are invalid"},
        {"coordinates as texts and fractions", single(block("minecraft:stone", "\"7\"", "2.9", "-1")), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"block a number", root("1", {{"0", object("totalPoints", "1", {{"0", "5"}})}}),
         kQingXuFailed + "chunk index 0: block is not a JSON string"},
        {"block an object", root("1", {{"0", object("totalPoints", "1", {{"0", "{}"}})}}),
         kQingXuFailed + "chunk index 0: block index 0 is not a JSON string"},
        {"block without Name", single(R"({"X":0,"Y":0,"Z":0})"), kQingXuFailed + "chunk index 0: block is missing Name"},
        {"Name a number", single(R"({"Name":1,"X":0,"Y":0,"Z":0})"), kQingXuFailed + "chunk index 0: block is missing Name"},
        {"block without Z", single(R"({"Name":"minecraft:stone","X":0,"Y":0})"),
         kQingXuFailed + "chunk index 0: block is missing coordinates"},
        {"X not a number", single(block("minecraft:stone", "\"a\"")), kQingXuFailed + "chunk index 0: X is not an integer"},
        {"Y beyond int32", single(block("minecraft:stone", "0", "3000000000")), kQingXuFailed + "chunk index 0: Y exceeds int32"},
        {"blank block skipped", root("1", {{"0", payload("2", {{"0", "  "}, {"1", stone}})}}), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"deep member of the root",
         object("totalBlocks", "1", {{"x", deep_array(kPassedOverDepth)}, {"0", quoted(payload("1", {{"0", stone}}))}}), "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"deep member of a payload",
         root("1", {{"0", object("totalPoints", "1", {{"x", deep_array(kPassedOverDepth)}, {"0", quoted(stone)}})}}), "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"deep member of a block",
         single(R"({"Name":"minecraft:stone","X":0,"Y":0,"Z":0,"d":)" + deep_array(kPassedOverDepth) + "}"), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
    };
}

// GoogleTest builds a new fixture for each test, so no registry or directory is shared between
// tests.
class QingXuTest : public ::testing::Test {
protected:
    // Structures are built from a reference to this registry, so it has to outlive them. As a
    // fixture member it does, since they are locals of the test bodies.
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;

    // Goes through a real file because read takes a path. Each call overwrites the same file, so a
    // document is gone from disk once the next one is written. The result is handed back
    // unchecked, which lets callers expect failures too.
    Result<void> read_text(QingXuStructure& structure, const std::string& json) {
        const auto file = dir / "case.json";
        testkit::write_file_text(file, json);
        return structure.read(file);
    }
};

TEST_F(QingXuTest, Documents) {
    for (const QingXuCase& c : qingxu_cases()) {
        SCOPED_TRACE(c.what);
        // A new structure for each case keeps blocks of an earlier document from passing for the
        // result of a later one.
        QingXuStructure structure(*registry);
        // The read is an argument, so it has finished before expect_outcome starts to look at the
        // structure.
        expect_outcome(structure, read_text(structure, c.json), c.outcome, kAir);
    }
}

// A Java text with waterlogged=true stands in still water, Bedrock's second
// layer; a dry one and a block without the property do not.
TEST_F(QingXuTest, WaterloggedBlocksStandInWater) {
    // Three blocks in a row at x 0, 1 and 2 separate the property set to true, set to false and
    // absent.
    QingXuStructure structure(*registry);
    const std::string json =
        root("1", {{"0", payload("3", {{"0", block("minecraft:oak_stairs[waterlogged=true]", "0")},
                                       {"1", block("minecraft:oak_stairs[waterlogged=false]", "1")},
                                       {"2", block("minecraft:stone", "2")}})}});
    ASSERT_TRUE(read_text(structure, json).ok);
    // Both stairs share one runtime id in the first layer, so waterlogging leaves no trace here
    // and has to show in the second.
    EXPECT_EQ(structure_blocks(structure, kAir),
              (std::map<Position, std::uint32_t>{{{0, 0, 0}, kOakStairs}, {{1, 0, 0}, kOakStairs}, {{2, 0, 0}, kStone}}));
    // The last argument picks layer 1. Comparing the whole map also proves that x 1 and 2 hold no
    // water.
    EXPECT_EQ(testkit::structure_chunk_blocks(structure, kAir, 1),
              (std::map<testkit::BlockPosition, std::uint32_t>{{{0, 0, 0}, kStillWater}}));
}

TEST_F(QingXuTest, BytesInMemoryReadAsTheFile) {
    // The blocks differ in x and y, so the comparison covers the shift on two axes: the dirt ends
    // at x 15, y 3.
    const std::string json = root("1", {{"0", payload("2", {{"0", block("minecraft:stone", "-5")},
                                                           {"1", block("minecraft:dirt", "10", "3")}})}});
    QingXuStructure from_file(*registry);
    QingXuStructure from_memory(*registry);
    ASSERT_TRUE(read_text(from_file, json).ok);
    ASSERT_TRUE(from_memory.read_bytes(json).ok);
    EXPECT_EQ(structure_blocks(from_memory, kAir), structure_blocks(from_file, kAir));
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The broken root fails before a chunk is reached, so no chunk index stands in the
    // message.
    EXPECT_EQ(from_memory.read_bytes("{").error.rfind(kQingXuFailed + "[json.exception.parse_error", 0), 0u);
}

TEST_F(QingXuTest, IndexKeysAndDottedNames) {
    // An index key is plain decimal without sign, spaces or leading zeros, up to the greatest
    // int64. One more than that gives no value instead of wrapping around, and a member such as
    // totalBlocks is told apart from an index the same way.
    const std::pair<const char*, std::optional<std::int64_t>> keys[] = {
        {"0", 0}, {"17", 17}, {"9223372036854775807", INT64_MAX}, {"00", std::nullopt}, {"07", std::nullopt},
        {"-1", std::nullopt}, {"+1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt},
        {"9223372036854775808", std::nullopt}, {"totalBlocks", std::nullopt}};
    for (const auto& [key, index] : keys) EXPECT_EQ(parse_index_key(key), index) << key;
    // The part before the first dot moves to the end behind an underscore. With several dots the
    // rest stays whole, so a.b.c splits into a and b.c; a name without a dot comes back unchanged.
    EXPECT_EQ(swap_dotted_name("wool.red"), "red_wool");
    EXPECT_EQ(swap_dotted_name("a.b.c"), "b.c_a");
    EXPECT_EQ(swap_dotted_name("minecraft:stone"), "minecraft:stone");
}

TEST_F(QingXuTest, SyntaxErrorsAndMissingFiles) {
    QingXuStructure structure(*registry);
    // The document before the extra 1 is valid by itself, so this shows that text after the root
    // refuses the whole file.
    const Result<void> trailing = read_text(structure, single(block("minecraft:stone", "0")) + " 1");
    // Just the prefix is compared, since the remaining words are the JSON library's own.
    EXPECT_EQ(trailing.error.rfind(kQingXuFailed + "[json.exception.parse_error", 0), 0u) << trailing.error;
    const auto missing = dir / "absent.json";
    // The whole message is compared, path included, so the path must be printed in the same form
    // as string() gives.
    EXPECT_EQ(structure.read(missing).error, kQingXuFailed + "cannot open QingXu file: " + missing.string());
}

TEST_F(QingXuTest, IdentityAndRefusedExport) {
    QingXuStructure structure(*registry);
    // The number is written out instead of using the constant, so renumbering the format fails
    // here.
    EXPECT_EQ(structure.id(), 25);
    EXPECT_EQ(structure.name(), "QingXuV1");
    // This structure has a reader alone: asking it to load from a world must give this error.
    EXPECT_EQ(testkit::read_from_world_error(structure), "QingXuV1 has no Oxle FromMCWorld capability");
}

}  // namespace
}  // namespace korvel
