#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "api/world_placement.hpp"
#include "blocks/runtime_registry.hpp"
#include "boundary/fake_structure.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace korvel;

namespace {
// A source whose placement throws half-way, as a buggy reader or a host callback might.
struct ThrowingPlacement : korvel::testing::FakeStructure {
    Result<void> write_to_world(WorldTarget&, SubChunkPos, WorldWriteOptions) const override {
        throw std::runtime_error("placement blew up");
    }
};

// A source that fails late, after the world was opened and written to, as a
// Schem whose last BlockData index is out of range does.
struct LateFailingPlacement : korvel::testing::FakeStructure {
    Result<void> write_to_world(WorldTarget& target, SubChunkPos, WorldWriteOptions) const override {
        if (auto saved = target.save_chunk({0, 0}, ChunkData{}); !saved.ok) return saved;
        return make_error("Schem BlockData varint 读取失败或 palette 索引越界");
    }
};
}  // namespace

// The folder given is left as it was found: a missing one is not made, an
// empty one stays, empty.
TEST(WorldPlacement, LateFailureLeavesTheFolderAsItWasFound) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "empty folder" : "missing folder");
        testkit::TempDir dir;
        const fs::path world = dir / "world";
        if (existed) fs::create_directories(world);
        LateFailingPlacement structure;
        const Result<void> placed = place_structure_in_world(structure, world, SubChunkPos{0, 0, 0}, WorldWriteOptions{});
        EXPECT_EQ(placed.error, "Schem BlockData varint 读取失败或 palette 索引越界");
        EXPECT_EQ(fs::exists(world), existed);
        if (existed) EXPECT_TRUE(fs::is_empty(world));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), existed ? 1 : 0);
    }
}

TEST(WorldPlacement, ThrowingPlacementNeverReplacesTheArchive) {
    const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.16.100-v8.mcworld";
    KORVEL_REQUIRE_FIXTURE(fixture);
    testkit::TempDir dir;
    const fs::path archive = dir / "world.mcworld";
    fs::copy_file(fixture, archive);
    // The fixtures are read-only; a user's archive to place into is not.
    fs::permissions(archive, fs::perms(0644));
    const auto before = testkit::read_file_bytes(archive);

    ThrowingPlacement structure;
    EXPECT_THROW(
        static_cast<void>(place_structure_in_world(structure, archive, SubChunkPos{0, 0, 0}, WorldWriteOptions{})),
        std::runtime_error);
    EXPECT_EQ(testkit::read_file_bytes(archive), before);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "world.mcworld") << "left behind: " << entry.path();
    }
}
