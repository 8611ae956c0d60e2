// Progress of conversions as the host sees it: every tenth of the chunk
// columns is reported however fast they go, and the writers with work left
// once they hold every chunk report that work, a tenth at a time, as their
// own stage; the sample host, redirected, prints a line at each. Every stage,
// of conversions and placements alike, starts at done 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/progress_records.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

using testkit::record_progress;
using testkit::Report;
using testkit::stages_not_starting_at_zero;

// Stage numbers as the host receives them. The redirected host prints stage 2 as converting chunks
// and stage 7 as writing output.
constexpr int kConvertingStage = 2;
constexpr int kFinishedStage = 4;
constexpr int kWritingOutputStage = 7;
constexpr std::uint64_t kOneThread = 1;

// 10 by 10 chunk columns, 100 blocks high: 2,560,000 cells, ten of the
// Litematic writer's runs of cells.
constexpr const char* kScript =
    "fill 0 0 0 159 99 159 stone\n"
    "fill 0 0 0 159 0 159 dirt\n"
    "setblock 17 50 33 gold_block\n";
// 160 blocks along each side make 160 / 16 = 10 columns, so 10 * 10 in all.
constexpr std::uint64_t kColumns = 100;
constexpr std::uint64_t kTenths = 10;

// Integer division puts a report into its tenth: 37 of 100 gives 3, and 100 of 100 gives 10. A
// total of 0 is skipped because it cannot be divided by, and a done above the total is capped at
// 10.
std::set<std::uint64_t> tenths_reported(const std::vector<Report>& reports, int stage) {
    std::set<std::uint64_t> tenths;
    for (const auto& [at, done, total] : reports) {
        if (at == stage && total != 0) tenths.insert(std::min(done * kTenths / total, kTenths));
    }
    return tenths;
}

// Eleven values, 0 to 10, since both the start and the completed stage count.
std::set<std::uint64_t> every_tenth() {
    std::set<std::uint64_t> all;
    for (std::uint64_t tenth = 0; tenth <= kTenths; ++tenth) all.insert(tenth);
    return all;
}

// Where the first and last report of a stage stand among all reports.
std::pair<std::ptrdiff_t, std::ptrdiff_t> stage_span(const std::vector<Report>& reports, int stage) {
    const auto of_stage = [stage](const Report& report) { return std::get<0>(report) == stage; };
    const auto first = std::find_if(reports.begin(), reports.end(), of_stage);
    // Searches from the back, so the result has to be turned into a forward index: with five
    // reports and the last match at index 3, rend - last is 4, and less 1 gives 3.
    const auto last = std::find_if(reports.rbegin(), reports.rend(), of_stage);
    // A stage without reports gives -1 for both ends, which callers must rule out before using
    // them as an index.
    if (first == reports.end()) return {-1, -1};
    return {first - reports.begin(), reports.rend() - last - 1};
}

// reports_output tells whether the format's writer is expected to have a stage of its own after
// the last chunk.
struct Target {
    const char* format;
    const char* file;
    bool reports_output;
};

// BDX is the one target here without that stage, so it also covers its absence.
const Target kTargets[] = {
    {"Litematic", "out.litematic", true}, {"MCStructure", "out.mcstructure", true},
    {"Schematic", "out.schematic", true}, {"AxiomBP", "out.bp", true},
    {"SchemV1", "v1.schem", true},        {"SchemV2", "v2.schem", true},
    {"FuHongV4", "out.json", true},       {"FuHongV5", "out.fhbuild", true},
    {"BDX", "out.bdx", false},
};

class ConversionProgress : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        // Skipping in SetUp keeps the test body from running, so the tests can rely on a context
        // that is not null.
        if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
        testkit::write_file_text(script, kScript);
    }

    kr_context* context = nullptr;
    // Declared before script, because members are initialised in this order and script is built
    // from dir.
    testkit::TempDir dir;
    const fs::path script = dir / "build.mcfunction";
};

TEST_F(ConversionProgress, EveryTenthOfTheColumnsAndOfTheWritersOwnWorkIsReported) {
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.format);
        std::vector<Report> reports;
        const fs::path output = dir / target.file;
        ASSERT_EQ(kr_convert_with_progress(context, script.string().c_str(), target.format, output.string().c_str(),
                                           kOneThread, record_progress, &reports),
                  1)
            << kr_last_error(context);
        // Guards the access to the second last report, whose index would wrap around in a shorter
        // list.
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[reports.size() - 2], (Report{kFinishedStage, 0, 1}));
        EXPECT_EQ(reports.back(), (Report{kFinishedStage, 1, 1}));
        EXPECT_EQ(stages_not_starting_at_zero(reports), std::vector<int>{});
        const auto converting = stage_span(reports, kConvertingStage);
        // Must end the test on failure, since the cast of -1 below would give a huge index.
        ASSERT_GE(converting.first, 0);
        EXPECT_EQ(reports[static_cast<std::size_t>(converting.first)], (Report{kConvertingStage, 0, kColumns}));
        EXPECT_EQ(reports[static_cast<std::size_t>(converting.second)], (Report{kConvertingStage, kColumns, kColumns}));
        EXPECT_EQ(tenths_reported(reports, kConvertingStage), every_tenth());
        const auto writing = stage_span(reports, kWritingOutputStage);
        // The stage must be missing entirely, not just be incomplete.
        if (!target.reports_output) {
            EXPECT_EQ(writing.first, -1);
            continue;
        }
        ASSERT_GE(writing.first, 0);
        // Writing may start only after the last chunk report, so the two stages do not interleave.
        EXPECT_GT(writing.first, converting.second);
        // The amount of output work depends on the format, so the total is taken from the first
        // report and the last one is held against it.
        const auto [stage, start, total] = reports[static_cast<std::size_t>(writing.first)];
        EXPECT_EQ(start, 0u);
        ASSERT_GT(total, 0u);
        EXPECT_EQ(reports[static_cast<std::size_t>(writing.second)], (Report{kWritingOutputStage, total, total}));
        // The final two reports belong to the finished stage, so the writer's last one stands
        // right before them: with 30 reports that is index 27.
        EXPECT_EQ(static_cast<std::size_t>(writing.second), reports.size() - 3);
        EXPECT_EQ(tenths_reported(reports, kWritingOutputStage), every_tenth());
    }
}

// Only the ending and the zero starts are checked here, not the tenths.
TEST_F(ConversionProgress, EveryStageOfAPlacementStartsAtZero) {
    std::vector<Report> reports;
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world_with_progress(context, script.string().c_str(), world.string().c_str(), 0, 0, 0,
                                        record_progress, &reports),
              1)
        << kr_last_error(context);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 2], (Report{kFinishedStage, 0, 1}));
    EXPECT_EQ(reports.back(), (Report{kFinishedStage, 1, 1}));
    EXPECT_EQ(stages_not_starting_at_zero(reports), std::vector<int>{});
}

// Lines "STAGE DONE/TOTAL" of one stage, as tenths of its total.
std::set<std::uint64_t> tenths_printed(const std::string& text, const std::string& stage) {
    std::set<std::uint64_t> tenths;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The space after the stage name keeps a longer name with the same beginning from
        // matching.
        if (line.rfind(stage + " ", 0) != 0) continue;
        unsigned long long done = 0, total = 0;
        // Reads the numbers behind the name and its space: converting chunks 37/100 gives tenth 3.
        // Lines without two numbers or with a total of 0 are left out.
        if (std::sscanf(line.c_str() + stage.size() + 1, "%llu/%llu", &done, &total) != 2 || total == 0) continue;
        tenths.insert(std::min<std::uint64_t>(done * kTenths / total, kTenths));
    }
    return tenths;
}

TEST_F(ConversionProgress, TheHostPrintsALineAtEveryTenthWhenRedirected) {
    const fs::path host = testkit::binary_dir() / "korvel";
    // The host is a separate program, so its absence skips the test instead of failing it.
    if (!fs::exists(host)) GTEST_SKIP() << "korvel host not built";
    const fs::path output = dir / "out.mcstructure";
    const fs::path log = dir / "stderr.txt";
    // The paths are quoted for the shell, and the error output goes to a file, so the host is not
    // writing to a terminal.
    ASSERT_EQ(testkit::run_command("'" + host.string() + "' --assets '" + testkit::assets_dir().string() +
                                   "' convert '" + script.string() + "' MCStructure '" + output.string() +
                                   "' --threads 1 2>'" + log.string() + "'"),
              0)
        << testkit::read_file_text(log);
    const std::string printed = testkit::read_file_text(log);
    // A carriage return would mean that the host rewrites one line in place, which a log file
    // cannot show as separate lines.
    EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;
    EXPECT_EQ(tenths_printed(printed, "converting chunks"), every_tenth()) << printed;
    EXPECT_EQ(tenths_printed(printed, "writing output"), every_tenth()) << printed;
}

}  // namespace
}  // namespace korvel
