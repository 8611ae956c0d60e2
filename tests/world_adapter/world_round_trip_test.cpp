// Fake-free end to end: chunks and block entities saved into a world folder
// and a new .mcworld, committed, reopened and loaded back identical.
#include <gtest/gtest.h>

#include <string>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;

// Three parallel lists: index i means the same chunk in each of them, and save_into and
// expect_loaded both walk them by that index. A chunk added to one list needs an entry in the
// other two.
struct SavedWorld {
    std::vector<ChunkPos> positions;
    std::vector<ChunkData> columns;
    std::vector<std::vector<BlockEntity>> entities;
};

SavedWorld sample_world(InstalledRegistry& registry) {
    // Air as the world stores it (with its version), so it reads back as the same identifier.
    const std::vector<std::uint32_t> ids = {registry.id_of("minecraft:air"), registry.id_of("minecraft:stone"),
                                            registry.id_of("minecraft:dirt"), registry.id_of("minecraft:oak_planks"),
                                            registry.id_of("minecraft:glass")};
    SavedWorld world;
    // The negative coordinates make floor and truncating division differ. The far corner {-300,
    // -300} also sets the lower bounds that the folder test expects, while {7, -2} and {5, 5} set
    // the upper x and z.
    const std::vector<ChunkPos> positions = {{0, 0}, {-1, 3}, {7, -2}, {-300, -300}, {5, 5}};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        world.positions.push_back(positions[i]);
        // The heights -4 and 19 are the ends of the storable range. The third one moves with the
        // chunk, from 3 for the first to 7 for the last, so the columns do not share one set of
        // heights.
        world.columns.push_back(
            testkit::make_column({-4, 0, static_cast<std::int32_t>(i) + 3, 19}, ids, registry.air(), i + 1));
        const ChunkPos pos = positions[i];
        // Both entities must lie inside their own chunk. For chunk {-1, 3} they sit at x -15 and
        // -1, z 50 and 48. The order, Chest before Sign, matters because expect_loaded compares
        // them by index.
        world.entities.push_back({BlockEntity{{pos.x * 16 + 1, 5, pos.z * 16 + 2}, testkit::block_entity_bytes("Chest")},
                                  BlockEntity{{pos.x * 16 + 15, -60, pos.z * 16}, testkit::block_entity_bytes("Sign")}});
    }
    // One subchunk with a second layer (water beside blocks).
    auto& second = world.columns[0].subchunks.at(0).layers[1];
    // The fill has to come before the single water cell is set, or it would wipe that cell out
    // again.
    second.fill(registry.id_of("minecraft:air"));
    second[frame_layer_index(3, 4, 5)] = registry.id_of("minecraft:water");
    return world;
}

// A failed ASSERT here returns from this helper only, not from the test that called it, and such
// macros need a function returning void.
void save_into(BedrockWorldAdapter& adapter, const SavedWorld& world) {
    std::vector<ChunkWrite> writes;
    // Each write holds a pointer into world.columns, so the world must stay alive and unchanged
    // until save_chunks has returned.
    for (std::size_t i = 0; i < world.positions.size(); ++i) writes.push_back({world.positions[i], &world.columns[i]});
    const Result<void> saved = adapter.save_chunks(writes);
    ASSERT_TRUE(saved.ok) << saved.error;
    for (std::size_t i = 0; i < world.positions.size(); ++i) {
        const Result<void> stored = adapter.save_block_entities(world.positions[i], world.entities[i]);
        ASSERT_TRUE(stored.ok) << stored.error;
    }
}

void expect_loaded(BedrockWorldAdapter& adapter, const SavedWorld& world) {
    for (std::size_t i = 0; i < world.positions.size(); ++i) {
        const Result<ChunkData> column = adapter.load_chunk(world.positions[i]);
        ASSERT_TRUE(column.ok) << column.error;
        EXPECT_FALSE(column.value.native_layout);
        // Equal sizes together with the contains check below prove that the two sets of heights
        // are the same, so an extra subchunk fails as surely as a missing one.
        ASSERT_EQ(column.value.subchunks.size(), world.columns[i].subchunks.size());
        for (const auto& [y, blocks] : world.columns[i].subchunks) {
            ASSERT_TRUE(column.value.subchunks.contains(y)) << y;
            EXPECT_EQ(column.value.subchunks.at(y).layers, blocks.layers) << "chunk " << i << " y " << y;
        }
        const Result<std::vector<BlockEntity>> entities = adapter.load_block_entities(world.positions[i]);
        ASSERT_TRUE(entities.ok) << entities.error;
        // This must be fatal, because the loop below uses the loaded count to index the expected
        // entities.
        ASSERT_EQ(entities.value.size(), world.entities[i].size());
        for (std::size_t e = 0; e < entities.value.size(); ++e) {
            EXPECT_EQ(entities.value[e].position, world.entities[i][e].position);
            // Parsed compounds are compared rather than raw bytes, so the order of tags does not
            // matter. The loaded NBT must carry its position in x, y and z, so these are set in
            // the expected compound first: the Chest of chunk {-1, 3} gets -15, 5 and 50.
            nbt::tag_compound expected = testkit::parse_le_compound(world.entities[i][e].nbt);
            expected["x"] = world.entities[i][e].position.x;
            expected["y"] = world.entities[i][e].position.y;
            expected["z"] = world.entities[i][e].position.z;
            EXPECT_EQ(testkit::parse_le_compound(entities.value[e].nbt), expected);
        }
    }
}

TEST(WorldRoundTrip, WorldFolderKeepsChunksAndBlockEntities) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const SavedWorld world = sample_world(registry);
    const fs::path folder = temp / "world";
    {
        // The test has not created this folder; opening it with writable options has to make the
        // world.
        auto opened = BedrockWorldAdapter::open(folder, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        // A plain folder is worked on in place, so no spool directory is set.
        EXPECT_EQ(opened.value.world_path, folder);
        EXPECT_TRUE(opened.value.spool_directory.empty());
        save_into(opened.value, world);
        const Result<void> committed = opened.value.commit();
        ASSERT_TRUE(committed.ok) << committed.error;
        // Commit also closes the world, which is why the check below opens a new adapter on the
        // same folder.
        EXPECT_FALSE(opened.value.is_world_open());
    }
    EXPECT_TRUE(fs::is_directory(folder / "db"));
    EXPECT_TRUE(fs::is_regular_file(folder / "level.dat"));
    auto reopened = BedrockWorldAdapter::open(folder, testkit::writable_options(temp.path()));
    ASSERT_TRUE(reopened.ok) << reopened.error;
    expect_loaded(reopened.value, world);

    const Result<std::optional<BlockBox>> bounds = reopened.value.subchunk_bounds();
    ASSERT_TRUE(bounds.ok) << bounds.error;
    ASSERT_TRUE(bounds.value.has_value());
    // Bounds are inclusive block coordinates joined over several chunks: x runs from -4800 to 127,
    // y from -64 to 319 and z from -4800 to 95.
    EXPECT_EQ(*bounds.value, (BlockBox{-300 * 16, -64, -300 * 16, 7 * 16 + 15, 19 * 16 + 15, 5 * 16 + 15}));
}

TEST(WorldRoundTrip, NewArchiveIsPackedAtCommitAndReadsBack) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const SavedWorld world = sample_world(registry);
    const fs::path archive = temp / "out" / "nested" / "castle.mcworld";
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        // The missing parent folders are created by open already, before there is an archive to
        // put in them.
        EXPECT_TRUE(fs::is_directory(archive.parent_path()));
        // A new archive is built as a folder in the spool, and archive_path only remembers where
        // commit has to pack it.
        EXPECT_EQ(opened.value.world_path, opened.value.spool_directory);
        EXPECT_EQ(opened.value.spool_directory.parent_path(), temp / "KorvelNative");
        EXPECT_EQ(opened.value.archive_path, fs::absolute(archive));
        save_into(opened.value, world);
        ConversionProfile delivered;
        int calls = 0;
        // The callback writes to locals by reference, so they must outlive the commit that calls
        // it. The profile starts after the saves, yet it must still report one batch and a payload
        // above zero.
        opened.value.start_profile(ConversionProfile{}, [&](const ConversionProfile& p) {
            delivered = p;
            ++calls;
        });
        const Result<void> committed = opened.value.commit();
        ASSERT_TRUE(committed.ok) << committed.error;
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(delivered.success);
        EXPECT_EQ(delivered.save_batches, 1u);
        EXPECT_GT(delivered.payload_bytes, 0u);
        EXPECT_TRUE(opened.value.spool_directory.empty());
        EXPECT_TRUE(opened.value.archive_path.empty());
    }
    ASSERT_TRUE(fs::is_regular_file(archive));
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
    // A temporary file left beside the archive by the packing would show up here.
    for (const auto& entry : fs::directory_iterator(archive.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "castle.mcworld") << "left behind: " << entry.path();
    }

    // The archive holds the world at its root; an independent unzip agrees.
    std::string listing;
    ASSERT_EQ(testkit::run_command("unzip -l '" + archive.string() + "'", &listing), 0);
    // The leading space ties the match to the archive root, since a nested entry would have a
    // slash before the name.
    EXPECT_NE(listing.find(" level.dat"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" db/CURRENT"), std::string::npos) << listing;

    auto reopened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    ASSERT_TRUE(reopened.ok) << reopened.error;
    expect_loaded(reopened.value, world);
    const auto before = testkit::snapshot_files(archive);
    // Committing a read-only archive succeeds but must leave the file as it was. The spool is gone
    // while the adapter still exists, so commit removes it and not the destructor.
    ASSERT_TRUE(reopened.value.commit().ok);
    EXPECT_EQ(testkit::snapshot_files(archive), before);
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
}

TEST(WorldRoundTrip, ArchiveWorldInASubfolderIsWrittenBackThereWithWhatLiesBesideIt) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const SavedWorld world = sample_world(registry);
    const fs::path folder = temp / "pack" / "inner" / "myworld";
    {
        // An empty world is committed first, so that a complete world folder is on disk and closed
        // before zip packs it.
        auto opened = BedrockWorldAdapter::open(folder, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        ASSERT_TRUE(opened.value.commit().ok);
    }
    testkit::write_file_text(temp / "pack" / "readme.txt", "outside the world");
    const fs::path archive = temp / "sub.zip";
    // Running zip from inside pack makes the entry names relative to it, giving inner/myworld/ as
    // the world's place in the archive.
    ASSERT_EQ(testkit::run_command("cd '" + (temp / "pack").string() + "' && zip -qr '" + archive.string() + "' ."), 0);

    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    // The world is found below the spool's root, so world_path ends in the subfolder and differs
    // from the spool directory.
    EXPECT_EQ(opened.value.world_path.filename(), "myworld");
    save_into(opened.value, world);
    ASSERT_TRUE(opened.value.commit().ok);

    std::string listing;
    // This listing has one bare name per line, so a newline in the patterns below marks where a
    // name begins or ends.
    ASSERT_EQ(testkit::run_command("unzip -Z1 '" + archive.string() + "'", &listing), 0);
    EXPECT_NE(listing.find("inner/myworld/level.dat\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("inner/myworld/db/CURRENT\n"), std::string::npos) << listing;
    // A match would mean that commit had moved the world to the root of the archive instead of
    // packing it where it was found.
    EXPECT_EQ(listing.find("\nlevel.dat\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("readme.txt\n"), std::string::npos) << listing;

    auto reopened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    ASSERT_TRUE(reopened.ok) << reopened.error;
    expect_loaded(reopened.value, world);
}

}  // namespace
}  // namespace korvel
