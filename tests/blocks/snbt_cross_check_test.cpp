/*
 * Feeds a few SNBT texts through parse_typed_nbt and has a Node script compare the resulting bytes
 * with its own reading of the same text. Each round rewrites both files in one temporary
 * directory, and the script's exit status and printed verdict decide the result.
 */
#include <gtest/gtest.h>

#include "blocks/typed_nbt_text.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// Our bytes read by prismarine-nbt must equal mojangson's reading of the same text.
TEST(TypedNbtCrossCheck, AgreesWithMojangsonAndPrismarine) {
    const auto modules = testkit::node_modules_dir();
    if (!std::filesystem::exists(modules / "mojangson") || testkit::run_command("node --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node or its packages are missing";
    }
    const char* texts[] = {
        "{Count:1b,id:'minecraft:stone',tag:{display:{Name:\"Fancy \\\"name\\\"\"}}}",
        "{a:[B;1b,-2b],b:[I;1,-2147483648],c:[L;3L,-9223372036854775808L],d:[1.5f,2f],e:[{x:1s},{x:-2s}]}",
        "{f:1.25d,g:7,h:-32768s,i:9007199254740991L,j:[],k:{},l:[[1,2],[3]],m:3.0e2}",
        "{Items:[{Slot:0b,Count:64b,id:\"minecraft:diamond\"}],CustomName:'a \\'b\\''}",
    };
    testkit::TempDir dir;
    const auto script = testkit::source_dir() / "tests" / "blocks" / "snbt_cross_check.js";
    for (const char* text : texts) {
        const auto parsed = parse_typed_nbt(text);
        // Stops the whole test on a refused text, since there would be no valid bytes to hand to
        // the script.
        ASSERT_TRUE(parsed.ok) << parsed.error;
        testkit::write_file_text(dir / "text.snbt", text);
        testkit::write_file_bytes(dir / "ours.nbt", parsed.value);
        std::string output;
        // The single quotes keep a path with spaces together as one shell argument.
        const int status = testkit::run_command("node '" + script.string() + "' '" + (dir / "text.snbt").string() +
                                                    "' '" + (dir / "ours.nbt").string() + "' '" + modules.string() + "'",
                                                &output);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "same\n") << text;
    }
}

}  // namespace
}  // namespace korvel
