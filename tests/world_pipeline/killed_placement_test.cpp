// A placement into an existing world folder killed between its batches: each
// chunk it reached holds its new blocks together with its block entities, the
// others are as they were, and a rerun completes. The world is read back by
// an independent reader (world_chunks_placed.py, through plyvel).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "api/context.hpp"
#include "korvel_shared.h"
#include "support/test_support.hpp"
#include "python_world_test.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

constexpr int kChunksAcross = 4;
constexpr std::uint8_t kWritingChunks = 3;
// Past the first batch (a row of four chunks) and short of the last.
constexpr std::uint64_t kKilledAtChunk = 6;

// Kills the process once the placement reports that many chunks written.
void kill_after_chunks(void*, std::uint8_t stage, std::uint64_t done, std::uint64_t) {
    if (stage == kWritingChunks && done >= kKilledAtChunk) ::raise(SIGKILL);
}

class KilledPlacement : public PythonWorldTest {
protected:
    fs::path sponge_file(const std::string& name, const std::string& arguments) {
        const fs::path file = temp / name;
        python(quoted(script("schem_world/sponge_files.py")) + " " + arguments + " " + quoted(file.string()));
        return file;
    }

    // Whether the child placing `input` was killed.
    bool place_in_killed_child(const fs::path& input, const fs::path& world) {
        const pid_t child = fork();
        if (child == 0) {
            const int placed = kr_to_world_with_progress_ex3(ctx, input.string().c_str(), world.string().c_str(), 0, 0,
                                                             0, 0, 0, 0, 1, kill_after_chunks, nullptr);
            ::_exit(placed == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::string compare(const fs::path& before, const fs::path& after) {
        return python(quoted(script("world_pipeline/world_chunks_placed.py")) + " " + quoted(before.string()) +
                      " " + quoted(after.string()));
    }

};

TEST_F(KilledPlacement, EachChunkIsAsItWasOrPlacedWithItsEntities) {
    const std::string across = std::to_string(16 * kChunksAcross);
    const fs::path stone = sponge_file("stone.schem", "stone 2 " + across + " 1 " + across);
    const fs::path chests = sponge_file("chests.schem", "chest-grid 4 4");
    const fs::path world = temp / "world";
    ASSERT_EQ(kr_to_world(ctx, stone.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
    const fs::path before = temp / "before";
    ASSERT_EQ(testkit::run_command("cp -a '" + world.string() + "' '" + before.string() + "'"), 0);

    ASSERT_TRUE(place_in_killed_child(chests, world));
    const std::string killed = compare(before, world);
    EXPECT_NE(killed.find(" placed_without_entities=0 entities_without_placed=0"), std::string::npos) << killed;
    EXPECT_NE(killed.rfind("placed=0 ", 0), 0u) << killed;
    EXPECT_NE(killed.rfind("placed=16 ", 0), 0u) << killed;

    ASSERT_EQ(kr_to_world(ctx, chests.string().c_str(), world.string().c_str(), 0, 0, 0), 1) << kr_last_error(ctx);
    EXPECT_EQ(compare(before, world), "placed=16 placed_without_entities=0 entities_without_placed=0\n");
}

}  // namespace
}  // namespace korvel::pipeline_test
