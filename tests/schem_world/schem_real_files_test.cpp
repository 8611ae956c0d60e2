// Real Schem files: placed into new worlds by the direct stream and by the
// generic pipeline, read back through the world source; written back as both
// layouts and read again; our first layout read by prismarine-schematic, both
// layouts by nucleation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "blocks/java_waterlogging.hpp"
#include "core/format_ids.hpp"
#include "formats/common/java_entity_overrides.hpp"
#include "formats/schem/schem_palette_builder.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_writer.hpp"
#include "korvel_shared.h"
#include "schem_world_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// One name comes from the test data inside an npm package, so it is found only where the node
// modules are installed; any other name is looked up under the schem fixtures. The path is only
// built here, and SetUp requires the file itself.
fs::path fixture(const std::string& name) {
    if (name == "smallhouse1.schem") {
        return testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" / name;
    }
    return testkit::fixtures_dir() / "schem" / name;
}

// The parameter is a fixture's file name. Googletest builds a new object for each test and
// parameter, so no two tests share `dir`, and a test may use fixed output names in it.
class RealSchem : public ::testing::TestWithParam<const char*> {
protected:
    // A skip in SetUp keeps the test body from running, so the tests and helpers below can use
    // `registry` without a null check.
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
        file = fixture(GetParam());
        KORVEL_REQUIRE_FIXTURE(file);
    }

    // `world_stream` sets both options at once: true asks for the structure whose block data stays
    // deferred, false for the one the tests use as their reference. The check is an EXPECT because
    // an ASSERT returns without a value and would not compile in a function that returns a
    // pointer.
    std::unique_ptr<IStructure> open(const fs::path& path, bool world_stream) {
        OpenOptions options;
        options.lazy = world_stream;
        options.world_stream = world_stream;
        auto opened = open_structure(path, *registry, options);
        EXPECT_TRUE(opened.ok) << opened.error;
        return std::move(opened.value);
    }

    // Every chunk column of the structure, as the reader materialises it.
    ChunkDataMap all_chunks(const IStructure& structure) {
        std::vector<ChunkPos> positions;
        const Size size = structure.size();
        // The division rounds up so that a partly filled last column counts: a width of 16 gives
        // (16 + 15) / 16 = 1 column, a width of 17 gives 2. Columns are numbered from the
        // structure's own corner, not from a place in a world.
        for (int cz = 0; cz < (size.z + 15) / 16; ++cz)
            for (int cx = 0; cx < (size.x + 15) / 16; ++cx) positions.push_back({cx, cz});
        auto chunks = structure.get_chunks(positions);
        EXPECT_TRUE(chunks.ok) << chunks.error;
        return std::move(chunks.value);
    }

    // The text the Schem writers give each place of `structure`: the state
    // its block entity chooses (a bed's colour, a chest's half) or its block's.
    std::function<std::string(int, int, int)> written_texts(const IStructure& structure, const ChunkDataMap& chunks) {
        std::vector<ChunkPos> positions;
        for (const auto& [pos, chunk] : chunks) positions.push_back(pos);
        const Result<JavaEntityOverrides> overrides =
            java_entity_overrides(positions, chunks, structure, *registry, OverrideAllowance{UINT64_MAX, "past", ""});
        EXPECT_TRUE(overrides.ok) << overrides.error;
        // Keyed by the place's x, y and z within the structure, the same coordinates the returned
        // function is called with. A tuple has an ordering of its own, so the map needs no
        // comparer.
        std::map<std::tuple<int, int, int>, std::string> chosen;
        for (const JavaEntityOverride& place : overrides.value.places) {
            const BlockPos at = overrides.value.position_of(place);
            chosen[{at.x, at.y, at.z}] = schem_state_text(overrides.value.state_of(place));
        }
        // `chosen` is moved into the returned function, but `chunks` is held by reference and the
        // fixture by pointer. The caller must keep its chunk map alive as long as it calls the
        // function, which is why the tests hold the map in a local variable.
        return [this, &chunks, chosen = std::move(chosen)](int x, int y, int z) {
            if (const auto found = chosen.find({x, y, z}); found != chosen.end()) return found->second;
            const ChunkData& chunk = chunks.at({x / 16, z / 16});
            // The structure's subchunks are numbered from -4 upwards: y 0 to 15 lies in key -4,
            // and y 70 in 70 / 16 - 4 = 0. A key that is absent stands for sixteen layers of air,
            // as the fallback below treats it.
            const auto sub = chunk.subchunks.find(y / 16 - 4);
            const std::uint32_t id = sub == chunk.subchunks.end()
                                         ? registry->air_runtime_id
                                         : sub->second.layers[0][frame_layer_index(x % 16, y % 16, z % 16)];
            return schem_block_state_text(*registry, id);
        };
    }

    // Places a structure into a new world folder and compares every block of it
    // with the reader's chunks, shifted by the origin.
    void place_and_compare(const std::function<Result<void>(WorldTarget&)>& place, const ChunkDataMap& expected,
                           const Size& size, const std::string& label) {
        // The label is also the folder's name, so each call within one test needs a label of its
        // own, or it would open the world an earlier call had filled.
        const fs::path world = dir / label;
        {
            // This adapter lives only in the inner block. It is committed and destroyed before the
            // world is opened again, so the comparison sees what was stored and not what the
            // writing adapter still held in memory.
            auto opened = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
            // A failing ASSERT leaves only this helper, not the test that called it; the failure
            // is recorded and the test goes on to its next way of placing.
            ASSERT_TRUE(opened.ok) << opened.error;
            const Result<void> placed = place(opened.value);
            ASSERT_TRUE(placed.ok) << placed.error;
            ASSERT_TRUE(opened.value.commit().ok);
        }
        auto reopened = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
        ASSERT_TRUE(reopened.ok) << reopened.error;
        const std::uint32_t air = registry->air_runtime_id;
        std::uint64_t compared = 0;
        for (const auto& [pos, chunk] : expected) {
            // The origin counts whole chunks, so only the chunk position shifts and x and z within
            // the chunk stay as they are. With the origin {3, -2, -5}, the structure's column (0,
            // 0) is looked up at (3, -5).
            auto stored = reopened.value.load_chunk({pos.x + origin.x, pos.z + origin.z});
            ASSERT_TRUE(stored.ok) << stored.error;
            for (int y = 0; y < size.y; ++y) {
                const int key = y / 16 - 4;
                const auto have = chunk.subchunks.find(key);
                // Adding 4 undoes the structure's numbering from -4 before the origin is added.
                // For y = 20 the key is 20 / 16 - 4 = -3, and the world's subchunk is -2 - 3 + 4 =
                // -1.
                const auto got = stored.value.subchunks.find(origin.y + key + 4);
                // The second bound stops at the structure's edge: with a depth of 20, the column
                // at pos.z = 1 is compared for z 0 to 3 only. Cells beyond it do not belong to the
                // structure and would spoil the count below.
                for (int z = 0; z < 16 && pos.z * 16 + z < size.z; ++z) {
                    for (int x = 0; x < 16 && pos.x * 16 + x < size.x; ++x) {
                        const auto slot = frame_layer_index(x, y % 16, z);
                        // An absent subchunk reads as air on either side, so one side may store a
                        // subchunk full of air where the other leaves it out.
                        const std::uint32_t want = have == chunk.subchunks.end() ? air : have->second.layers[0][slot];
                        const std::uint32_t is =
                            got == stored.value.subchunks.end() ? air : got->second.layers[0][slot];
                        ASSERT_EQ(is, want) << label << " chunk " << pos.x << "," << pos.z << " at " << x << ","
                                            << y << "," << z;
                        ++compared;
                    }
                }
            }
        }
        // The loops visit only the columns in `expected`, so a column missing there would go
        // unnoticed without this count. The cast comes first so that the whole product is worked
        // out in 64 bits.
        EXPECT_EQ(compared, static_cast<std::uint64_t>(size.x) * size.y * size.z);
        // This adapter was opened only for reading, so it ends with discard instead of commit.
        const auto discarded = reopened.value.discard();
        EXPECT_TRUE(discarded.ok) << discarded.error;
    }

    // Borrowed from full_registry() and set in SetUp; the fixture does not free it.
    RuntimeRegistry* registry = nullptr;
    fs::path file;
    testkit::TempDir dir;
    // Counted in chunks and subchunks, so in blocks it is (48, -32, -80). The axes all differ and
    // two are negative, so a swapped axis or a lost sign would show up in the comparison.
    const SubChunkPos origin{3, -2, -5};
};

TEST_P(RealSchem, DirectStreamAndGenericPipelinePlaceTheSameBlocks) {
    auto reference = open(file, false);
    const ChunkDataMap expected = all_chunks(*reference);
    const Size size = reference->size();
    auto deferred = open(file, true);
    // Without this check the first placement could run on data already in memory and still pass,
    // leaving the deferred way untested. The cast to a reference throws if the reader returned
    // another type.
    ASSERT_TRUE(dynamic_cast<SchemStructure&>(*deferred).block_data_is_deferred());
    place_and_compare([&](WorldTarget& t) { return deferred->write_to_world(t, origin, {}); }, expected, size,
                      "direct_source");
    // The same member function as above, now on the structure opened without streaming; the last
    // call hands that same structure to the free pipeline function instead.
    place_and_compare([&](WorldTarget& t) { return reference->write_to_world(t, origin, {}); }, expected, size,
                      "direct_spool");
    place_and_compare([&](WorldTarget& t) { return write_structure_to_world(*reference, t, origin, {}); }, expected,
                      size, "generic");
}

TEST_P(RealSchem, WrittenLayoutsReadBackTheSameBlocks) {
    auto source = open(file, false);
    const ChunkDataMap expected = all_chunks(*source);
    for (const StructureId format : {StructureId{2}, StructureId{3}}) {
        const fs::path output = dir / ("copy" + std::to_string(format) + ".schem");
        const Result<void> written = write_schem(*source, *registry, format, output, ConversionOptions{});
        ASSERT_TRUE(written.ok) << written.error;
        auto copy = open(output, false);
        EXPECT_EQ(copy->id(), format);
        EXPECT_EQ(copy->size(), source->size());
        const ChunkDataMap again = all_chunks(*copy);
        // Equal sizes, together with at() finding every expected key, mean that both maps hold
        // exactly the same columns. The subchunks below are matched in the same way, so an extra
        // one in the copy fails too.
        ASSERT_EQ(again.size(), expected.size());
        for (const auto& [pos, chunk] : expected) {
            const ChunkData& other = again.at(pos);
            ASSERT_EQ(other.subchunks.size(), chunk.subchunks.size()) << pos.x << "," << pos.z;
            for (const auto& [key, blocks] : chunk.subchunks) {
                EXPECT_EQ(other.subchunks.at(key).layers[0], blocks.layers[0]) << "format " << int(format);
            }
        }
    }
}

// A property with a decimal value (distance=7, age=3): prismarine-schematic
// takes the number itself as the state offset, so its block name can be off.
bool has_numeric_property(const std::string& text) {
    for (std::size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        // Only the first character of a value is looked at, and the search goes on after one that
        // is no digit: "facing=north,age=3" is passed over at "n" and accepted at "3". The length
        // check covers a text that ends in "=", and the cast is needed because isdigit is
        // undefined for negative char values.
        if (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]))) return true;
    }
    return false;
}

// prismarine-nbt and prismarine-schematic read our first layout: the palette
// text its varints name at each position must be ours exactly, and the block
// name prismarine-schematic derives must match ours (but where its state
// arithmetic is known to slip).
TEST_P(RealSchem, FirstLayoutReadByPrismarineSchematic) {
    if (!node_ready()) GTEST_SKIP() << "node or prismarine-schematic missing";
    auto source = open(file, false);
    const fs::path output = dir / "ours.schem";
    ASSERT_TRUE(write_schem(*source, *registry, 2, output, ConversionOptions{}).ok);
    std::string listing;
    ASSERT_EQ(run_node_script("read_schem_blocks.js", "'" + output.string() + "'", &listing), 0) << listing;
    // The expected texts come from the written file read back, not from the source, so both
    // readers are compared on the very same file.
    auto copy = open(output, false);
    const Size size = copy->size();
    const ChunkDataMap chunks = all_chunks(*copy);
    const auto written = written_texts(*copy, chunks);
    std::istringstream lines(listing);
    std::string text, name;
    std::uint64_t compared = 0, names_slipped = 0;
    // The listing carries no coordinates, so this nesting, with x fastest, then z, then y, has to
    // match the order in which the script prints. One line too many or too few would shift
    // everything after it.
    for (int y = 0; y < size.y; ++y)
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x) {
                ASSERT_TRUE(lines >> text >> name);
                const std::string ours = written(x, y, z);
                ASSERT_EQ(text, ours) << "at " << x << "," << y << "," << z;
                // Takes what stands between the colon and the bracket: in
                // "minecraft:oak_stairs[facing=east]" they are at 9 and 20, so ten characters from
                // 10 on give "oak_stairs". With no bracket, find returns npos, the length becomes
                // huge and substr stops at the end of the text.
                const std::string bare = ours.substr(ours.find(':') + 1, ours.find('[') - ours.find(':') - 1);
                if (name != bare) {
                    ASSERT_TRUE(has_numeric_property(ours)) << name << " for " << ours;
                    ++names_slipped;
                }
                ++compared;
            }
    EXPECT_EQ(compared, static_cast<std::uint64_t>(size.x) * size.y * size.z);
    // The number of slipped names goes into the test report only; it never makes the test fail.
    RecordProperty("prismarine_names_slipped", std::to_string(names_slipped));
}

// "name[b=2,a=1]" with its properties in name order, as the nucleation script prints.
std::string with_sorted_properties(const std::string& text) {
    const auto open = text.find('[');
    if (open == std::string::npos) return text;
    std::vector<std::string> properties;
    // Drops the name, the opening bracket and the last character, which must be the closing
    // bracket. For "name[b=2,a=1]" the length is 13 and the bracket is at 4, so 7 characters from
    // 5 on give "b=2,a=1".
    std::istringstream list(text.substr(open + 1, text.size() - open - 2));
    for (std::string property; std::getline(list, property, ',');) properties.push_back(property);
    // Whole "key=value" strings are sorted, which orders them by property name; the example is put
    // together again as "name[a=1,b=2]".
    std::sort(properties.begin(), properties.end());
    std::string sorted = text.substr(0, open + 1);
    for (std::size_t i = 0; i < properties.size(); ++i) sorted += (i ? "," : "") + properties[i];
    return sorted + "]";
}

// nucleation, an independent reader of both Sponge versions, reads our
// version 2 (SchemV1) and version 3 (SchemV2) outputs with the block state we
// hold at every position.
TEST_P(RealSchem, BothLayoutsReadByNucleation) {
    if (!std::filesystem::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing";
    auto source = open(file, false);
    const Size size = source->size();
    const ChunkDataMap chunks = all_chunks(*source);
    // Worked out once from the source and used for both layouts, so both files are held to the
    // same texts.
    const auto written = written_texts(*source, chunks);
    for (const StructureId layout : {kSchemV1Id, kSchemV2Id}) {
        SCOPED_TRACE(layout == kSchemV1Id ? "SchemV1" : "SchemV2");
        // Both layouts use the same path. Each file is read by the script before the next turn of
        // the loop writes over it.
        const fs::path output = dir / "ours.schem";
        ASSERT_TRUE(write_schem(*source, *registry, layout, output, ConversionOptions{}).ok);
        std::string listing;
        ASSERT_EQ(run_node_script("nucleation_schem_blocks.mjs",
                                  "'" + testkit::node_modules_dir().string() + "' '" + output.string() + "'", &listing),
                  0)
            << listing;
        std::istringstream lines(listing);
        int sx = 0, sy = 0, sz = 0;
        ASSERT_TRUE(lines >> sx >> sy >> sz);
        // The sizes are compared before any block, because the states that follow are told apart
        // only by their order and another size would put them at the wrong places.
        ASSERT_EQ(std::vector<int>({sx, sy, sz}), std::vector<int>({size.x, size.y, size.z}));
        std::string theirs;
        for (int y = 0; y < size.y; ++y)
            for (int z = 0; z < size.z; ++z)
                for (int x = 0; x < size.x; ++x) {
                    ASSERT_TRUE(lines >> theirs);
                    ASSERT_EQ(theirs, with_sorted_properties(written(x, y, z)))
                        << "at " << x << "," << y << "," << z;
                }
    }
}

// Googletest allows only letters, digits and underscores in these names, so a file name cannot
// serve as it is. Every file other than smallhouse1 is named "worldedit_v3", and names must be
// unique, so a third file needs a branch of its own.
INSTANTIATE_TEST_SUITE_P(Fixtures, RealSchem, ::testing::Values("worldedit-v3-small.schem", "smallhouse1.schem"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.')) == "smallhouse1" ? std::string("smallhouse1")
                                                                                      : std::string("worldedit_v3");
                         });

}  // namespace
}  // namespace korvel::schem_world_test

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// The counts placed_schem_water.py reads from a Schem file, and from a world.
nlohmann::json schem_water(const fs::path& schem, const fs::path& world = {}) {
    std::string command = "/usr/bin/python3 '" +
                          (testkit::source_dir() / "tests/schem_world/placed_schem_water.py").string() + "' '" +
                          schem.string() + "'";
    // Without a world the script gets one argument, and the callers then read only the file's own
    // count. The paths stand in single quotes for the shell, so they must not contain one.
    if (!world.empty()) command += " '" + world.string() + "'";
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
    // A failing script does not stop the function here; if its output is not JSON, parse throws
    // and googletest reports the exception as a failure of the test.
    return nlohmann::json::parse(output);
}

// A Litematic build with waterlogged blocks, made a Sponge schematic by
// nucleation: placed into a world (the direct road) and materialised (the
// generic road), every waterlogged cell holds still water in the second
// layer; written back in both layouts, every one is waterlogged again. The
// game's export of a stair standing in water comes out one waterlogged stair.
TEST(RealSchemWater, WaterloggedCellsPlaceAndWriteWithTheirWater) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "assets missing";
    if (!std::filesystem::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing";
    RuntimeRegistry& registry = context->registry;
    const std::uint32_t water = still_water_runtime_id(registry).value();
    testkit::TempDir dir;
    const fs::path litematic = testkit::fixtures_dir() / "litematic" / "nucleation-brewer.litematic";
    KORVEL_REQUIRE_FIXTURE(litematic);
    const fs::path schem = dir / "brewer.schem";
    std::string converted;
    ASSERT_EQ(run_node_script("nucleation_to_schem.mjs",
                              "'" + testkit::node_modules_dir().string() + "' '" + litematic.string() + "' '" +
                                  schem.string() + "'",
                              &converted),
              0)
        << converted;
    const fs::path world = dir / "brewer.world";
    ASSERT_EQ(kr_to_world(context, schem.string().c_str(), world.string().c_str(), 0, -4, 0), 1)
        << kr_last_error(context);
    const nlohmann::json facts = schem_water(schem, world);
    const int waterlogged = facts.at("file_waterlogged").get<int>();
    // Guards the equalities below, which would also hold if the converted file had no waterlogged
    // block and every count were zero.
    EXPECT_GT(waterlogged, 0);
    EXPECT_EQ(facts.at("world_water"), waterlogged);

    auto opened = open_structure(schem, registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    // Asks for layer 1, the second one, of the structure opened without a world; each entry's
    // second member is compared with the runtime id of still water.
    const auto second = testkit::structure_chunk_blocks(*opened.value, registry.air_runtime_id, 1);
    EXPECT_EQ(std::count_if(second.begin(), second.end(), [&](const auto& b) { return b.second == water; }),
              waterlogged);
    for (const StructureId layout : {kSchemV1Id, kSchemV2Id}) {
        const fs::path copy = dir / "copy.schem";
        ASSERT_TRUE(write_schem(*opened.value, registry, layout, copy, ConversionOptions{}).ok);
        // The copy's count has to equal that of the file it was made from, so water lost or added
        // on the way through the second layer shows for either layout.
        EXPECT_EQ(schem_water(copy).at("file_waterlogged"), waterlogged) << int(layout);
    }
    auto exported = open_structure(testkit::fixtures_dir() / "mcstructure" / "waterlogged.mcstructure", registry,
                                   OpenOptions{});
    ASSERT_TRUE(exported.ok) << exported.error;
    const fs::path copy = dir / "from_bedrock.schem";
    ASSERT_TRUE(write_schem(*exported.value, registry, kSchemV2Id, copy, ConversionOptions{}).ok);
    EXPECT_EQ(schem_water(copy).at("file_waterlogged"), 1);
}

}  // namespace
}  // namespace korvel::schem_world_test
