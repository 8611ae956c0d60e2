// Scripts whose blocks lie far apart, or that fill a box no disk holds,
// converted into every writer that walks chunk columns: the walk visits only
// the columns that hold blocks, and an output past the free space is refused
// before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

namespace fs = std::filesystem;

// The tests run whole conversions through the C interface and look at three things: the return
// value, the last error text and the column counts given to a progress callback. The callback
// stores the latest counts of one stage in a ColumnProgress that the test owns and passes as user
// data. Two tests run the same table of targets, one with a tiny sparse script that must succeed
// and one with a huge fill that must be refused. The third turns clearing on and checks that its
// lines enter the size estimate.
constexpr std::uint8_t kConvertingStage = 2;
constexpr int kNoClearing = 0;

// Holds the last report, not a sum. Both counts stay 0 when the converting stage reports nothing,
// so each conversion needs a fresh object.
struct ColumnProgress {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
};

void record_columns(void* user_data, std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
    // The callback is given a stage with each report. Without this test the counts of another
    // stage could overwrite those of the column walk.
    if (stage != kConvertingStage) return;
    auto* progress = static_cast<ColumnProgress*>(user_data);
    progress->total = total;
    progress->done = done;
}

struct WalkedTarget {
    const char* format;
    const char* file;
};

const WalkedTarget kWalkedTargets[] = {{"BDX", "out.bdx"},           {"MCFunction", "out.mcfunction"},
                                       {"IBImport", "out.ibi"}, {"FuHongV4", "out.json"},
                                       {"FuHongV5", "out.fhbuild"}};

TEST(SparseConversion, TwoBlocksFarApartVisitTwoColumnsInEveryWalkingWriter) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
    const testkit::TempDir dir;
    const fs::path script = dir.path() / "far.mcfunction";
    // 1073741824 is 2^30, a multiple of 16, so the second block opens column 67108864 on both
    // axes. The bounding box is 67,108,865 columns a side, far too many to walk one by one.
    testkit::write_file_text(script, "setblock 0 0 0 stone\nsetblock 1073741824 0 1073741824 dirt\n");
    for (const WalkedTarget& target : kWalkedTargets) {
        SCOPED_TRACE(target.format);
        const fs::path output = dir.path() / target.file;
        ColumnProgress progress;
        ASSERT_EQ(kr_convert_with_progress_ex(context, script.string().c_str(), target.format, output.string().c_str(), 0,
                                              kNoClearing, record_columns, &progress),
                  1)
            << kr_last_error(context);
        // The total counts the columns that hold blocks, so it is 2 whatever the distance between
        // them.
        EXPECT_EQ(progress.total, 2u);
        EXPECT_EQ(progress.done, 2u);
        kr_reader* back = kr_reader_open(context, output.string().c_str(), 0);
        ASSERT_NE(back, nullptr) << kr_last_error(context);
        kr_structure_info info{};
        EXPECT_EQ(kr_reader_info(back, &info), 1);
        EXPECT_EQ(info.non_air_blocks, 2u);
        // Both end positions belong to the structure: 0 to 2^30 is 2^30 + 1 blocks, which still
        // fits a signed 32-bit size.
        EXPECT_EQ(info.size_x, (1 << 30) + 1);
        EXPECT_EQ(info.size_z, (1 << 30) + 1);
        kr_reader_close(back);
    }
}

TEST(SparseConversion, AFillNoDiskHoldsIsRefusedBeforeWriting) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
    const testkit::TempDir dir;
    // Declared after dir, whose path it uses, so it is destroyed before the folder around it.
    const testkit::SmallTmpfs small(dir.path() / "small");
    if (small.path().empty()) GTEST_SKIP() << "cannot mount a small file system here";
    const fs::path script = dir.path() / "fill.mcfunction";
    // Each side is 60,000,001 blocks, or columns -1,875,000 to 1,875,000. Squaring 3,750,001 gives
    // 14,062,507,500,001 columns, and a 64th of that, rounded up, is 219,726,679,688 bytes.
    testkit::write_file_text(script, "fill -30000000 0 -30000000 30000000 10 30000000 stone\n");
    // 3,750,001 columns a side, a byte per 64 of them at least.
    const std::string refusal = "预计输出至少 219726679688 bytes（14062507500001 个 chunk 列），超过目标文件系统可用空间 ";
    for (const WalkedTarget& target : kWalkedTargets) {
        SCOPED_TRACE(target.format);
        const fs::path output = small.path() / target.file;
        ColumnProgress progress;
        ASSERT_EQ(kr_convert_with_progress_ex(context, script.string().c_str(), target.format, output.string().c_str(), 0,
                                              kNoClearing, record_columns, &progress),
                  0);
        // Only the start of the message is compared, because the free space that follows it
        // depends on the machine.
        EXPECT_NE(std::string(kr_last_error(context)).find(refusal), std::string::npos) << kr_last_error(context);
        EXPECT_EQ(progress.done, 0u);
        EXPECT_TRUE(fs::is_empty(small.path()));
    }
}

TEST(SparseConversion, ClearingLinesCountInTheEstimate) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
    const testkit::TempDir dir;
    const fs::path script = dir.path() / "far.mcfunction";
    testkit::write_file_text(script, "setblock 0 0 0 stone\nsetblock 1073741824 0 1073741824 dirt\n");
    const fs::path output = dir.path() / "cleared.mcfunction";
    // 33,554,433 by 33,554,433 air fills of 37 bytes at least, and a byte for the two columns.
    ASSERT_EQ(kr_convert_ex(context, script.string().c_str(), "MCFunction", output.string().c_str(), 0, 1), 0);
    // A side of 1,073,741,825 blocks in steps of 32 takes 33,554,433 fills. Its square times 37 is
    // 41,658,299,036,205,093, and the one byte for the columns makes the last digit 4.
    EXPECT_NE(std::string(kr_last_error(context)).find("预计输出至少 41658299036205094 bytes（2 个 chunk 列）"),
              std::string::npos)
        << kr_last_error(context);
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace korvel::mcfunction_test
