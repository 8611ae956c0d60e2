#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIncludeDir = "include";
constexpr const char* kAssetsDir = "share/korvel_shared/assets";

// The package file the install writes, made by the same CMake code for a
// library folder of the given layout and put where that install would put it.
fs::path write_package_file(const fs::path& prefix, const std::string& libdir) {
    const fs::path file = prefix / libdir / "pkgconfig/korvel_shared.pc";
    const std::string command = "cmake -DKORVEL_PC_FILE='" + file.string() + "' -DKORVEL_PC_PREFIX=/usr" +
                                " -DKORVEL_PC_LIBDIR=" + libdir + " -DKORVEL_PC_INCLUDEDIR=" + kIncludeDir +
                                " -DKORVEL_PC_ASSETSDIR=" + kAssetsDir + " -DKORVEL_PC_VERSION=0.1.7 -P '" +
                                (testkit::source_dir() / "cmake/PkgConfigFile.cmake").string() + "'";
    EXPECT_EQ(testkit::run_command(command), 0) << command;
    return file;
}

std::string package_variable(const fs::path& package_file, const std::string& variable) {
    std::string value;
    const std::string command = "PKG_CONFIG_PATH='" + package_file.parent_path().string() +
                                "' pkg-config --variable=" + variable + " korvel_shared";
    EXPECT_EQ(testkit::run_command(command, &value), 0) << command;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

struct FolderCase {
    const char* variable;
    std::string relative;
};

class PackageLayout : public ::testing::TestWithParam<const char*> {};

// Every folder the package names is the install's own, however deep the
// library folder lies (a multiarch /usr puts it two levels down).
TEST_P(PackageLayout, FoldersResolveInsideThePrefix) {
    const std::string libdir = GetParam();
    testkit::TempDir dir;
    const fs::path prefix = dir / "usr";
    const FolderCase folders[] = {{"libdir", libdir}, {"includedir", kIncludeDir}, {"assetsdir", kAssetsDir}};
    for (const auto& folder : folders) fs::create_directories(prefix / folder.relative);
    const fs::path package_file = write_package_file(prefix, libdir);
    for (const auto& folder : folders) {
        const fs::path resolved = package_variable(package_file, folder.variable);
        ASSERT_TRUE(fs::is_directory(resolved)) << folder.variable << " = " << resolved;
        EXPECT_TRUE(fs::equivalent(resolved, prefix / folder.relative)) << folder.variable << " = " << resolved;
    }
}

INSTANTIATE_TEST_SUITE_P(LibraryFolders, PackageLayout,
                         ::testing::Values("lib", "lib64", "lib/x86_64-linux-gnu", "lib/aarch64-linux-gnu"));

}  // namespace
}  // namespace korvel
