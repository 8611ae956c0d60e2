// Worlds saved by the game as sources: an unaligned selection of a real world
// placed into a new world by the generic pipeline holds the same blocks,
// layer by layer, and the same block entities, moved by the origin.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "api/context.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/mcworld_structure.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Opens an archive or a world folder alike. The caller must keep the result in a variable, because
// ColumnReader refers to it.
BedrockWorldAdapter open_readonly(const fs::path& path, const fs::path& spool) {
    WorldOpenOptions options;
    // The comparison must not change either of the worlds it reads.
    options.writable = false;
    options.allow_temporary_spool = true;
    options.temporary_directory = spool;
    auto opened = BedrockWorldAdapter::open(path, options);
    EXPECT_TRUE(opened.ok) << opened.error;
    return std::move(opened.value);
}

// Block ids of a world read through the adapter, one column at a time.
class ColumnReader {
public:
    // The adapter is kept by reference and must outlive the reader; air is the answer for places
    // where nothing is stored.
    explicit ColumnReader(BedrockWorldAdapter& adapter, std::uint32_t air) : adapter_(adapter), air_(air) {}

    // Rounds down, so negative positions work: x = -1 is subchunk -1 at offset 15, where plain
    // division would give subchunk 0. The layer is used as an index unchecked; callers pass 0 or
    // 1.
    std::uint32_t block(std::int64_t x, std::int64_t y, std::int64_t z, int layer) {
        const SubChunkBlocks* blocks = subchunk(SubChunkPos{static_cast<std::int32_t>(floor_div16(x)),
                                                            static_cast<std::int32_t>(floor_div16(y)),
                                                            static_cast<std::int32_t>(floor_div16(z))});
        if (blocks == nullptr) return air_;
        return blocks->layers[layer][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                       static_cast<std::uint32_t>(floor_mod16(y)),
                                                       static_cast<std::uint32_t>(floor_mod16(z)))];
    }

private:
    // Callers walk the box block by block, so most calls ask the subchunk the
    // previous one asked; looking it up anew each time dominated the test's run.
    const SubChunkBlocks* subchunk(const SubChunkPos& pos) {
        // A remembered null is a valid answer too, meaning that the subchunk isn't stored.
        if (has_last_ && pos == last_pos_) return last_;
        auto found = columns_.find({pos.x, pos.z});
        if (found == columns_.end()) {
            // Loads the whole column once, with all its subchunks. A failed load is recorded as a
            // test failure and its value kept, so the column isn't tried again.
            auto loaded = adapter_.load_chunk(ChunkPos{pos.x, pos.z});
            EXPECT_TRUE(loaded.ok) << loaded.error;
            found = columns_.emplace(std::make_pair(pos.x, pos.z), std::move(loaded.value)).first;
        }
        const auto sub = found->second.subchunks.find(pos.y);
        has_last_ = true;
        last_pos_ = pos;
        last_ = sub == found->second.subchunks.end() ? nullptr : &sub->second;
        return last_;
    }

    BedrockWorldAdapter& adapter_;
    std::uint32_t air_;
    // Columns are never dropped. Adding to a map leaves its other elements where they are, which
    // last_ relies on.
    std::map<std::pair<int, int>, ChunkData> columns_;
    // Needed because last_pos_ starts as 0,0,0, a real position: without the flag, a first
    // question about it would get null, and so air, without loading anything.
    bool has_last_ = false;
    SubChunkPos last_pos_{};
    const SubChunkBlocks* last_ = nullptr;
};

// Reads little-endian NBT and drops the root's name. The test needs tags rather than bytes,
// because it replaces the position before it compares.
nbt::tag_compound compound_of(const std::vector<std::uint8_t>& bytes) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    return std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second);
}

// The worlds' own bounds select every stored subchunk, so a source over each
// counts what an independent reader finds in the first layer; the second
// layer's water (and kelp's and seagrass's) is no block of its own.
TEST(GameWorldSource, CountsTheFirstLayerAsAnIndependentReaderDoes) {
    kr_context* ctx = testkit::full_assets_context();
    ASSERT_NE(ctx, nullptr);
    Delvane::BoundBlockResolver bound(ctx->registry.dlv_resolver());
    const std::string script = (testkit::source_dir() / "tests" / "world_pipeline" / "world_counts.py").string();
    for (const char* name : {"game-1.16.100-v8", "game-1.21.0-all-blocks", "game-1.21.72-v9"}) {
        SCOPED_TRACE(name);
        const fs::path fixture = testkit::fixtures_dir() / "worlds" / (std::string(name) + ".mcworld");
        KORVEL_REQUIRE_FIXTURE(fixture);
        // Made anew for each world and declared before the source, so the source is gone before
        // its spool folder is.
        testkit::TempDir temp;
        // Unpacked for the Python reader; the source below reads the archive itself.
        ASSERT_EQ(testkit::run_command("unzip -q '" + fixture.string() + "' -d '" + (temp / "world").string() + "'"), 0);
        std::string layers;
        ASSERT_EQ(testkit::run_command("python3 '" + script + "' '" + (temp / "world").string() + "'", &layers), 0);
        McWorldStructure source(ctx->registry);
        // Set before read, so that the options are in place when the world is opened.
        source.set_spool_options(true, temp / "spool", 0);
        ASSERT_TRUE(source.read(fixture).ok);
        const auto counted = source.count_non_air_blocks();
        ASSERT_TRUE(counted.ok) << counted.error;
        // Takes the script's output up to the first space: "layer0=1200 layer1=30" gives
        // "layer0=1200".
        EXPECT_EQ("layer0=" + std::to_string(counted.value), layers.substr(0, layers.find(' ')));
        // Shows that the script reported a second layer as well; its number isn't compared.
        EXPECT_NE(layers.find(" layer1="), std::string::npos) << layers;
    }
}

// Reads the world twice, once for its bounds and once through a selection, places the selection,
// then reopens source and target through separate adapters and compares them position by position.
TEST(GameWorldSource, SelectionPlacedIntoANewWorldKeepsBlocksAndBlockEntities) {
    const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
    KORVEL_REQUIRE_FIXTURE(fixture);
    testkit::TempDir temp;
    kr_context* ctx = testkit::full_assets_context();
    ASSERT_NE(ctx, nullptr);
    RuntimeRegistry& registry = ctx->registry;
    Delvane::BoundBlockResolver bound(registry.dlv_resolver());
    const std::uint32_t air = registry.air_runtime_id;

    // The whole world first, for its stored bounds.
    McWorldStructure whole(registry);
    whole.set_spool_options(true, temp / "spool", 0);
    ASSERT_TRUE(whole.read(fixture).ok);
    const BlockBox bounds = whole.selection();

    // An unaligned box inside it, written into the archive's name.
    const BlockBox box{bounds.min_x + 3, -59, bounds.min_z + 5, bounds.max_x - 6, 200, bounds.max_z - 2};
    // With stored bounds from 0 to 96 in x and z, the name would be
    // game@[3,-59,5]~[90,200,94].mcworld. The offsets keep the low corner off the 16 block grid,
    // so blocks change their place within a subchunk on the way.
    std::ostringstream name;
    name << "game@[" << box.min_x << "," << box.min_y << "," << box.min_z << "]~[" << box.max_x << "," << box.max_y
         << "," << box.max_z << "].mcworld";
    const fs::path selected = temp / name.str();
    fs::copy_file(fixture, selected);
    McWorldStructure source(registry);
    source.set_spool_options(true, temp / "spool", 0);
    ASSERT_TRUE(source.read(selected).ok);
    // Everything below computes positions from box, so a name read differently has to end the test
    // here.
    ASSERT_EQ(source.selection(), box);

    // In subchunks: the box's low corner lands on block (32, -64, -48), and its y range of -59 to
    // 200 becomes -64 to 195.
    const SubChunkPos origin{2, -4, -3};
    const fs::path target_path = temp / "placed";
    {
        WorldOpenOptions options;
        options.allow_temporary_spool = true;
        auto target = BedrockWorldAdapter::open(target_path, options);
        ASSERT_TRUE(target.ok) << target.error;
        WorldWriteOptions callbacks;
        callbacks.limits.max_in_flight_chunks = 5;
        const Result<void> placed = write_structure_to_world(source, target.value, origin, callbacks);
        ASSERT_TRUE(placed.ok) << placed.error;
        // Commit comes before the block ends and the adapter is destroyed, so the world is
        // complete and closed when it is opened again below.
        ASSERT_TRUE(target.value.commit().ok);
    }

    // Read from the fixture and not from the renamed copy, so the expected blocks don't depend on
    // how the selection was parsed.
    BedrockWorldAdapter original = open_readonly(fixture, temp / "spool");
    BedrockWorldAdapter placed = open_readonly(target_path, temp / "spool");
    ColumnReader from(original, air);
    ColumnReader to(placed, air);
    std::uint64_t non_air = 0;
    std::uint64_t mismatches = 0;
    for (std::int64_t x = box.min_x; x <= box.max_x; ++x) {
        for (std::int64_t z = box.min_z; z <= box.max_z; ++z) {
            // With y innermost, up to 16 steps in a row stay in one subchunk, which the reader's
            // remembered answer makes cheap.
            for (std::int64_t y = box.min_y; y <= box.max_y; ++y) {
                for (int layer = 0; layer < 2; ++layer) {
                    const std::uint32_t expected = from.block(x, y, z, layer);
                    // Distance from the box's low corner plus the origin in blocks: x = box.min_x
                    // + 1 is looked up at 1 + 32 = 33.
                    const std::uint32_t actual = to.block(x - box.min_x + 16 * origin.x, y - box.min_y + 16 * origin.y,
                                                          z - box.min_z + 16 * origin.z, layer);
                    // The second layer's water is no block of its own.
                    if (layer == 0 && expected != air) ++non_air;
                    // The count goes up for mismatches alone, and the first four are reported by
                    // position; the total is checked after the loops.
                    if (expected != actual && ++mismatches < 5) {
                        ADD_FAILURE() << "block (" << x << "," << y << "," << z << ") layer " << layer;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Keeps an almost empty selection from passing because air equals air.
    EXPECT_GT(non_air, 1000u);
    auto counted = source.count_non_air_blocks();
    ASSERT_TRUE(counted.ok);
    // The source's own count must agree with the first layer as counted through the adapter.
    EXPECT_EQ(counted.value, non_air);

    // Block entities inside the box, at their moved positions, same compounds.
    std::size_t entities = 0;
    // Both ends are rounded down and included, so chunks that the box only partly covers are
    // visited as well.
    for (std::int32_t cx = static_cast<std::int32_t>(floor_div16(box.min_x)); cx <= floor_div16(box.max_x); ++cx) {
        for (std::int32_t cz = static_cast<std::int32_t>(floor_div16(box.min_z)); cz <= floor_div16(box.max_z); ++cz) {
            auto listed = original.load_block_entities(ChunkPos{cx, cz});
            ASSERT_TRUE(listed.ok) << listed.error;
            for (const BlockEntity& entity : listed.value) {
                const BlockPos& p = entity.position;
                // A chunk's list covers the whole chunk, so entities beyond the box's edges have
                // to be left out here.
                if (p.x < box.min_x || p.x > box.max_x || p.y < box.min_y || p.y > box.max_y || p.z < box.min_z ||
                    p.z > box.max_z) {
                    continue;
                }
                const BlockPos moved{p.x - box.min_x + 16 * origin.x, p.y - box.min_y + 16 * origin.y,
                                     p.z - box.min_z + 16 * origin.z};
                // The target chunk is found for each entity, as neighbours can part: with
                // box.min_x = 3, x = 18 moves to 47 in chunk 2 and x = 19 to 48 in chunk 3, though
                // both come from chunk 1.
                auto stored = placed.load_block_entities(chunk_pos_of_block(moved));
                ASSERT_TRUE(stored.ok) << stored.error;
                nbt::tag_compound expected = compound_of(entity.nbt);
                // The position is the one thing allowed to differ; with it replaced, the compounds
                // must be equal.
                expected["x"] = moved.x;
                expected["y"] = moved.y;
                expected["z"] = moved.z;
                bool found = false;
                for (const BlockEntity& candidate : stored.value) {
                    // The position is compared first, so just the entities stored at that place
                    // are parsed.
                    if (candidate.position == moved && compound_of(candidate.nbt) == expected) found = true;
                }
                EXPECT_TRUE(found) << "block entity at " << p.x << "," << p.y << "," << p.z;
                ++entities;
            }
        }
    }
    // Without any entity in the box the loops above would pass with nothing compared.
    EXPECT_GT(entities, 0u);
}

}  // namespace
}  // namespace korvel::pipeline_test
