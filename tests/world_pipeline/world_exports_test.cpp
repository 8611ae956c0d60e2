// Worlds through the exported calls: inspection of a world folder and of an
// archive, and a world placed into another world by kr_to_world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr close the reader on every way out of info_of. unique_ptr calls its deleter only
// for a non-null pointer, so a failed open does not reach kr_reader_close.
struct ReaderDeleter {
    void operator()(kr_reader* reader) const { kr_reader_close(reader); }
};

// Lists the regular files below the folder with path and full content. Directory iteration has no
// fixed order, so the list is sorted; two snapshots of one folder are then equal exactly when no
// file was added, removed or given other bytes. Empty directories go unseen.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.emplace_back(entry.path().string(), testkit::read_file_bytes(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class WorldExports : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
        KORVEL_REQUIRE_FIXTURE(fixture);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
    }

    // Opens a folder or an archive and returns its description. A function that returns a value
    // cannot use the ASSERT macros, so a failed open is recorded by EXPECT and yields a zeroed
    // info, and the caller's own checks still run.
    kr_structure_info info_of(const fs::path& path) {
        std::unique_ptr<kr_reader, ReaderDeleter> reader(kr_reader_open(ctx, path.string().c_str(), 0));
        kr_structure_info info{};
        EXPECT_NE(reader, nullptr) << kr_last_error(ctx);
        if (!reader) return info;
        EXPECT_STREQ(kr_reader_format(reader.get()), "MCWorld");
        EXPECT_EQ(kr_reader_info(reader.get(), &info), 1) << kr_last_error(ctx);
        return info;
    }

    fs::path fixture;
    testkit::TempDir temp;
    kr_context* ctx = nullptr;
};

TEST_F(WorldExports, FolderAndArchiveDescribeTheSameWorld) {
    const fs::path folder = temp / "unpacked";
    fs::create_directories(folder);
    ASSERT_EQ(testkit::run_command("unzip -q '" + fixture.string() + "' -d '" + folder.string() + "'"), 0);
    const auto before = snapshot(folder);
    const kr_structure_info packed = info_of(fixture);
    const kr_structure_info unpacked = info_of(folder);
    EXPECT_EQ(packed.format_id, 6);
    EXPECT_GT(packed.non_air_blocks, 0u);
    EXPECT_EQ(packed.size_x % 16, 0);
    // Compares the whole struct at once, so archive and folder must agree in every field, not just
    // in those checked above.
    EXPECT_EQ(std::memcmp(&packed, &unpacked, sizeof packed), 0);
    // Inspection reads a copy; the folder itself is never opened for writing.
    EXPECT_EQ(snapshot(folder), before);
}

TEST_F(WorldExports, OlderGameWorldIsReadable) {
    const fs::path older = testkit::fixtures_dir() / "worlds" / "game-1.16.100-v8.mcworld";
    KORVEL_REQUIRE_FIXTURE(older);
    const kr_structure_info info = info_of(older);
    EXPECT_EQ(info.format_id, 6);
    EXPECT_GT(info.non_air_blocks, 0u);
}

TEST_F(WorldExports, SelectionPlacedIntoAnotherWorldKeepsItsBlockCount) {
    // The file name carries the selection, both corners included: x 3 to 40 is 38 blocks, y -64 to
    // 100 is 165, z 5 to 30 is 26.
    const fs::path selected = temp / "castle@[3,-64,5]~[40,100,30].mcworld";
    fs::copy_file(fixture, selected);
    const kr_structure_info source = info_of(selected);
    EXPECT_EQ(source.size_x, 38);
    EXPECT_EQ(source.size_y, 165);
    EXPECT_EQ(source.size_z, 26);

    // Into a new archive, then from that archive into a folder world.
    const fs::path archive = temp / "out" / "placed.mcworld";
    std::vector<std::uint8_t> stages;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through the user argument.
    const auto record = [](void* user, std::uint8_t stage, std::uint64_t, std::uint64_t) {
        static_cast<std::vector<std::uint8_t>*>(user)->push_back(stage);
    };
    ASSERT_EQ(kr_to_world_with_progress(ctx, selected.string().c_str(), archive.string().c_str(), 0, -4, 0,
                                        record, &stages),
              1)
        << kr_last_error(ctx);
    EXPECT_NE(std::find(stages.begin(), stages.end(), 3), stages.end());
    EXPECT_EQ(info_of(archive).non_air_blocks, source.non_air_blocks);

    const fs::path folder = temp / "folder_world";
    // The first placement's output is the source here, so a block lost on either trip shows in the
    // total. Only counts are compared, not positions.
    ASSERT_EQ(kr_to_world_ex3(ctx, archive.string().c_str(), folder.string().c_str(), -2, 0, 7, 2, 0, 3, 1), 1)
        << kr_last_error(ctx);
    EXPECT_EQ(info_of(folder).non_air_blocks, source.non_air_blocks);
}

// Into an existing archive, extraction and packing are stages of their own:
// extraction before the chunks, packing after them, each counted in entries
// up to its total.
TEST_F(WorldExports, ArchiveExtractionAndPackingAreReportedAsStages) {
    const fs::path house = testkit::fixtures_dir() / "mcstructure" / "dirt_house.mcstructure";
    KORVEL_REQUIRE_FIXTURE(house);
    const fs::path archive = temp / "existing.mcworld";
    fs::copy_file(fixture, archive);
    fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);  // the fixture is read-only
    struct Report {
        std::uint8_t stage;
        std::uint64_t done, total;
    };
    std::vector<Report> reports;
    const auto record = [](void* user, std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
        static_cast<std::vector<Report>*>(user)->push_back({stage, done, total});
    };
    ASSERT_EQ(kr_to_world_with_progress(ctx, house.string().c_str(), archive.string().c_str(), 0, 0, 0, record,
                                        &reports),
              1)
        << kr_last_error(ctx);
    std::vector<std::uint8_t> order;
    // Collapses runs of one stage, so 5, 5, 5, 3, 3 becomes 5, 3. A stage that came back after
    // another would be listed twice and fail the comparison below.
    for (const Report& report : reports) {
        if (order.empty() || order.back() != report.stage) order.push_back(report.stage);
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0, 1, 5, 3, 6, 4}));
    for (const std::uint8_t stage : {5, 6}) {
        // Searches from the back for the stage's final report. The total must be above zero, or a
        // stage that counted nothing would pass as 0 of 0.
        const auto last = std::find_if(reports.rbegin(), reports.rend(),
                                       [stage](const Report& report) { return report.stage == stage; });
        ASSERT_NE(last, reports.rend());
        EXPECT_GT(last->total, 0u) << int(stage);
        EXPECT_EQ(last->done, last->total) << int(stage);
    }
}

TEST_F(WorldExports, PlacementAboveTheOverworldFailsAndLeavesTheArchiveAbsent) {
    const fs::path archive = temp / "high.mcworld";
    // Subchunk 10 starts at block Y 160, still inside the Overworld; the fixture's height is what
    // carries the placement past the top. The message is matched only up to the opening bracket,
    // so the test does not fix which chunk is named.
    EXPECT_EQ(kr_to_world(ctx, fixture.string().c_str(), archive.string().c_str(), 0, 10, 0), 0);
    EXPECT_NE(std::string(kr_last_error(ctx)).find("目标 subchunk 超出 Overworld 高度范围: chunk=("),
              std::string::npos)
        << kr_last_error(ctx);
    EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace korvel::pipeline_test
