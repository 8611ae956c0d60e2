// A Schem placement that spools its block data sweeps the temporary folder of
// the spools that ended processes left, as every other spool does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/schem/schem_structure.hpp"
#include "schem_file_builder.hpp"
#include "schem_world_support.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

TEST(SchemSpoolLeftovers, FallbackSpoolSweepsWhatEndedRunsLeft) {
    RuntimeRegistry* registry = full_registry();
    if (registry == nullptr) GTEST_SKIP() << "assets missing";
    testkit::TempDir dir;
    // An index past 65535 with the palette after the data: the placement must spool.
    RawSchem wide;
    wide.size = {64, 1, 1};
    wide.palette = {{"minecraft:air", 0}, {"minecraft:gold_block", 65536}};
    wide.indices = std::vector<std::uint32_t>(64, 65536);
    wide.palette_after_data = true;
    write_raw_schem(dir / "wide.schem", wide);
    SchemStructure structure(*registry, 2);
    structure.set_open_mode(true, true, false);
    ASSERT_TRUE(structure.read(dir / "wide.schem").ok);
    ASSERT_TRUE(structure.block_data_is_deferred());

    const fs::path spools = dir / "spools";
    fs::create_directories(spools);
    const std::string dead = testkit::ended_process_id();
    const fs::path dead_spool = spools / ("korvel_schem_" + dead + "-5-0.blockdata");
    // The parent runs as long as this test does.
    const fs::path live_spool = spools / ("korvel_schem_" + std::to_string(getppid()) + "-5-0.blockdata");
    // Changed after the placement began (a clock ahead stands in for that): not left over.
    const fs::path newer_spool = spools / ("korvel_schem_" + dead + "-6-0.blockdata");
    const fs::path foreign = spools / ("other_" + dead + "-5-0.blockdata");
    for (const fs::path& file : {dead_spool, live_spool, newer_spool, foreign}) testkit::write_file_text(file, "x");
    fs::last_write_time(newer_spool, fs::file_time_type::clock::now() + std::chrono::hours(1));

    RecordingTarget target;
    WorldWriteOptions callbacks;
    callbacks.limits.temporary_directory = spools;
    const Result<void> placed = structure.write_to_world(target, {}, callbacks);
    ASSERT_TRUE(placed.ok) << placed.error;
    EXPECT_FALSE(structure.block_data_is_deferred()) << "the placement spooled";
    EXPECT_FALSE(fs::exists(dead_spool));
    EXPECT_TRUE(fs::exists(live_spool));
    EXPECT_TRUE(fs::exists(newer_spool));
    EXPECT_TRUE(fs::exists(foreign));
}

}  // namespace
}  // namespace korvel::schem_world_test
