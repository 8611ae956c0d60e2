// The counted JSON document: the same values the JSON library's own parse
// makes, what it took counted as it grew, refused past the allowance.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/bounded_json_document.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

// The largest 64-bit count, so a parse given it can be measured without being refused.
constexpr std::uint64_t kUnbounded = UINT64_MAX;

TEST(BoundedJsonDocument, ParsesWhatTheLibraryParsesAndCountsWhatItHolds) {
    // The texts mix nesting, a repeated key, the largest unsigned 64-bit integer, a string long
    // enough to need its own storage, escaped and empty keys, and a bare number as the root.
    const std::vector<std::string> texts = {
        R"({"a":1,"b":[true,false,null,-2,3.5,"text"],"c":{"d":{"e":[]}},"a":"again"})",
        R"([{},{},{"k":[{"x":18446744073709551615}]}])",
        "\"" + std::string(100, 's') + "\"",
        R"({"\u00e9\ud83d\ude00":"\n","":""})",
        "42",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        nbt::TreeAllowance allowance(kUnbounded);
        const nlohmann::json parsed = parse_bounded_json(text, allowance);
        EXPECT_EQ(parsed, nlohmann::json::parse(text));
        // A repeated key is counted twice, once in the library's document.
        if (text.find("\"again\"") != std::string::npos) {
            // Key "a" comes first with 1 and then with "again". The document keeps one member, but
            // what was taken for the other is not given back, so the count ends above the
            // document's own size.
            EXPECT_GT(allowance.taken(), json_document_bytes(parsed));
        } else {
            EXPECT_EQ(allowance.taken(), json_document_bytes(parsed));
        }
    }
}

TEST(BoundedJsonDocument, SyntaxErrorsAreDiscardedOrThrownAsTheLibraryThrowsThem) {
    // In turn: input that ends too early, an empty element, a brace left over after a complete
    // value, and a comment, which the library's default parse rejects too.
    for (const char* text : {"{\"a\":", "[1,,2]", "{}}", "/* no */ {}"}) {
        SCOPED_TRACE(text);
        nbt::TreeAllowance allowance(kUnbounded);
        EXPECT_TRUE(parse_bounded_json(text, allowance).is_discarded());
        std::string library_error;
        try {
            (void)nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error& e) {
            // The message is copied out because the exception ends with its handler, and the
            // second parse below has to be compared with it.
            library_error = e.what();
        }
        try {
            (void)parse_bounded_json(text, allowance, JsonSyntaxErrors::throw_library_error);
            ADD_FAILURE() << "no error";
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_EQ(e.what(), library_error);
        }
    }
}

TEST(BoundedJsonDocument, ADocumentPastTheAllowanceIsRefusedWhileItIsParsed) {
    // The text holds 100000 empty objects. Even at one byte apiece they would pass the 65536 bytes
    // allowed below, so the refusal does not depend on the size of a JSON value.
    std::string objects = "[{}";
    for (int i = 1; i < 100000; ++i) objects += ",{}";
    objects += "]";
    nbt::TreeAllowance allowance(64 * 1024);
    try {
        (void)parse_bounded_json(objects, allowance);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NBT tag tree exceeds soft_memory_budget (65536 bytes)");
    }
    // A tree made beside a document held meanwhile starts with the document.
    const nlohmann::json small = nlohmann::json::parse(R"({"Items":[{"ns":"a"},{"ns":"b"}]})");
    // The new allowance already has the document's bytes taken, so a limit one byte smaller than
    // the document throws before any tree is built.
    EXPECT_EQ(allowance_beside(small, kUnbounded).taken(), json_document_bytes(small));
    EXPECT_THROW((void)allowance_beside(small, json_document_bytes(small) - 1), std::runtime_error);
    nbt::tag_compound tree;
    tree.put("id", "Chest");
    // The limit is inclusive: document plus tree exactly fits, and one byte less is refused.
    EXPECT_NO_THROW(check_tree_beside(small, tree, json_document_bytes(small) + nbt::tree_bytes(tree)));
    EXPECT_THROW(check_tree_beside(small, tree, json_document_bytes(small) + nbt::tree_bytes(tree) - 1),
                 std::runtime_error);
}

// An array's storage doubles as it grows: the document counts the capacity,
// not the size, and while the elements move both blocks stand.
TEST(BoundedJsonDocument, ArraysCountTheirStorageAsAllocated) {
    // The array has room for 65536 elements and holds none, so a count made from its size would
    // miss nearly all of this storage.
    nlohmann::json reserved = nlohmann::json::array();
    reserved.get_ref<nlohmann::json::array_t&>().reserve(1 << 16);
    EXPECT_GE(json_document_bytes(reserved), std::uint64_t{1 << 16} * sizeof(nlohmann::json));

    // 513 elements are one more than 512, so storage that doubles has just moved to 1024 slots.
    // That makes the settled document cost at least 1024 values although barely half are used.
    std::string zeros = "[0";
    for (int i = 1; i < 513; ++i) zeros += ",0";
    zeros += "]";
    nbt::TreeAllowance unbounded(kUnbounded);
    const std::uint64_t settled = json_document_bytes(parse_bounded_json(zeros, unbounded));
    EXPECT_GE(settled, 1024 * sizeof(nlohmann::json));
    // An allowance equal to the finished document fails, because during the last growth the old
    // block of 512 slots is counted beside the new one of 1024.
    nbt::TreeAllowance only_settled(settled);
    EXPECT_THROW((void)parse_bounded_json(zeros, only_settled), std::runtime_error);
    // And the one open parent.
    nbt::TreeAllowance with_the_moving_block(settled + nbt::storage_bytes(512, sizeof(nlohmann::json)) +
                                             nbt::storage_bytes(1, sizeof(void*)));
    // The settled size already includes the 1024 slots. Adding the 512 being left and one pointer
    // for the open array covers the highest point of the parse.
    EXPECT_NO_THROW((void)parse_bounded_json(zeros, with_the_moving_block));
}

// The stack of open parents stands beside the document while it is parsed.
TEST(BoundedJsonDocument, TheStackOfOpenParentsCounts) {
    constexpr std::size_t kDepth = 10000;
    const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
    nbt::TreeAllowance unbounded(kUnbounded);
    const std::uint64_t document = json_document_bytes(parse_bounded_json(deep, unbounded));
    // Once the parse is over the stack's share has been given back, so what remains taken is the
    // document alone.
    EXPECT_EQ(unbounded.taken(), document);
    nbt::TreeAllowance only_document(document);
    EXPECT_THROW((void)parse_bounded_json(deep, only_document), std::runtime_error);
    // 10000 open arrays need a pointer each, and doubling passes 8192 and stops at 16384. Both
    // blocks stand while the pointers move, so both are added to the document's size.
    const std::uint64_t stack = nbt::storage_bytes(16384, sizeof(void*)) + nbt::storage_bytes(8192, sizeof(void*));
    nbt::TreeAllowance with_stack(document + stack);
    EXPECT_NO_THROW((void)parse_bounded_json(deep, with_stack));
}

// Freed value by value, whatever its shape: nothing leaks, nothing recurses.
TEST(BoundedJsonDocument, DismantlingFreesEveryShape) {
    // Deep enough that a teardown calling itself once per level would need 100000 nested calls.
    constexpr std::size_t kDepth = 100000;
    // The shapes put containers first, last and alone in their parents, mix arrays with objects,
    // and include a string too long for the usual inline buffer. The last text is a plain number
    // with nothing below it.
    const std::vector<std::string> texts = {
        R"({"a":[1,{"b":[[],{}]},"text of more than sixteen bytes"],"c":{"d":null}})",
        std::string(kDepth, '[') + std::string(kDepth, ']'),
        "[" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",[1,2,3],{\"k\":[{}]}]",
        "7",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        nbt::TreeAllowance allowance(kUnbounded);
        nlohmann::json document = parse_bounded_json(text, allowance);
        ASSERT_FALSE(document.is_discarded());
        dismantle_json(document);
        // Dismantling leaves a null value behind, so the document's own destructor has nothing
        // left to walk.
        EXPECT_TRUE(document.is_null());
        {
            nlohmann::json held = parse_bounded_json(text, allowance);
            // Declared after the document it refers to, so it is destroyed first, while that
            // document still exists. Swapping the two declarations would break this.
            const JsonTeardown teardown(held);
        }
    }
}

}  // namespace
}  // namespace korvel
