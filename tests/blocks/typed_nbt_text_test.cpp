/*
 * Checks the conversion of SNBT or JSON text into little-endian NBT bytes by parsing a text,
 * reading the bytes back and comparing trees. Refusals are checked by their exact message,
 * including the offset where one is reported. Later tests cover the limits on nesting depth and on
 * the memory a tree may take while it is built. They also separate malformed text, which a lenient
 * reader may drop, from text over the memory bound, which must raise an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/typed_nbt_text.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

// The prefix tells which reader refused the text, so the expectations also pin down whether it was
// taken as SNBT or as JSON.
const std::string kSnbtPrefix = "解析 MianYang typed NBT 失败: ";
const std::string kJsonPrefix = "JSON 转 typed NBT 失败: ";
// Large enough never to refuse, so a parse can be measured by what it takes.
constexpr std::uint64_t kUnboundedTree = UINT64_MAX;

// Besides decoding, this requires an empty root name and no bytes left after the root, so stray
// output fails every test that uses it.
nbt::tag_compound read_back(const std::vector<std::uint8_t>& bytes) {
    std::istringstream stream(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    auto [name, root] = nbt::io::read_compound(stream, endian::little);
    EXPECT_EQ(name, "");
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
    return std::move(*root);
}

nbt::tag_compound parse_ok(std::string_view text) {
    auto result = parse_typed_nbt(text);
    EXPECT_TRUE(result.ok) << text << " -> " << result.error;
    // Returns an empty compound after a recorded failure, because the ASSERT macros cannot be used
    // in a function that returns a value. Empty bytes are a valid result for blank text and cannot
    // be read back.
    if (!result.ok || result.value.empty()) return {};
    return read_back(result.value);
}

std::string parse_error(std::string_view text) {
    auto result = parse_typed_nbt(text);
    EXPECT_FALSE(result.ok) << text;
    return result.error;
}

std::string snbt_error(const std::string& message, std::size_t offset) {
    return kSnbtPrefix + message + " (SNBT offset " + std::to_string(offset) + ")";
}

// Blank text is a success with zero bytes, not an empty compound, so callers must check for
// emptiness before decoding.
TEST(TypedNbtText, EmptyTextHasNoBytes) {
    for (const char* text : {"", " \t\r\n "}) {
        auto result = parse_typed_nbt(text);
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.value.empty());
    }
}

TEST(TypedNbtText, SnbtScalarsAndContainers) {
    nbt::tag_compound item = parse_ok("{Count:1b,id:'minecraft:stone'}");
    EXPECT_EQ(item, (nbt::tag_compound{{"Count", nbt::tag_byte(1)}, {"id", nbt::tag_string("minecraft:stone")}}));
    struct Case {
        const char* text;
        nbt::tag_compound expected;
    };
    // Percent and plus decoding runs before parsing: '1+1' turns into "1 1", and %2B5.0 into +5.0,
    // a double. A number needs a digit before the point, so .5 stays a string, as does the
    // mixed-case True. A later duplicate key wins, and an unknown escape such as \q just loses its
    // backslash. An empty root name may precede the compound, and a bare scalar is wrapped in a
    // compound under an empty key.
    const Case cases[] = {
        {"{Count:1}", {{"Count", nbt::tag_int(1)}}},
        {"{a:'1+1'}", {{"a", nbt::tag_string("1 1")}}},
        {"{a:%2B5.0}", {{"a", nbt::tag_double(5.0)}}},
        {"{a:.5}", {{"a", nbt::tag_string(".5")}}},
        {"{a:1.5}", {{"a", nbt::tag_double(1.5)}}},
        {"{a:1.5f}", {{"a", nbt::tag_float(1.5f)}}},
        {"{a:5d}", {{"a", nbt::tag_double(5.0)}}},
        {"{a:5L}", {{"a", nbt::tag_long(5)}}},
        {"{a:-7s,b:TRUE,c:false,d:True}", {{"a", nbt::tag_short(-7)}, {"b", nbt::tag_byte(1)},
                                            {"c", nbt::tag_byte(0)}, {"d", nbt::tag_string("True")}}},
        {"{a:1,a:2}", {{"a", nbt::tag_int(2)}}},
        {"{a:[ B;1b,true]}", {{"a", nbt::tag_byte_array{1, 1}}}},
        {"{a:[I;]}", {{"a", nbt::tag_int_array{}}}},
        {"{a:[L; ]}", {{"a", nbt::tag_long_array{}}}},
        {"{a:[l;-9223372036854775808L]}", {{"a", nbt::tag_long_array{std::numeric_limits<std::int64_t>::min()}}}},
        {"{a:'\\u00e9'}", {{"a", nbt::tag_string("\xC3\xA9")}}},
        {"{a:\"\\ud83d\\ude00\"}", {{"a", nbt::tag_string("\xF0\x9F\x98\x80")}}},
        {"{a:'x\\\"\\'\\/\\\\\\b\\f\\n\\r\\t\\q'}", {{"a", nbt::tag_string("x\"'/\\\b\f\n\r\tq")}}},
        {"{'':1,\"k y\":2}", {{"", nbt::tag_int(1)}, {"k y", nbt::tag_int(2)}}},
        {"{a:1e3,b:-2E-1f}", {{"a", nbt::tag_double(1000.0)}, {"b", nbt::tag_float(-0.2f)}}},
        {"{a:x:y[z}", {{"a", nbt::tag_string("x:y[z")}}},
        {"\"\":{id:'Chest'}", {{"id", nbt::tag_string("Chest")}}},
        {"hello", {{"", nbt::tag_string("hello")}}},
        {"{a:1b} ", {{"a", nbt::tag_byte(1)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ok(c.text), c.expected) << c.text;
}

TEST(TypedNbtText, NestedListsAndCompounds) {
    nbt::tag_compound root = parse_ok("{Items:[{Slot:0b},{Slot:1b}],Pos:[[1,2],[3]],E:[]}");
    const auto& items = root.at("Items").as<nbt::tag_list>();
    // Stops here on a wrong size, before the second element is accessed.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.el_type(), nbt::tag_type::Compound);
    EXPECT_EQ(items.at(1).as<nbt::tag_compound>().at("Slot").as<nbt::tag_byte>().get(), 1);
    EXPECT_EQ(root.at("Pos").as<nbt::tag_list>().at(1).as<nbt::tag_list>().size(), 1u);
    EXPECT_TRUE(root.at("E").as<nbt::tag_list>().empty());
}

TEST(TypedNbtText, JsonObjects) {
    // JSON numbers carry no type suffix, so even a whole 1 becomes a double, where SNBT would give
    // an int.
    EXPECT_EQ(parse_ok(R"({"Count":1})"), (nbt::tag_compound{{"Count", nbt::tag_double(1.0)}}));
    // A string under blockCompleteNBT is parsed as SNBT and replaces the whole document, so x is
    // lost. When the member is not a string, as with 5 below, it is kept as an ordinary tag.
    EXPECT_EQ(parse_ok(R"({"blockCompleteNBT":"{Command:'say'}","x":5})"),
              (nbt::tag_compound{{"Command", nbt::tag_string("say")}}));
    // A plus sign in a JSON string survives, unlike the one in the SNBT case '1+1'.
    EXPECT_EQ(parse_ok(R"({"a":"1+1","b":true,"c":[1,2.5],"d":{"e":"f"}})"),
              (nbt::tag_compound{{"a", nbt::tag_string("1+1")},
                                 {"b", nbt::tag_byte(1)},
                                 {"c", nbt::tag_list::of<nbt::tag_double>({1.0, 2.5})},
                                 {"d", nbt::tag_compound{{"e", nbt::tag_string("f")}}}}));
    EXPECT_EQ(parse_ok(R"({"blockCompleteNBT":5,"y":"z"})"),
              (nbt::tag_compound{{"blockCompleteNBT", nbt::tag_double(5.0)}, {"y", nbt::tag_string("z")}}));
    // An object under an empty key is taken as the root itself, so its members move up one level.
    EXPECT_EQ(parse_ok(R"({"":{"inner":1}})"), (nbt::tag_compound{{"inner", nbt::tag_double(1.0)}}));
    EXPECT_EQ(parse_error(R"({"a":null})"), kJsonPrefix + "JSON NBT 不支持 null");
    // NBT lists hold a single tag type, so an array mixing a number and a string cannot be
    // represented.
    EXPECT_EQ(parse_error(R"({"a":[1,"s"]})"), kJsonPrefix + "JSON NBT 数组包含不同 tag 类型");
}

TEST(TypedNbtText, ErrorsCarryOffsets) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t offset;
    };
    // Offsets count characters of the decoded text: {a:%2B5} becomes {a:+5}, and 5 is the position
    // just after "+5", where the raw text would give 7. A bad value is generally reported past its
    // last character, a missing one where it should begin. The array prefix needs its semicolon
    // right after the letter, so "[B ;" is read as a plain list.
    const Case cases[] = {
        {"{a:[1,2b]}", "NBT list 包含不同 tag 类型", 8},
        {"{a:1,}", "compound key 为空", 5},
        {"{a:}", "标签值为空", 3},
        {"{a:1", "compound 项之间缺少逗号", 4},
        {"{a:", "标签值被截断", 3},
        {"{a:300b}", "byte 数值无效", 7},
        {"{a:%2B5}", "int 数值无效", 5},
        {"{a:[B;1,2]}", "byte array 包含非 byte 值", 7},
        {"{a:[I;1,2b]}", "int array 包含非 int 值", 10},
        {"{a:[L;1L 2L]}", "long array 项之间缺少逗号", 9},
        {"{a:[B ;1b]}", "list 项之间缺少逗号", 6},
        {"{a:1e400d}", "浮点数值无效", 9},
        {"{a:%2B-1.0}", "浮点数值无效", 8},
        {"{a:99999999999}", "int 数值无效", 14},
        {"{a:'\\ude00'}", "Unicode 低代理项缺少高代理项", 10},
        {"{a:'\\ud83dx'}", "Unicode 高代理项缺少低代理项", 10},
        {"{a:'\\ud83d\\u0041'}", "Unicode 低代理项无效", 16},
        {"{a:'\\u00g0'}", "Unicode 转义包含非法十六进制字符", 9},
        {"{a:'\\u00", "Unicode 转义被截断", 8},
        {"{a:'abc", "字符串没有结束引号", 7},
        {"{a:'\\", "字符串转义被截断", 5},
        {"{a 1}", "compound key 后缺少冒号", 3},
        {"{a:1} x", "根标签后存在多余内容", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), snbt_error(c.message, c.offset)) << c.text;
}

TEST(TypedNbtText, ErrorsWithoutOffsets) {
    // The text parses, but a list cannot be the root, so there is no position to blame.
    EXPECT_EQ(parse_error("[1,2]"), kSnbtPrefix + "NBT 根标签不是 compound");
    // An escape needs two hex digits. Here '}' takes the place of the second, while in the next
    // case the text ends after the first, which gives a different message.
    EXPECT_EQ(parse_error("{a:%2}"), kSnbtPrefix + "URL percent escape 无效");
    EXPECT_EQ(parse_error("{a:1}%2"), kSnbtPrefix + "URL percent escape 被截断");
}

TEST(TypedNbtText, NestingIsBounded) {
    // Unclosed brackets are enough, as the depth limit must trip long before the end of the text
    // is reached. Without it, input this deep could exhaust the stack of a recursive parser.
    const std::string deep_snbt = std::string(100000, '[');
    EXPECT_EQ(parse_error(deep_snbt).rfind(kSnbtPrefix + "SNBT 嵌套层数超过 512", 0), 0u);
    std::string deep_json = "{\"a\":";
    for (int i = 0; i < 100000; ++i) deep_json += '[';
    // The brackets are closed here so that the text is complete JSON and reaches the JSON reader.
    for (int i = 0; i < 100000; ++i) deep_json += ']';
    deep_json += '}';
    EXPECT_EQ(parse_error(deep_json), kJsonPrefix + "JSON NBT 嵌套层数超过 512");
    // The compound is one level and the 511 lists make 512, exactly the deepest nesting allowed.
    std::string allowed = "{a:";
    for (int i = 0; i < 511; ++i) allowed += '[';
    for (int i = 0; i < 511; ++i) allowed += ']';
    allowed += '}';
    EXPECT_TRUE(parse_typed_nbt(allowed).ok);
}

TEST(TypedNbtText, TreeMemoryIsBounded) {
    // "{}," is three bytes of text and some 70 bytes of tree.
    std::string empties = "{l:[{}";
    for (int i = 1; i < 2000; ++i) empties += ",{}";
    empties += "]}";
    constexpr std::uint64_t kLimit = 64 * 1024;
    // Uses the parser directly to set a small bound, and returns the exception's message so that a
    // refusal and a success can be compared as text.
    const auto error_of = [&](const std::string& text) {
        try {
            SnbtParser(text, kLimit).parse_value();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string refusal = "NBT tag tree exceeds soft_memory_budget (65536 bytes)";
    // Searching backwards from position 0 matches only at the start, which leaves the rest of the
    // message free to vary.
    EXPECT_EQ(error_of(empties).rfind(refusal, 0), 0u) << error_of(empties);
    // Ten thousand longs of 8 bytes need 80000 bytes, over the bound of 65536, so typed arrays
    // must be counted as well as lists.
    std::string longs = "{a:[L;1L";
    for (int i = 1; i < 10000; ++i) longs += ",1L";
    longs += "]}";
    EXPECT_EQ(error_of(longs).rfind(refusal, 0), 0u) << error_of(longs);
    EXPECT_EQ(error_of("{a:[{},{}],b:\"text\"}"), "no error");
    EXPECT_TRUE(parse_typed_nbt(empties).ok) << "the default bound holds far more";
}

// A list of n copies of `element` under `member`, written as SNBT (unquoted
// keys, so not JSON) or as JSON.
std::string list_of(const std::string& member, const std::string& element, int n) {
    // The first element is written unconditionally, so n must be at least 1 for the count to be
    // right.
    std::string list = "[" + element;
    for (int i = 1; i < n; ++i) list += "," + element;
    return "{" + member + ":" + list + "]}";
}

TEST(TypedNbtText, EveryTreeCountsAgainstTheGivenBound) {
    constexpr std::uint64_t kLimit = 64 * 1024;
    const std::string refusal = "NBT tag tree exceeds soft_memory_budget (65536 bytes)";
    struct Case {
        std::string text;
        std::string prefix;  // of the refusal; empty: within the bound
    };
    // The prefixes show which stage refuses. SNBT carried inside a JSON member is held to the same
    // bound as plain SNBT, and the three small lists make sure ordinary input still passes.
    const std::vector<Case> cases = {
        {list_of("l", "{}", 2000), kSnbtPrefix + refusal + " (SNBT offset "},
        {"{\"blockCompleteNBT\":\"" + list_of("l", "{}", 2000) + "\"}", kSnbtPrefix + refusal + " (SNBT offset "},
        // The JSON document of empty objects passes the bound before any tag is made.
        {list_of("\"l\"", "{}", 2000), kSnbtPrefix + refusal},
        {"[" + list_of("\"l\"", "{}", 2000) + "]", kSnbtPrefix + refusal},
        // Numbers take 16 bytes of document each (32 once the array's storage
        // has doubled past them), but 40 of tree as doubles.
        {list_of("\"l\"", "0", 1500), kJsonPrefix + refusal},
        {list_of("\"l\"", "{}", 100), ""},
        {list_of("l", "{}", 100), ""},
        {list_of("\"l\"", "\"text\"", 100), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto bounded = parse_typed_nbt(c.text, kLimit);
        if (c.prefix.empty()) {
            EXPECT_TRUE(bounded.ok) << bounded.error;
            continue;
        }
        ASSERT_FALSE(bounded.ok);
        EXPECT_EQ(bounded.error.rfind(c.prefix, 0), 0u) << bounded.error;
        // A reader that drops malformed text refuses the file for this one.
        EXPECT_THROW((void)parse_typed_nbt_or_drop(c.text, kLimit), std::runtime_error);
        // The default bound holds far more (a list root is still no compound).
        EXPECT_EQ(parse_typed_nbt(c.text).error.find(refusal), std::string::npos);
    }
    // Malformed text, by contrast, gives an empty result without throwing, so a caller can tell
    // bad input from input over the bound.
    for (const char* malformed : {"{a:[1,2b]}", "{\"a\":null}", "%zz"}) {
        EXPECT_TRUE(parse_typed_nbt_or_drop(malformed, kLimit).empty()) << malformed;
    }
    EXPECT_FALSE(parse_typed_nbt_or_drop("{a:1b}", kLimit).empty());
}

// The decoded copy of an SNBT text stands beside its tree while it is built.
TEST(TypedNbtText, TheTextsWorkingCopyCountsBesideItsTree) {
    const std::string text = "{a:\"" + std::string(100000, 's') + "\"}";
    nbt::TreeAllowance unbounded(kUnboundedTree);
    const std::unique_ptr<nbt::tag> tree = parse_snbt(text, unbounded);
    // Once built, the tree alone stays counted: the string's text and little else.
    const std::uint64_t tree_only = unbounded.taken();
    // The working copy would add a full allocation of the text's size. Staying under half of that
    // above the tree shows its charge was given back after parsing.
    EXPECT_LT(tree_only, nbt::tree_bytes(*tree) + nbt::allocation_bytes(text.size()) / 2);
    // An allowance of just the finished tree's size must fail, because the decoded copy is charged
    // at the same time during parsing. Adding room for that copy is enough to succeed.
    nbt::TreeAllowance only_tree(tree_only);
    EXPECT_THROW((void)parse_snbt(text, only_tree), std::runtime_error);
    nbt::TreeAllowance with_copy(tree_only + nbt::allocation_bytes(text.size() + 3));
    EXPECT_NO_THROW((void)parse_snbt(text, with_copy));
}

TEST(TypedNbtText, FloatNarrowingSaturatesWithoutUndefinedBehaviour) {
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it narrows to infinity
    // with its sign kept. By contrast 1e400d, too large even for a double, is refused as an error.
    EXPECT_EQ(parse_ok("{a:1e39f}").at("a").as<nbt::tag_float>().get(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_ok("{a:-1e39f}").at("a").as<nbt::tag_float>().get(), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace korvel
