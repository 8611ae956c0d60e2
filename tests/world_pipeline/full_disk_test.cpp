// Running out of space on the way to the user's world: the placement fails
// with the system's text. An archive stays byte for byte as it was; a world
// folder keeps what was written before the failure and nothing outside the
// structure's box changes, as an independent reader of both worlds sees them.
// Where no file system may be mounted, a file size limit makes the same
// writes fail instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel_shared.h"
#include "support/file_size_limit.hpp"
#include "support/full_assets_context.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Larger than every file of the fixture world, smaller than the tables and
// logs the placement writes.
constexpr rlim_t kFileSizeLimit = 1024 * 1024;

// A folder that runs out of room: a small tmpfs, else a plain folder whose
// writes the file size limit stops, with the system's text of each.
struct Shortage {
    std::unique_ptr<testkit::SmallTmpfs> tmpfs;
    fs::path folder;
    std::string cause;

    explicit Shortage(const fs::path& where) : tmpfs(std::make_unique<testkit::SmallTmpfs>(where, 1024)) {
        folder = where;
        cause = tmpfs->path().empty() ? "File too large" : "No space left on device";
    }
    std::unique_ptr<testkit::FileSizeLimit> begin() const {
        return tmpfs->path().empty() ? std::make_unique<testkit::FileSizeLimit>(kFileSizeLimit) : nullptr;
    }
};

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
        structure = testkit::fixtures_dir() / "litematic" / "nucleation-gol.litematic";
        KORVEL_REQUIRE_FIXTURE(fixture);
        KORVEL_REQUIRE_FIXTURE(structure);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
    }

    fs::path unzip(const fs::path& zipped, const fs::path& folder) {
        fs::create_directories(folder);
        EXPECT_EQ(testkit::run_command("unzip -q '" + zipped.string() + "' -d '" + folder.string() + "'"), 0);
        return folder;
    }

    // world_blocks.py's counts of two world folders around the structure's box.
    std::string compare(const fs::path& before, const fs::path& after) {
        const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_blocks.py").string();
        std::string output;
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + before.string() + "' '" +
                                           after.string() + "' 0 -64 0 65 68 132",
                                       &output),
                  0)
            << output;
        return output.substr(0, output.find(" inside_placed"));
    }

    fs::path fixture;
    fs::path structure;
    testkit::TempDir temp;
    kr_context* ctx = nullptr;
};

TEST_F(FullDisk, FullTemporaryFolderLeavesTheArchiveAsItWas) {
    const Shortage small(temp / "tmp");
    const fs::path archive = temp / "target.mcworld";
    fs::copy_file(fixture, archive);
    fs::permissions(archive, fs::perms(0644));
    {
        testkit::ScopedEnv tmpdir("TMPDIR", small.folder.c_str());
        const auto limit = small.begin();
        EXPECT_EQ(kr_to_world(ctx, structure.c_str(), archive.c_str(), 0, -4, 0), 0);
    }
    const std::string error = kr_last_error(ctx);
    EXPECT_NE(error.find(small.cause), std::string::npos) << error;
    EXPECT_EQ(testkit::read_file_bytes(archive), testkit::read_file_bytes(fixture));
    EXPECT_EQ(testkit::run_command("test -z \"$(find '" + small.folder.string() + "' -type f)\""), 0)
        << "the spool is gone";
}

TEST_F(FullDisk, FullTargetDiskKeepsEverythingOutsideTheBox) {
    const Shortage small(temp / "disk");
    const fs::path before = unzip(fixture, temp / "before");
    const fs::path world = small.folder / "world";
    ASSERT_EQ(testkit::run_command("cp -a '" + before.string() + "' '" + world.string() + "'"), 0);
    {
        const auto limit = small.begin();
        EXPECT_EQ(kr_to_world(ctx, structure.c_str(), world.c_str(), 0, -4, 0), 0);
    }
    const std::string error = kr_last_error(ctx);
    EXPECT_NE(error.find(small.cause), std::string::npos) << error;
    EXPECT_EQ(compare(before, world), "outside_changed=0");
    for (const char* name : {"level.dat", "levelname.txt", "world_icon.jpeg"}) {
        EXPECT_EQ(testkit::read_file_bytes(world / name), testkit::read_file_bytes(before / name)) << name;
    }
}

}  // namespace
}  // namespace korvel::pipeline_test
