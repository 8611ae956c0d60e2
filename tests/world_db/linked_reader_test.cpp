// The linked programs carry our table-block reader, never LevelDB's stock
// member: its own corruption text must be absent and ours present.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace {

// The string's own search, compiled in the standard library: a generic search
// over the program's tens of megabytes takes many seconds at -O0 under the sanitizers.
bool contains(const std::string& bytes, const std::string& text) { return bytes.find(text) != std::string::npos; }

void expectOurReader(const std::filesystem::path& binary) {
    // Put together at run time so this program's own text holds neither whole.
    const std::string corrupted = "corrupted ";
    const std::string ours = corrupted + "zlib compressed block contents";
    const std::string stock = corrupted + "compressed block contents";
    const std::string bytes = korvel::testkit::read_file_text(binary);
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
