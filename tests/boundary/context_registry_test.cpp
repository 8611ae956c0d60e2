/*
 * Checks that the different ways of naming the assets folder lead to the same mapping file. The
 * file is damaged on purpose, so an error on the new context proves that it was found and read.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(Contexts, AssetsFolderFormsReachTheirMappingFile) {
    testkit::TempDir dir;
    fs::create_directories(dir / "data" / "assets");
    testkit::write_file_text(dir / "data" / "assets" / "block_mappings_v1.json", "{ broken");
    struct Form {
        const char* argument;
        bool reads_the_damaged_file;
    };
    for (const Form form : {Form{"data", true}, Form{"data/assets", true}, Form{"data/assets/", true}}) {
        kr_context* ctx = kr_context_create((dir.path().string() + "/" + form.argument).c_str());
        ASSERT_NE(ctx, nullptr) << "a context is returned even when its assets fail";
        // Both sides are false when the damaged file was read and left an error.
        EXPECT_EQ(std::string(kr_last_error(ctx)).empty(), !form.reads_the_damaged_file) << form.argument;
        kr_context_destroy(ctx);
    }
}

}  // namespace
}  // namespace korvel
