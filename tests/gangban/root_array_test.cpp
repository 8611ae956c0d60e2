// The root-array reader: entries arrive one by one with their index, and every
// malformed document fails with its own text.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/common/json_token_window.hpp"
#include "formats/fuhong_gangban/gangban_root_array.hpp"

namespace korvel {
namespace {

using nlohmann::json;

// The entries of a document as "index=value" texts, or the failure text.
std::string read_document(const std::string& text, std::uint64_t entry_limit = kUnlimitedEntryBytes) {
    std::istringstream input(text);
    // Entries pile up here as they arrive. If the document fails later on, the text is dropped and
    // just the error is returned, so an error case doesn't show which entries came before it.
    std::string seen;
    try {
        parse_gangban_root_array(
            input,
            [&](std::uint64_t index, json&& entry) { seen += std::to_string(index) + "=" + entry.dump() + " "; },
            entry_limit);
    } catch (const std::runtime_error& error) {
        // Failures of the reader itself are runtime_error. The JSON library's own exceptions
        // derive from std::exception alone, so one that escaped unwrapped would fail the test and
        // not turn up here as an expected text.
        return std::string("error: ") + error.what();
    }
    return seen;
}

TEST(GangBanRootArray, DeliversEachEntryOnce) {
    // Expected texts use dump's compact form with a blank after each entry. An empty root makes no
    // call at all, a repeated key keeps its last value, and 18446744073709551615, the largest
    // uint64, must come through without rounding to a double.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", ""},
        {" [ ] \n", ""},
        {R"([1, [2, 3], {"k": null}])", R"(0=1 1=[2,3] 2={"k":null} )"},
        {R"([{"a": 1, "a": 2}])", R"(0={"a":2} )"},
        {R"(["s", true, -4, 18446744073709551615, 1.5, [[[]]], {"o": {"p": [1]}}])",
         R"(0="s" 1=true 2=-4 3=18446744073709551615 4=1.5 5=[[[]]] 6={"o":{"p":[1]}} )"},
        // Entry arrays are built in the storage of the one before: none shows another's elements.
        {"[[1, 2, 3], [4], [[5, 6]], [], 7, [8]]", "0=[1,2,3] 1=[4] 2=[[5,6]] 3=[] 4=7 5=[8] "},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_document(text), expected) << text;
}

// The callback may move an entry out and keep it. Later entries must not write into what was
// taken, even when those between were left unmoved.
TEST(GangBanRootArray, EntriesTheCallbackKeepsStayWhole) {
    std::istringstream input("[[1, 2], [3], [4, [5]], [], [6]]");
    std::vector<json> kept;
    parse_gangban_root_array(input, [&](std::uint64_t index, json&& entry) {
        if (index % 2 == 0) kept.push_back(std::move(entry));
    });
    EXPECT_EQ(json(kept).dump(), "[[1,2],[4,[5]],[6]]");
}

TEST(GangBanRootArray, LongBlankRunsAndAByteOrderMarkReadAsShortOnes) {
    // Eight MiB, used twice between tokens. The 5000 blanks inside the string must all survive, as
    // they are part of the value.
    const std::string blanks(8 << 20, ' ');
    EXPECT_EQ(read_document("\xEF\xBB\xBF[1," + blanks + "\"a " + std::string(5000, ' ') + "b\"" + blanks + "]"),
              "0=1 1=\"a " + std::string(5000, ' ') + "b\" ");
}

// What passes through a window, or its failure text.
std::string drain(JsonTokenWindow& window) {
    std::string passed;
    std::vector<char> piece(65536);
    try {
        // Reads from the buffer directly until it gives zero bytes. An istream's own read
        // functions would catch an exception from the buffer and just set badbit, and the message
        // would be lost.
        while (const std::streamsize got = window.sgetn(piece.data(), static_cast<std::streamsize>(piece.size()))) {
            passed.append(piece.data(), static_cast<std::size_t>(got));
        }
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
    return passed;
}

// The window works on the stream's buffer, so the stream is declared first and outlives it.
std::string through_window(const std::string& text, std::uint64_t element_limit = kMaxJsonStringBytes) {
    std::istringstream source(text);
    JsonTokenWindow window(*source.rdbuf(), element_limit);
    return drain(window);
}

TEST(JsonTokenWindow, CutsRunsBetweenTokensOnly) {
    // The escaped quote doesn't close the string, so the 5000 blanks after it are still inside and
    // must pass uncut.
    const std::string inside = "\"x\\\" " + std::string(5000, ' ') + "\"";
    // The newlines and the tab form a single run. It keeps its first kMaxBlankRun characters, so
    // the tab at its end is gone from the expected text.
    EXPECT_EQ(through_window("[" + std::string(10000, ' ') + inside + std::string(5000, '\n') + "\t]"),
              "[" + std::string(kMaxBlankRun, ' ') + inside + std::string(kMaxBlankRun, '\n') + "]");
}

TEST(JsonTokenWindow, RefusesStringsAndNumbersPastTheirBound) {
    // The sign counts as a byte, so this is exactly kMaxJsonNumberBytes long and still passes; one
    // more digit is refused.
    const std::string longest_number = "-" + std::string(kMaxJsonNumberBytes - 1, '7');
    struct Case {
        std::string text;
        std::uint64_t element_limit;
        std::string expected;  // empty: the text passes whole
    };
    // In the first case an escaped quote of two bytes and 998 letters make 1000, just at the
    // limit. In the third, 1000 backslashes pair up and the next one escapes the quote, so the
    // string runs on past the limit. Offsets count from zero and point at the opening quote or
    // first digit. Object keys are bounded like values, and a number's fraction and exponent count
    // towards its length.
    const std::vector<Case> cases = {
        {"[\"\\\"" + std::string(998, 'a') + "\", " + longest_number + ", true]", 1000, ""},
        {"[1, \"" + std::string(1001, 'a'), 1000, "error: JSON string at byte 4 exceeds soft_memory_budget (1000 bytes)"},
        // Escaped quotes do not end the string.
        {"[\"" + std::string(1000, '\\') + "\\\"x\"]", 1000, "error: JSON string at byte 1 exceeds soft_memory_budget (1000 bytes)"},
        {"{\"" + std::string(1001, 'k') + "\": 1}", 1000, "error: JSON string at byte 1 exceeds soft_memory_budget (1000 bytes)"},
        {"[0," + longest_number + "7]", 1000, "error: JSON number at byte 3 exceeds 4096 bytes"},
        {"[0.5e" + std::string(kMaxJsonNumberBytes, '0') + "]", 1000, "error: JSON number at byte 1 exceeds 4096 bytes"},
        // Past the largest element limit, the fixed bound holds.
        {"[\"" + std::string(kMaxJsonStringBytes + 1, 'a'), std::uint64_t{1} << 40,
         "error: JSON string at byte 1 exceeds 16777216 bytes"},
    };
    for (const Case& c : cases) {
        const std::string got = through_window(c.text, c.element_limit);
        // Compares with == and prints 80 characters at most, as a plain EXPECT_EQ could print
        // texts of many megabytes.
        EXPECT_TRUE(c.expected.empty() ? got == c.text : got == c.expected) << got.substr(0, 80);
    }
}

TEST(JsonTokenWindow, PassesStringsOfAnyLengthWhenAsked) {
    const std::string string_token = "\"" + std::string(kMaxJsonStringBytes + 1, 'a') + "\"";
    std::istringstream source("[" + std::string(10000, ' ') + string_token + "]");
    // The tag lifts the bound on strings alone: blank runs are still cut, and the number below is
    // still refused.
    JsonTokenWindow window(*source.rdbuf(), AnyLengthJsonStrings{});
    EXPECT_TRUE(drain(window) == "[" + std::string(kMaxBlankRun, ' ') + string_token + "]");
    // Numbers keep their bound.
    std::istringstream number("[\"a\", " + std::string(kMaxJsonNumberBytes + 1, '1') + "]");
    JsonTokenWindow numbers(*number.rdbuf(), AnyLengthJsonStrings{});
    EXPECT_EQ(drain(numbers), "error: JSON number at byte 6 exceeds 4096 bytes");
}

TEST(GangBanRootArray, StopsAtAHugeStringBeforeTheParserHoldsIt) {
    // 64 MiB of one string stops once the entry limit's worth has passed.
    const std::string text = "[[0], \"" + std::string(std::size_t{64} << 20, 'q') + "\"]";
    EXPECT_EQ(read_document(text, 100000), "error: JSON string at byte 6 exceeds soft_memory_budget (100000 bytes)");
}

TEST(GangBanRootArray, RefusesOtherDocuments) {
    // These positions count from one, unlike the window's offsets: in "[1] [2]" the second bracket
    // is byte 5, and the end of "[1, 2" is byte 6. Text after the root array fails even though its
    // entries were complete.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a": [1]})", "error: root is not an array"},
        {"5", "error: root is not an array"},
        {R"("text")", "error: root is not an array"},
        {"null", "error: root is not an array"},
        {"[1] [2]", "error: JSON parse error at byte 5: "},
        {"[1] x", "error: JSON parse error at byte 5: "},
        {"", "error: JSON parse error at byte 1: "},
        {"[1, 2", "error: JSON parse error at byte 6: "},
        {"[1,]", "error: JSON parse error at byte 4: "},
        {"[1] // note", "error: JSON parse error at byte 5: "},
        {"[\"\xff\"]", "error: JSON parse error at byte 3: "},
    };
    for (const auto& [text, expected] : cases) {
        const std::string got = read_document(text);
        // Compares the start alone, because the JSON library's own wording follows the position.
        EXPECT_EQ(got.substr(0, expected.size()), expected) << text << " -> " << got;
    }
}

TEST(GangBanRootArray, EventsOutOfPlaceAreRecorded) {
    // Events a well-formed parse never sends still get their texts, first one winning.
    RootArrayEntrySax sax([](std::uint64_t, json&&) {});
    // A named string, since the handler's key event takes its argument by non-const reference.
    std::string key = "k";
    EXPECT_FALSE(sax.null());
    EXPECT_EQ(sax.sax_error_text(), "root is not an array");
    RootArrayEntrySax keys([](std::uint64_t, json&&) {});
    EXPECT_TRUE(keys.start_array(0));
    EXPECT_FALSE(keys.key(key));
    EXPECT_EQ(keys.sax_error_text(), "object key appears outside an object");
    // This event is out of place as well, but the text of the first failure stays. That is why
    // each kind of misplaced event below gets a handler of its own.
    EXPECT_FALSE(keys.end_object());
    EXPECT_EQ(keys.sax_error_text(), "object key appears outside an object");
    RootArrayEntrySax ends([](std::uint64_t, json&&) {});
    EXPECT_TRUE(ends.start_array(0));
    EXPECT_TRUE(ends.start_object(0));
    EXPECT_FALSE(ends.end_array());
    EXPECT_EQ(ends.sax_error_text(), "mismatched array terminator");
    RootArrayEntrySax members([](std::uint64_t, json&&) {});
    EXPECT_TRUE(members.start_array(0));
    EXPECT_TRUE(members.start_object(0));
    // Inside an object a value needs a key event before it; without one there is no member to
    // store it in.
    EXPECT_FALSE(members.boolean(true));
    EXPECT_EQ(members.sax_error_text(), "object value is missing its key");
    RootArrayEntrySax closed([](std::uint64_t, json&&) {});
    EXPECT_TRUE(closed.start_array(0));
    EXPECT_TRUE(closed.end_array());
    EXPECT_FALSE(closed.start_object(0));
    EXPECT_EQ(closed.sax_error_text(), "JSON value follows the root array");
    EXPECT_FALSE(closed.end_array());
    EXPECT_EQ(closed.sax_error_text(), "JSON value follows the root array");
}

TEST(GangBanRootArray, CallbackExceptionsPassThroughUnchanged) {
    // Not a runtime_error, so a reader that wrapped or replaced the callback's exception would
    // fail the check for this type.
    struct Stop : std::exception {};
    std::istringstream input("[1, 2, 3]");
    std::vector<std::uint64_t> seen;
    EXPECT_THROW(parse_gangban_root_array(input,
                                          [&](std::uint64_t index, json&&) {
                                              seen.push_back(index);
                                              if (index == 1) throw Stop();
                                          }),
                 Stop);
    // Entry 2 is never delivered: the throw ends the parse at once.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1}));
}

TEST(GangBanRootArray, HeavyEntriesStopAtTheLimit) {
    // Entry 0 fits and the nine numbers of entry 1 don't. This text names the entry, while the
    // window's text below names a byte.
    EXPECT_EQ(read_document("[[1, 2], [1, 2, 3, 4, 5, 6, 7, 8, 9]]", 300),
              "error: entry index 1: element exceeds soft_memory_budget");
    // A string alone past the limit stops before the parser has gathered it.
    EXPECT_EQ(read_document("[\"" + std::string(500, 'a') + "\"]", 300),
              "error: JSON string at byte 1 exceeds soft_memory_budget (300 bytes)");
    EXPECT_EQ(read_document("[[1, 2], [3]]", 300), "0=[1,2] 1=[3] ");
}

// An entry counts what its values take as allocated: an object of one short
// member holds a map, a node and a string object, and its slot in an array
// whose storage doubles, some 220 bytes; counted at 163 once.
TEST(GangBanRootArray, EntriesCountWhatTheirValuesTake) {
    std::string items = "[[{\"ns\":\"a\"}";
    // A hundred objects take about 22000 bytes at 220 each but 16300 at 163, so the limit of 20000
    // refuses them just when the full cost is counted, and 30000 lets them pass.
    for (int i = 1; i < 100; ++i) items += ",{\"ns\":\"a\"}";
    items += "]]";
    EXPECT_EQ(read_document(items, 20000), "error: entry index 0: element exceeds soft_memory_budget");
    EXPECT_EQ(read_document(items, 30000).rfind("0=[{", 0), 0U);
}

// A few kilobytes of brackets would build millions of open parents: the
// nesting is refused as in any JSON file, the root array counting as one.
TEST(GangBanRootArray, DeepEntriesAreRefusedAtTheJsonNestingLimit) {
    // The root adds one level to depth: kMaxJsonNesting is one too many, and kMaxJsonNesting - 1
    // reaches the limit exactly and reads.
    const auto nested = [](std::size_t depth) {
        return "[" + std::string(depth, '[') + std::string(depth, ']') + "]";
    };
    EXPECT_EQ(read_document(nested(100000)), "error: JSON nesting exceeds limit");
    EXPECT_EQ(read_document(nested(kMaxJsonNesting)), "error: JSON nesting exceeds limit");
    const std::string deepest = nested(kMaxJsonNesting - 1);
    // Without the outer pair of brackets the text is entry 0 itself, which dump gives back
    // unchanged.
    EXPECT_EQ(read_document(deepest), "0=" + deepest.substr(1, deepest.size() - 2) + " ");
}

}  // namespace
}  // namespace korvel
