/*
 * Installs the built tree into a fresh temporary prefix and shows that the installed files are
 * enough to build and run a plain C program. SetUp runs the install and writes the host's source
 * before each test body. One test looks for the files themselves; the other two build the host,
 * once with pkg-config and once with find_package, and hand the program to run_host. Both must
 * print the same line, so the two ways of finding the library have to lead to a working library
 * and assets folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A host written against the installed header alone: with the assets folder
// its build found through the package (ASSETS), it places a real building
// file into a new world and reads the world back.
constexpr const char* kHostSource = R"(#include <stdio.h>
#include <korvel_shared.h>
int main(int argc, char** argv) {
    if (argc != 3) return 4;
    kr_context* ctx = kr_context_create(ASSETS);
    if (ctx == NULL) return 3;
    kr_structure_info info = {0};
    const int placed = kr_to_world(ctx, argv[1], argv[2], 0, 0, 0);
    kr_reader* world = placed ? kr_reader_open(ctx, argv[2], 0) : NULL;
    const int described = world != NULL && kr_reader_info(world, &info);
    printf("%s %s placed=%d described=%d non_air=%llu [%s]\n", kr_version(), kr_format_name(1), placed, described,
           (unsigned long long)info.non_air_blocks, kr_last_error(ctx));
    kr_reader_close(world);
    kr_context_destroy(ctx);
    return 0;
}
)";

// 101 blocks, none of them air (the file's own count).
constexpr const char* kPlacedFile = "litematic/schematic4j-v5-simple.litematic";
// Follows the host's printf: version, name of format 1, the two success flags, the block count and
// the last error, which is empty between the brackets when nothing failed. The version is spelled
// out, so a new version has to be entered here too.
constexpr const char* kHostOutput = "0.1.7 Schematic placed=1 described=1 non_air=101 []\n";

// The installed library was built with the sanitizers; its host links their runtime.
std::string sanitizer_link_flags() { return KORVEL_SANITIZER_FLAGS; }

// Gives each test its own prefix, so a test does not depend on what another one installed or
// built.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = "cmake --install '" + testkit::binary_dir().string() + "' --prefix '" +
                                    prefix.string() + "' >/dev/null";
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
        // half-installed prefix. Only standard output is discarded above, and the installer's
        // errors still show.
        ASSERT_EQ(testkit::run_command(install), 0);
        testkit::write_file_text(dir / "host.c", kHostSource);
    }

    // Runs the host on the fixture with a world folder that does not exist yet, and returns what
    // it printed. A non-zero exit, such as the host's 3 for a context it could not create, is
    // reported here even before the text is compared.
    std::string run_host(const fs::path& program) {
        const fs::path input = testkit::fixtures_dir() / kPlacedFile;
        std::string output;
        // No LD_LIBRARY_PATH: the host finds the installed library by its run path.
        EXPECT_EQ(testkit::run_command("env -u LD_LIBRARY_PATH '" + program.string() + "' '" + input.string() + "' '" +
                                           (dir / "world").string() + "'",
                                       &output),
                  0);
        return output;
    }

    testkit::TempDir dir;
    // Initialised from `dir`, so it has to stay declared after it.
    fs::path prefix = dir / "prefix";
};

TEST_F(Installed, PlacesHeaderLibraryPackageAndAssets) {
    EXPECT_TRUE(fs::exists(prefix / "include/korvel_shared.h"));
    // The paths are fixed to `lib`, so this test expects a build configured with that library
    // folder and not, say, `lib64`.
    EXPECT_TRUE(fs::exists(prefix / "lib/libkorvel_shared.so"));
    EXPECT_TRUE(fs::exists(prefix / "lib/cmake/korvel_shared/korvel_sharedConfig.cmake"));
    EXPECT_TRUE(fs::exists(prefix / "lib/pkgconfig/korvel_shared.pc"));
    EXPECT_TRUE(fs::exists(prefix / "share/korvel_shared/assets/block_mappings_v1.json"));
}

TEST_F(Installed, HostBuildsWithPkgConfig) {
    KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / kPlacedFile);
    // Points pkg-config at the installed package file, and is put in front of both calls below
    // because the variable holds for one command.
    const std::string pkg_config = "PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() + "' pkg-config ";
    // After C++ unescaping, the shell sees -DASSETS="\"$(...)\"". The outer quotes keep the folder
    // one argument and the escaped ones reach the compiler, so ASSETS becomes a C string literal.
    const std::string build = KORVEL_C_COMPILER " '" + (dir / "host.c").string() + "' -o '" + (dir / "host").string() +
                              "' -DASSETS=\"\\\"$(" + pkg_config + "--variable=assetsdir korvel_shared)\\\"\" $(" +
                              pkg_config + "--cflags --libs korvel_shared) " + sanitizer_link_flags();
    ASSERT_EQ(testkit::run_command(build), 0) << build;
    EXPECT_EQ(run_host(dir / "host"), kHostOutput);
}

TEST_F(Installed, HostBuildsWithFindPackage) {
    KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / kPlacedFile);
    // The quotes around the assets folder are part of the definition, and CMake escapes them for
    // the compiler, so ASSETS is a string literal here too.
    testkit::write_file_text(dir / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
                                                     "project(host C)\n"
                                                     "find_package(korvel_shared REQUIRED)\n"
                                                     "add_executable(host host.c)\n"
                                                     "target_link_libraries(host PRIVATE korvel_shared::korvel_shared)\n"
                                                     "target_compile_definitions(host PRIVATE "
                                                     "ASSETS=\"${korvel_shared_ASSETS_DIR}\")\n"
                                                     "target_link_options(host PRIVATE " KORVEL_SANITIZER_FLAGS ")\n");
    // CMAKE_PREFIX_PATH is what leads find_package to the temporary prefix. The build is chained
    // with &&, so a failed configure also fails the command.
    const std::string configure = "cmake -S '" + dir.path().string() + "' -B '" + (dir / "build").string() +
                                  "' -DCMAKE_C_COMPILER=" KORVEL_C_COMPILER " -DCMAKE_PREFIX_PATH='" +
                                  prefix.string() + "' >/dev/null && cmake --build '" + (dir / "build").string() +
                                  "' >/dev/null";
    ASSERT_EQ(testkit::run_command(configure), 0) << configure;
    EXPECT_EQ(run_host(dir / "build/host"), kHostOutput);
}

}  // namespace
}  // namespace korvel
