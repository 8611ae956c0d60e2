// The folder that holds the spool folders of world placements is private: one
// of the user's own that others may enter is narrowed before a spool is made
// in it, and one of another user is neither used nor changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SpoolRoot, OwnRootOpenToOthersIsNarrowed) {
    for (const mode_t open_mode : {0777, 0755, 0711}) {
        SCOPED_TRACE(open_mode);
        testkit::TempDir temp;
        const fs::path root = temp / "KorvelNative";
        fs::create_directory(root);
        ASSERT_EQ(::chmod(root.c_str(), open_mode), 0);
        Result<platform::CreatedEntry> spool = make_spool_directory(temp.path());
        ASSERT_TRUE(spool.ok) << spool.error;
        EXPECT_EQ(spool.value.path.parent_path(), root);
        EXPECT_EQ(mode_of(root), 0700u);
        EXPECT_EQ(mode_of(spool.value.path), 0700u);
    }
}

TEST(SpoolRoot, RootOfAnotherUserIsNeitherUsedNorChanged) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    testkit::TempDir temp;
    const fs::path shared = temp / "KorvelNative";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    Result<platform::CreatedEntry> spool = make_spool_directory(temp.path());
    ASSERT_TRUE(spool.ok) << spool.error;
    EXPECT_EQ(spool.value.path.parent_path(), temp / ("KorvelNative-" + std::to_string(geteuid())));
    EXPECT_EQ(mode_of(shared), 0777u);
    EXPECT_TRUE(fs::is_empty(shared));
    // The folder under the user's own name, planted by another user, is refused.
    testkit::TempDir second;
    for (const fs::path& planted : {second / "KorvelNative", second / ("KorvelNative-" + std::to_string(geteuid()))}) {
        fs::create_directory(planted);
        ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    const Result<platform::CreatedEntry> refused = make_spool_directory(second.path());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("temporary folder belongs to another user: ", 0), 0u) << refused.error;
    EXPECT_EQ(mode_of(second / ("KorvelNative-" + std::to_string(geteuid()))), 0777u);
}

}  // namespace
}  // namespace korvel
