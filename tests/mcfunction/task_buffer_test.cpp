// Task buffers and the spool folder of the MCFunction writer.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>

#include "formats/mcfunction/mcfunction_task_buffer.hpp"
#include "platform/files.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A TaskBuffer gathers the command text of one task, in memory while it is small and in a spool
// file beyond that. Its finish() hands over a TaskOutput, and merge_task_output takes that from a
// future and copies it to the final stream. The helper here wraps a finished result in such a
// future, so merging is tested without threads. The last test covers the folder that spool files
// live in, from the choice of its place to its removal by an owner object.
std::future<Result<TaskOutput>> ready(Result<TaskOutput> output) {
    std::promise<Result<TaskOutput>> promise;
    promise.set_value(std::move(output));
    return promise.get_future();
}

TEST(TaskBuffer, TextUnderTheLimitStaysInMemory) {
    testkit::TempDir dir;
    TaskBuffer buffer(dir / "task_0.tmp", 1 << 20, 4096, true, 0);
    // The corners are written in the order given, here z from 2 to -5, and each coordinate gets a
    // "~", so a negative one becomes "~-5".
    buffer.append_fill_command(0, 1, 2, 30, 31, -5, "minecraft:stone");
    buffer.append_setblock_command(7, 8, 9, "minecraft:dirt");
    const Result<TaskOutput> out = buffer.finish();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value.text, "fill ~0 ~1 ~2 ~30 ~31 ~-5 minecraft:stone\nsetblock ~7 ~8 ~9 minecraft:dirt\n");
    EXPECT_TRUE(out.value.spool_path.empty());
    EXPECT_FALSE(fs::exists(dir / "task_0.tmp"));
}

TEST(TaskBuffer, PastTheLimitItSpoolsAndMergesFromTheFile) {
    testkit::TempDir dir;
    TaskBuffer buffer(dir / "task_3.tmp", 4096, 4096, true, 0);
    std::string expected;
    // The lines are 34 to 36 bytes long and come to 35,890 bytes, well past the limit of 4096.
    for (int i = 0; i < 1000; ++i) {
        buffer.append_setblock_command(i, 0, 0, "minecraft:stone");
        expected += "setblock ~" + std::to_string(i) + " ~0 ~0 minecraft:stone\n";
    }
    Result<TaskOutput> out = buffer.finish();
    ASSERT_TRUE(out.ok) << out.error;
    // Spooled output leaves the text empty and in-memory output leaves the path empty, which tells
    // the two kinds apart.
    EXPECT_TRUE(out.value.text.empty());
    ASSERT_EQ(out.value.spool_path, dir / "task_3.tmp");
    std::ostringstream merged;
    std::vector<char> copy(1 << 20);
    auto future = ready(std::move(out));
    // Merging also deletes the spool file once it is copied, as the last check shows.
    ASSERT_TRUE(merge_task_output(3, future, merged, copy).ok);
    EXPECT_EQ(merged.str(), expected);
    EXPECT_FALSE(fs::exists(dir / "task_3.tmp"));
}

TEST(TaskBuffer, SpoolingNotAllowed) {
    testkit::TempDir dir;
    TaskBuffer at_finish(dir / "t.tmp", 4096, 4096, false, 0);
    // 5000 bytes are over the 4096 limit, yet append accepts them and only finish() refuses. The
    // 9000 bytes below already fail inside append.
    at_finish.append(std::string(5000, 'x'));
    EXPECT_FALSE(at_finish.failed());
    EXPECT_EQ(at_finish.finish().error,
              "capability error: MCFunction writer 命令缓冲超过 soft_memory_budget，且 allow_temporary_spool=false");
    TaskBuffer while_writing(dir / "t.tmp", 4096, 4096, false, 0);
    while_writing.append(std::string(9000, 'x'));
    EXPECT_TRUE(while_writing.failed());
    EXPECT_FALSE(fs::exists(dir / "t.tmp"));
}

TEST(TaskBuffer, ASpoolLimitBelowTheHeldTextLeavesNoFile) {
    testkit::TempDir dir;
    // The last argument caps the spool file, here at 100 bytes. The tests that pass 0 have no cap:
    // one of them spools over 35,000 bytes.
    TaskBuffer buffer(dir / "t.tmp", 4096, 4096, true, 100);
    buffer.append(std::string(9000, 'x'));
    EXPECT_TRUE(buffer.failed());
    EXPECT_FALSE(fs::exists(dir / "t.tmp"));
    // failure() puts the caller's words before the stored cause, while finish() returns this cause
    // alone.
    EXPECT_EQ(buffer.failure("MCFunction writer 写入任务输出失败"),
              "MCFunction writer 写入任务输出失败: MCFunction writer 临时 spool 超过 temporary_file_limit_bytes");
    EXPECT_EQ(buffer.finish().error, "MCFunction writer 临时 spool 超过 temporary_file_limit_bytes");
    TaskBuffer no_path(fs::path(), 4096, 4096, true, 0);
    no_path.append(std::string(9000, 'x'));
    EXPECT_EQ(no_path.finish().error, "MCFunction writer 无法创建受控临时 spool 路径");
}

// A spool write the system refuses (files may not grow) names the spool
// file and the system's reason.
TEST(TaskBuffer, RefusedSpoolWriteNamesTheFile) {
    testkit::TempDir dir;
    TaskBuffer buffer(dir / "t.tmp", 4096, 4096, true, 0);
    {
        // The limit covers only the append. The buffer's own cap is 0, so the error has to come
        // from the system.
        const testkit::FileSizeLimit nothing_grows(0);
        buffer.append(std::string(20000, 'x'));
    }
    EXPECT_TRUE(buffer.failed());
    const std::string cause = ": " + (dir / "t.tmp").string() + ": File too large";
    EXPECT_EQ(buffer.failure("MCFunction writer 写入任务输出失败"), "MCFunction writer 写入任务输出失败" + cause);
    EXPECT_EQ(buffer.finish().error, "MCFunction writer 写入任务缓冲失败" + cause);
}

TEST(TaskBuffer, MergeMessages) {
    testkit::TempDir dir;
    std::ostringstream out;
    std::vector<char> copy(1 << 20);
    auto missing = ready(make_value(TaskOutput{std::string(), dir / "gone.tmp"}));
    EXPECT_EQ(merge_task_output(0, missing, out, copy).error,
              "MCFunction writer 无法读取临时文件: " + (dir / "gone.tmp").string());
    auto failed = ready(make_failure<TaskOutput>("task said no"));
    EXPECT_EQ(merge_task_output(0, failed, out, copy).error, "task said no");
    std::promise<Result<TaskOutput>> throwing;
    // An exception stored in the future must come out as an error result that names the task
    // number, not escape from the merge.
    throwing.set_exception(std::make_exception_ptr(std::runtime_error("boom")));
    auto thrown = throwing.get_future();
    EXPECT_EQ(merge_task_output(4, thrown, out, copy).error, "MCFunction writer 并行任务 4 异常: boom");
}

TEST(SpoolDir, PlacementAndRemoval) {
    testkit::TempDir dir;
    // An empty second path puts the folder beside the output. A given path becomes the parent and
    // is created with its missing levels, and an output without a parent folder falls back to the
    // system's temporary directory.
    auto a = create_mcfunction_spool_dir(dir / "out.mcfunction", fs::path());
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.path.parent_path(), dir.path());
    EXPECT_EQ(a.value.path.filename().string().rfind(".korvel_mcfunction_", 0), 0u);
    // The same arguments again must give another folder, so that two writers of one output do not
    // share spool files.
    auto b = create_mcfunction_spool_dir(dir / "out.mcfunction", fs::path());
    EXPECT_NE(a.value.path, b.value.path);
    auto under = create_mcfunction_spool_dir(dir / "out.mcfunction", dir / "tmp" / "deeper");
    EXPECT_EQ(under.value.path.parent_path(), dir / "tmp" / "deeper");
    auto bare = create_mcfunction_spool_dir("out.mcfunction", fs::path());
    EXPECT_EQ(bare.value.path.parent_path(), platform::system_temp_directory());
    testkit::write_file_text(dir / "file", "x");
    EXPECT_EQ(create_mcfunction_spool_dir(dir / "out", dir / "file").error.rfind("MCFunction writer 临时目录不可用: ", 0), 0u);
    for (auto* made : {&a.value, &b.value, &under.value, &bare.value}) {
        // The path is copied first because the owner below takes the object by move, after which
        // made->path cannot be relied on.
        const fs::path folder = made->path;
        // A file inside shows that the owner removes the folder with its contents, not just an
        // empty one.
        testkit::write_file_text(folder / "task_1.tmp", "lines");
        { ScopedSpoolDir owner(std::move(*made)); }
        EXPECT_FALSE(fs::exists(folder));
    }
}

}  // namespace
}  // namespace korvel
