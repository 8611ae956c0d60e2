// The linked programs carry our table-block reader, never LevelDB's stock
// member: its own corruption text must be absent and ours present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace {

bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

void expectOurReader(const std::filesystem::path& binary) {
    // Put together at run time so this program's own text holds neither whole.
    const std::string corrupted = "corrupted ";
    const std::string ours = corrupted + "zlib compressed block contents";
    const std::string stock = corrupted + "compressed block contents";
    const auto bytes = korvel::testkit::read_file_bytes(binary);
    ASSERT_FALSE(bytes.empty()) << binary;
    EXPECT_TRUE(contains(bytes, ours)) << binary;
    EXPECT_FALSE(contains(bytes, stock)) << binary;
}

TEST(LinkedReader, TestProgramUsesOurBlockReader) { expectOurReader("/proc/self/exe"); }

TEST(LinkedReader, SharedLibraryUsesOurBlockReader) {
    const auto library = korvel::testkit::binary_dir() / "libkorvel_shared.so";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "shared library not built: " << library;
    expectOurReader(library);
}

}  // namespace
