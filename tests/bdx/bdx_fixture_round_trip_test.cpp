// The game's own structure files (MCStructure fixtures) written as BDX and
// replayed by the BDX reader: the same layer-0 blocks at the same positions.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "api/context.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/bdx_writer.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using Blocks = std::map<std::tuple<int, int, int>, std::uint32_t>;

// Loads the mapping assets on the first call and hands out the same registry afterwards; it is
// never freed. Without the mapping file the result is null, and that result is kept too, so
// callers must check for it.
RuntimeRegistry* full_registry() {
    static RuntimeRegistry* registry = [] {
        // The cast gives both return statements of the lambda the same type, which its deduced
        // return type requires.
        if (!std::filesystem::exists(testkit::assets_dir() / "block_mappings_v1.json")) return (RuntimeRegistry*)nullptr;
        auto* loaded = new RuntimeRegistry();
        load_context_assets(*loaded, testkit::assets_dir());
        return loaded;
    }();
    return registry;
}

// Every non-air layer-0 block of the structure, at structure positions.
Blocks layer0_blocks(const IStructure& structure, std::uint32_t air) {
    const Size size = structure.size();
    std::vector<ChunkPos> columns;
    // A column is taken as long as its first block lies inside the structure: width 16 gives one
    // column, width 17 gives two.
    for (int cx = 0; cx * 16 < size.x; ++cx)
        for (int cz = 0; cz * 16 < size.z; ++cz) columns.push_back({cx, cz});
    const auto chunks = structure.get_chunks(columns);
    EXPECT_TRUE(chunks.ok) << chunks.error;
    Blocks blocks;
    for (const auto& [pos, chunk] : chunks.value) {
        for (const auto& [key, subchunk] : chunk.subchunks) {
            for (std::uint32_t ly = 0; ly < 16; ++ly)
                for (std::uint32_t lz = 0; lz < 16; ++lz)
                    for (std::uint32_t lx = 0; lx < 16; ++lx) {
                        const std::uint32_t id = subchunk.layers[0][frame_layer_index(lx, ly, lz)];
                        // Key -4 is the lowest subchunk, so adding 4 makes its bottom layer height
                        // 0 of the structure.
                        const int x = pos.x * 16 + static_cast<int>(lx), y = (key + 4) * 16 + static_cast<int>(ly),
                                  z = pos.z * 16 + static_cast<int>(lz);
                        // Subchunks are always 16 wide, so those at the edge reach past the
                        // structure; cells out there are not part of it. Leaving air out means
                        // that a position missing from the map stands for air.
                        if (id != air && x < size.x && y < size.y && z < size.z) blocks[{x, y, z}] = id;
                    }
        }
    }
    return blocks;
}

// Every placement of a replay of the file, the last one winning at a position.
Blocks replayed_blocks(RuntimeRegistry& registry, const std::filesystem::path& file, std::uint32_t air) {
    Blocks placed;
    // A run starts at one position and goes on along z: three ids from (2,0,5) fill z 5, 6 and 7.
    auto run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool) {
        for (std::size_t i = 0; i < ids.size(); ++i) placed[{start.x, start.y, start.z + static_cast<int>(i)}] = ids[i];
    };
    BdxStructure reader(registry);
    // The sinks have to be set before the read, which is what calls them. Single blocks and runs
    // go into the same map in the order they arrive, so a later placement wins whichever sink it
    // comes through.
    reader.set_placement_sinks([&](BlockPos p, std::uint32_t id) { placed[{p.x, p.y, p.z}] = id; }, BdxRunSink(run));
    const auto read = reader.read(file);
    EXPECT_TRUE(read.ok) << read.error;
    // Air is removed only after the whole replay. Skipping it on arrival would leave a block
    // standing that a later air placement had replaced.
    std::erase_if(placed, [&](const auto& entry) { return entry.second == air; });
    return placed;
}

TEST(BdxFixtureRoundTrip, GameStructuresKeepTheirLayer0Blocks) {
    const auto folder = testkit::fixtures_dir() / "mcstructure";
    KORVEL_REQUIRE_FIXTURE(folder);
    RuntimeRegistry* registry = full_registry();
    if (!registry) GTEST_SKIP() << "mapping assets missing (tools/setup.sh)";
    testkit::TempDir dir;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".mcstructure") continue;
        // Counted so that the check at the end fails when the folder is incomplete; without it, an
        // empty folder would pass with nothing compared.
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        McStructure source(*registry);
        ASSERT_TRUE(source.read(entry.path()).ok);
        const auto output = dir / (entry.path().stem().string() + ".bdx");
        // The file written with default options is the one that gets replayed, and the measure for
        // the rewrites below.
        const auto written = write_bdx(source, *registry, output, ConversionOptions{});
        ASSERT_TRUE(written.ok) << written.error;
        // One column per batch, made by one or by several workers: the same file.
        for (const std::uint64_t threads : {1, 4}) {
            ConversionOptions options;
            options.limits.threads = threads;
            options.limits.max_in_flight_chunks = 1;
            const auto again = dir / "again.bdx";
            ASSERT_TRUE(write_bdx(source, *registry, again, options).ok);
            EXPECT_EQ(testkit::read_file_bytes(again), testkit::read_file_bytes(output)) << threads;
        }
        const Blocks expected = layer0_blocks(source, registry->air_runtime_id);
        const Blocks placed = replayed_blocks(*registry, output, registry->air_runtime_id);
        // The loop below looks up expected blocks only and would miss extra ones. Equal sizes
        // together with every expected block found mean that both maps are the same.
        EXPECT_EQ(placed.size(), expected.size());
        std::size_t differing = 0;
        for (const auto& [pos, id] : expected) {
            const auto found = placed.find(pos);
            if (found == placed.end() || found->second != id) {
                // Reports at most three blocks per file to keep the output readable, while the
                // count goes on over all of them.
                if (++differing <= 3) {
                    // The lookup may find no state for the id, in which case the message shows
                    // "?". A position without a replayed block is shown as -1, which no unsigned
                    // id can be mistaken for.
                    const auto state = registry->find_block_state(id);
                    ADD_FAILURE() << "block " << std::get<0>(pos) << "," << std::get<1>(pos) << "," << std::get<2>(pos)
                                  << " " << (state ? state->name : "?") << " id " << id << " replayed as "
                                  << (found == placed.end() ? -1 : static_cast<std::int64_t>(found->second));
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_EQ(files, 13u);
}

}  // namespace
}  // namespace korvel
