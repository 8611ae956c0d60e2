/*
 * Runs nm on the built shared library and compares the dynamic symbols it defines with a fixed
 * list, so an extra symbol fails the test just as a missing one does.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace korvel {
namespace {

// An export added or dropped must change here and in the count of 26 below.
const std::set<std::string> kExports = {
    "kr_version", "kr_abi_version", "kr_format_count", "kr_format_name", "kr_format_capabilities",
    "kr_context_create", "kr_context_destroy", "kr_last_error", "kr_last_left_out", "kr_reader_open",
    "kr_reader_open_ex", "kr_reader_info", "kr_reader_format", "kr_reader_close", "kr_convert", "kr_convert_ex",
    "kr_convert_ex2", "kr_convert_ex3",
    "kr_convert_with_progress", "kr_convert_with_progress_ex", "kr_convert_with_progress_ex2",
    "kr_convert_with_progress_ex3", "kr_to_world", "kr_to_world_ex3", "kr_to_world_with_progress",
    "kr_to_world_with_progress_ex3",
};

TEST(SharedLibrary, ExportsExactlyTheTwentySixFunctions) {
    const auto library = testkit::binary_dir() / "libkorvel_shared.so";
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    std::string listing;
    ASSERT_EQ(testkit::run_command("nm -D --defined-only '" + library.string() + "'", &listing), 0);
    std::set<std::string> defined;
    std::istringstream lines(listing);
    std::string address, type, name;
    // Relies on three fields per symbol, address, type and name; a line with fewer would shift all
    // that follow.
    while (lines >> address >> type >> name) {
        defined.insert(name);
        // T marks a global symbol in the code section, so exported data (D or B) or a weak symbol
        // (W) fails here by name.
        EXPECT_EQ(type, "T") << name;
    }
    // The set swallows duplicates: a name listed twice in place of another would leave 25.
    EXPECT_EQ(kExports.size(), 26u);
    EXPECT_EQ(defined, kExports);
}

}  // namespace
}  // namespace korvel
