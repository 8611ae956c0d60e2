// Spool folders of the readers and writers that spool: the next one made in a
// temporary folder removes those an ended run left there, and only those.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/bdx/bdx_placement_spool.hpp"
#include "formats/command_streams/tibi_spool.hpp"
#include "formats/mcfunction/mcfunction_task_buffer.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a shell that printed its own and exited.
std::string pid_of_an_ended_shell() {
    std::string output;
    EXPECT_EQ(testkit::run_command("sh -c 'echo $$'", &output), 0);
    return output.substr(0, output.find('\n'));
}

TEST(SpoolLeftovers, NextSpoolRemovesFoldersOfEndedRunsOnly) {
    struct Case {
        const char* prefix;
        std::function<fs::path(const fs::path& temporary)> make_spool;
    };
    const std::vector<Case> cases = {
        {"korvel_tibi_", [](const fs::path& temporary) { return create_tibi_spool_dir(temporary); }},
        {"korvel_bdx_", [](const fs::path& temporary) { return create_bdx_spool_dir(temporary); }},
        {".korvel_mcfunction_",
         [](const fs::path& temporary) {
             const Result<fs::path> made = create_mcfunction_spool_dir(temporary / "out.mcfunction", temporary);
             EXPECT_TRUE(made.ok) << made.error;
             return made.value;
         }},
    };
    const std::string ended = pid_of_an_ended_shell();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        testkit::TempDir temp;
        const std::string prefix = c.prefix;
        const fs::path left = temp / (prefix + ended + "-11-0");
        fs::create_directories(left / "inner");
        testkit::write_file_text(left / "inner" / "shard-0000.bin", "blocks of a killed run");
        // A running owner, a change after the call began (a clock ahead stands
        // in for that), and names not of our pattern stay.
        const fs::path running = temp / (prefix + std::to_string(getppid()) + "-12-0");
        fs::create_directories(running);
        const fs::path newer = temp / (prefix + ended + "-13-0");
        fs::create_directories(newer);
        fs::last_write_time(newer, fs::file_time_type::clock::now() + std::chrono::hours(1));
        const fs::path foreign = temp / (prefix + "notes");
        fs::create_directories(foreign);

        const fs::path spool = c.make_spool(temp.path());
        EXPECT_EQ(spool.filename().string().rfind(prefix + std::to_string(getpid()) + "-", 0), 0u) << spool;
        EXPECT_TRUE(fs::is_directory(spool));
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(running));
        EXPECT_TRUE(fs::exists(newer));
        EXPECT_TRUE(fs::exists(foreign));
    }
}

}  // namespace
}  // namespace korvel
