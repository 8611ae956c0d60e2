/*
 * Exercises the probe that picks a format from the shape of a JSON file's root value. Some tests
 * call probe_json_file, which answers 0 when it reaches no verdict; others call detect_format,
 * which then falls back to the extension. The tests cover the shape rules, other extensions, long
 * arrays, oversized tokens and very deep nesting. Nesting past the limit is the exception to the
 * fallback: detection fails with an error naming it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/format_detection.hpp"
#include "core/format_ids.hpp"
#include "formats/common/json_token_window.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// An expected 13 is ambiguous: it is the id of the shape with namespaces and chunkedBlocks, and
// also the .json fallback when no shape matches or the text is malformed.
struct JsonCase {
    const char* what;
    std::string text;
    StructureId expected;  // what detection answers for a file named x.json
};

// The depth counts every bracket level, so 3 gives [[[]]]; a depth of 0 gives an empty string,
// which is not a JSON value.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Near misses sit beside matches to mark each rule's edge. An integer x gives 24, 1.0 with aux
// gives 27, and 1.0 without aux matches nothing. A repeated version key with a different later
// value undoes the match. In the last row the outer brackets add one level to 255, and the single
// element counts as both first and last array, giving 22.
const std::vector<JsonCase>& json_cases() {
    static const std::vector<JsonCase> cases = {
        // Root objects.
        {"version TimeBuilder", R"({"version":"TimeBuilder"})", 26},
        {"block with any version", R"({"version":3,"block":[]})", 26},
        {"version repeated with another value", R"({"version":"TimeBuilder","x":1,"version":"2"})", 13},
        {"final format", R"({"FuHongBuild_FinalFormat":{}})", 28},
        {"FuHong with calculation pos", R"({"FuHongBuild":1,"BlockCalculationPos":[0,0,0]})", 29},
        {"FuHong without calculation pos", R"({"FuHongBuild":{"BlocksList":[]}})", 30},
        {"chunked blocks and namespaces", R"({"namespaces":[],"chunkedBlocks":{}})", 13},
        {"chunked blocks alone", R"({"chunkedBlocks":{}})", 13},
        {"total blocks", R"({"totalBlocks":5})", 25},
        {"size and structure", R"({"size":[1,1,1],"structure":{}})", 36},
        {"dimensions and structure", R"({"dimensions":[1,1,1],"structure":{}})", 36},
        {"nested keys do not count", R"({"a":{"totalBlocks":1}})", 13},
        {"keys are case-sensitive", R"({"TotalBlocks":1})", 13},
        // Root arrays.
        {"empty array", "[]", 13},
        {"arrays first and last", "[[1],{},[2]]", 22},
        {"number, ep object, array", R"([0,{"ep":1},[1]])", 21},
        {"runaway element", R"([{"name":"stone","x":1,"y":2,"z":3}])", 24},
        {"float x with aux", R"([{"name":"stone","aux":0,"x":1.0,"y":2,"z":3}])", 27},
        {"float x without aux", R"([{"name":"stone","x":1.0,"y":2,"z":3}])", 13},
        {"list last with start/end before", R"([{},{"start":1,"end":2},{"list":[]}])", 17},
        {"list last without range", R"([{},{"list":[]}])", 18},
        {"xcha then string", R"([{"xcha":1},"stone"])", 19},
        {"xcha then array", R"([{"xcha":1},[1]])", 20},
        {"xcha alone", R"([{"xcha":1}])", 13},
        {"first not an object", R"([1,{"list":[]}])", 13},
        // Other roots and malformed input.
        {"string root", R"("x")", 13},
        {"two values", R"({"totalBlocks":1} {"totalBlocks":1})", 13},
        {"comment", "/* c */ {\"totalBlocks\":1}", 13},
        {"byte-order mark", "\xEF\xBB\xBF{\"totalBlocks\":1}", 25},
        {"truncated", R"({"totalBlocks":)", 13},
        {"256 levels", "[" + nested_arrays(255) + "]", 22},
    };
    return cases;
}

TEST(JsonFormatProbe, VerdictsOnFiles) {
    testkit::TempDir dir;
    for (const JsonCase& c : json_cases()) {
        // Every case overwrites the same file, so the extension stays fixed and only the content
        // can change the verdict.
        const auto file = dir / "x.json";
        testkit::write_file_text(file, c.text);
        auto result = detect_format(file);
        ASSERT_TRUE(result.ok) << c.what << ": " << result.error;
        EXPECT_EQ(result.value.id, c.expected) << c.what;
    }
}

TEST(JsonFormatProbe, OtherJsonExtensionsAreProbed) {
    testkit::TempDir dir;
    testkit::write_file_text(dir / "a.covstructure", R"({"totalBlocks":1})");
    testkit::write_file_text(dir / "b.reb", R"([[0],[1]])");
    // Neither value has the type a real size or structure would have: the presence of the two root
    // keys is enough for 36.
    testkit::write_file_text(dir / "c.building", R"({"size":1,"structure":2})");
    testkit::write_file_text(dir / "d.covstructure", R"({"nothing":1})");
    EXPECT_EQ(probe_json_file(dir / "a.covstructure").value, 25);
    EXPECT_EQ(detect_format(dir / "b.reb").value.id, 22);
    EXPECT_EQ(detect_format(dir / "c.building").value.id, 36);
    // No known key is present, so the probe has no verdict and the extension supplies 36.
    EXPECT_EQ(detect_format(dir / "d.covstructure").value.id, 36);
}

// Many elements: only first, second, second-to-last and last decide, and the
// probe's state stays small however long the array is.
TEST(JsonFormatProbe, LongArraysKeepTheirEnds) {
    testkit::TempDir dir;
    std::string text = "[{\"a\":1},{\"start\":0}";
    // These middle elements must not affect the verdict, and neither must the objects nested
    // inside them.
    for (int i = 0; i < 20000; ++i) text += ",{\"b\":[1,2,{\"c\":3}]}";
    text += ",{\"start\":1,\"end\":2},{\"list\":[]}]";
    testkit::write_file_text(dir / "long.json", text);
    // The second element has a start but no end, so the range must come from the second-to-last
    // one. With list in the last element that gives 17, as in the short array of the table above.
    EXPECT_EQ(probe_json_file(dir / "long.json").value, 17);
}

// Runs of blanks are cut and an endless number stops the probe. (Strings
// pass whole, since some formats hold texts of any size: the window's test.)
TEST(JsonFormatProbe, HostileTokenLengths) {
    testkit::TempDir dir;
    // Sixteen times the longest blank run the window keeps, so the run has to be cut for the
    // document to be read.
    const std::string run(16 * kMaxBlankRun, ' ');
    const struct {
        const char* what;
        // In the last two rows totalBlocks has already been read when the bad value arrives, yet
        // the answer is 0: a verdict needs the whole document to be readable. The long number is a
        // 1 followed by kMaxJsonNumberBytes zeros, one digit over the limit.
        std::string text;
        StructureId expected;
    } cases[] = {
        {"valid", R"({"totalBlocks":5})", 25},
        {"long blank runs", run + R"({"totalBlocks":)" + run + "5" + std::string(run.size(), '\n') + "}" + run, 25},
        {"blank run then a bad token", R"({"totalBlocks":)" + run + "x}", 0},
        {"long number", R"({"totalBlocks":1)" + std::string(kMaxJsonNumberBytes, '0') + "}", 0},
    };
    for (const auto& c : cases) {
        testkit::write_file_text(dir / "x.json", c.text);
        EXPECT_EQ(probe_json_file(dir / "x.json").value, c.expected) << c.what;
    }
}

// A value nested past what the probe follows leaves the file's shape unknown:
// detection names the nesting, whatever format the rest of the file has,
// rather than guessing a format by the extension and reporting its fault.
TEST(JsonFormatProbe, DeepNestingIsNamedForEveryJsonFormat) {
    // Far beyond the 256 levels accepted above, and deep enough that a parser recursing once per
    // level would risk running out of stack.
    constexpr int kMillionLevels = 1000000;
    const std::string deep = nested_arrays(kMillionLevels);
    const std::string shallow = "[0]";
    struct Shape {
        const char* format;
        StructureId id;
        const char* file_name;
        // The document is before, then the nested value, then after. Swapping only the middle part
        // keeps the deciding keys and elements identical between the shallow and the deep file.
        std::string before;  // the document up to the nested value
        std::string after;
    };
    // The nested value sits in different places: before the deciding string for GangBanV3, inside
    // the deciding list for GangBanV1, and in a middle element that decides nothing for GangBanV6.
    // The error must be the same wherever the limit is met.
    const Shape shapes[] = {
        {"GangBanV1", kGangBanV1Id, "x.json", R"([{},{"start":1,"end":2},{"list":)", "}]"},
        {"GangBanV2", kGangBanV2Id, "x.json", R"([{},{"list":)", "}]"},
        {"GangBanV3", kGangBanV3Id, "x.json", R"([{"xcha":)", R"(},"stone"])"},
        {"GangBanV4", kGangBanV4Id, "x.json", R"([{"xcha":1},)", "]"},
        {"GangBanV5", kGangBanV5Id, "x.json", R"([0,{"ep":)", "},[1]]"},
        {"GangBanV6", kGangBanV6Id, "x.json", "[[1],", ",[2]]"},
        {"RunAway", kRunAwayId, "x.json", R"([{"name":"stone","x":1,"y":2,"z":3,"nbt":)", "}]"},
        {"FuHongV1", kFuHongV1Id, "x.json", R"([{"name":"stone","aux":0,"x":1.0,"y":2,"z":3,"nbt":)", "}]"},
        {"FuHongV2", kFuHongV2Id, "x.json", R"({"FuHongBuild_FinalFormat":)", "}"},
        {"FuHongV3", kFuHongV3Id, "x.json", R"({"BlockCalculationPos":[0,0,0],"FuHongBuild":)", "}"},
        {"FuHongV4", kFuHongV4Id, "x.json", R"({"FuHongBuild":{"BlocksList":)", "}}"},
        {"TimeBuilder", kTimeBuilderV1Id, "x.json", R"({"version":"TimeBuilder","block":)", "}"},
        {"QingXu", kQingXuV1Id, "x.json", R"({"totalBlocks":1,"chunks":)", "}"},
        {"MianYangV1", kMianYangV1Id, "x.json", R"({"namespaces":[],"chunkedBlocks":)", "}"},
        {"CovStructure", kCovStructureId, "x.covstructure", R"({"size":[1,1,1],"structure":)", "}"},
    };
    testkit::TempDir dir;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.format);
        const auto file = dir / shape.file_name;
        // The shape is the format's own: shallow, it is detected as such.
        testkit::write_file_text(file, shape.before + shallow + shape.after);
        const auto shallow_result = detect_format(file);
        // The shallow file is the control: without it, a wrong template could reach the nesting
        // error below without ever having the format's shape.
        ASSERT_TRUE(shallow_result.ok) << shallow_result.error;
        EXPECT_EQ(shallow_result.value.id, shape.id);
        testkit::write_file_text(file, shape.before + deep + shape.after);
        // Comparing the full text also rules out a fallback by extension, which would bring a
        // different error or none.
        EXPECT_EQ(detect_format(file).error, "JSON nesting exceeds limit: " + file.string());
    }
}

}  // namespace
}  // namespace korvel
