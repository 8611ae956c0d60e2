#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A host written against the installed header alone: it creates a context
// with the installed assets and names the catalogue's first format.
constexpr const char* kHostSource = R"(#include <stdio.h>
#include <korvel_shared.h>
int main(int argc, char** argv) {
    kr_context* ctx = kr_context_create(argv[1]);
    if (ctx == NULL) return 3;
    printf("%s %s %s\n", kr_version(), kr_format_name(1), kr_last_error(ctx));
    kr_context_destroy(ctx);
    return argc == 2 ? 0 : 4;
}
)";

// The installed library was built with the sanitizers; its host links their runtime.
std::string sanitizer_link_flags() { return KORVEL_SANITIZER_FLAGS; }

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = "cmake --install '" + testkit::binary_dir().string() + "' --prefix '" +
                                    prefix.string() + "' >/dev/null";
        ASSERT_EQ(testkit::run_command(install), 0);
        testkit::write_file_text(dir / "host.c", kHostSource);
    }

    std::string run_host(const fs::path& program) {
        std::string output;
        EXPECT_EQ(testkit::run_command("LD_LIBRARY_PATH='" + (prefix / "lib").string() + "' '" + program.string() +
                                           "' '" + (prefix / "share/korvel_shared/assets").string() + "'",
                                       &output),
                  0);
        return output;
    }

    testkit::TempDir dir;
    fs::path prefix = dir / "prefix";
};

TEST_F(Installed, PlacesHeaderLibraryPackageAndAssets) {
    EXPECT_TRUE(fs::exists(prefix / "include/korvel_shared.h"));
    EXPECT_TRUE(fs::exists(prefix / "lib/libkorvel_shared.so"));
    EXPECT_TRUE(fs::exists(prefix / "lib/cmake/korvel_shared/korvel_sharedConfig.cmake"));
    EXPECT_TRUE(fs::exists(prefix / "lib/pkgconfig/korvel_shared.pc"));
    if (!fs::exists(testkit::assets_dir() / "block_mappings_v1.json")) GTEST_SKIP() << "assets missing";
    EXPECT_TRUE(fs::exists(prefix / "share/korvel_shared/assets/block_mappings_v1.json"));
}

TEST_F(Installed, HostBuildsWithPkgConfig) {
    const std::string build = "PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() + "' " KORVEL_C_COMPILER " '" +
                              (dir / "host.c").string() + "' -o '" + (dir / "host").string() +
                              "' $(PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() +
                              "' pkg-config --cflags --libs korvel_shared) " + sanitizer_link_flags();
    ASSERT_EQ(testkit::run_command(build), 0) << build;
    EXPECT_EQ(run_host(dir / "host"), "0.1.7 Schematic \n");
}

TEST_F(Installed, HostBuildsWithFindPackage) {
    testkit::write_file_text(dir / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
                                                     "project(host C)\n"
                                                     "find_package(korvel_shared REQUIRED)\n"
                                                     "add_executable(host host.c)\n"
                                                     "target_link_libraries(host PRIVATE korvel_shared::korvel_shared)\n"
                                                     "target_link_options(host PRIVATE " KORVEL_SANITIZER_FLAGS ")\n");
    const std::string configure = "cmake -S '" + dir.path().string() + "' -B '" + (dir / "build").string() +
                                  "' -DCMAKE_C_COMPILER=" KORVEL_C_COMPILER " -DCMAKE_PREFIX_PATH='" +
                                  prefix.string() + "' >/dev/null && cmake --build '" + (dir / "build").string() +
                                  "' >/dev/null";
    ASSERT_EQ(testkit::run_command(configure), 0) << configure;
    EXPECT_EQ(run_host(dir / "build/host"), "0.1.7 Schematic \n");
}

}  // namespace
}  // namespace korvel
