// Real files through the writer and back: the same blocks in both layers and
// the same block entities (their x, y, z now structure positions); our output
// parsed by prismarine-nbt and read by nucleation with the same block names at
// every position; and inspection, conversion and placement of .mcstructure files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "api/context.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "formats/nbt_structures/mcstructure_writer.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_primitive.hpp"
#include "mcstructure/mcstructure_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using mcstructure_test::fixture;
using nlohmann::json;

// armor_stand_steve_head, the fixture with no non-air blocks, is not in this list. The other names
// are those of the reading tests.
const char* const kRoundTripFixtures[] = {"barrel", "cmdblock", "dirt_house", "nucleation-8-bit_alu",
                                 "structura-1-21_blocks", "structura-11000_bamboo_per_hour_farm",
                                 "structura-All_Blocks_World_wood", "structura-chests", "structura-command",
                                 "structura-signs", "structura-test_partial_blocks_1", "waterlogged"};

// The bytes are copied into a string because the NBT reader takes a stream; the root's name is
// dropped.
std::unique_ptr<nbt::tag_compound> compound_of(const std::vector<std::uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return nbt::io::read_compound(in, endian::little).second;
}

// Positions count from 0, so the same list can be used for the original and for its copy once
// their sizes are known to be equal.
std::vector<ChunkPos> all_positions(const Size& size) {
    std::vector<ChunkPos> all;
    for (int cx = 0; cx < chunk_count_x(size); ++cx)
        for (int cz = 0; cz < chunk_count_z(size); ++cz) all.push_back({cx, cz});
    return all;
}

// Block entities keyed by structure position, their compounds with x, y, z removed.
// The cells an entity names (a chest's partner, a piston's, the blocks a
// piston arm moves) move with it: compared as offsets from the entity.
void cells_relative_to_entity(nbt::tag_compound& compound) {
    // Reads the entity's own coordinate from its compound, so x, y and z must still be there when
    // this function runs. A chest at x 100 with pairx 101 gives 1, and so does its copy at x 3
    // with pairx 4.
    const auto own = [&](const char* axis) { return compound.at(axis).as<nbt::tag_int>().get(); };
    // Each field is paired with the coordinate it is measured from.
    const std::pair<const char*, const char*> fields[] = {{"pairx", "x"},      {"pairz", "z"},     {"pistonPosX", "x"},
                                                           {"pistonPosY", "y"}, {"pistonPosZ", "z"}};
    for (const auto& [field, axis] : fields) {
        // A field that is absent or is not an int stays untouched, so a wrong tag type still shows
        // up when the compounds are compared.
        if (compound.has_key(field, nbt::tag_type::Int)) compound.put(field, compound.at(field).as<nbt::tag_int>().get() - own(axis));
    }
    for (const char* list_name : {"AttachedBlocks", "BreakBlocks"}) {
        if (!compound.has_key(list_name, nbt::tag_type::List)) continue;
        auto& list = compound.at(list_name).as<nbt::tag_list>();
        // The lists are flat runs of x, y, z triples, so i % 3 picks the axis: element 4 is the y
        // of the second cell. A list with another element type is left as it is.
        for (std::size_t i = 0; i < list.size() && list.el_type() == nbt::tag_type::Int; ++i) {
            auto& value = list[i].as<nbt::tag_int>();
            value.set(value.get() - own(i % 3 == 0 ? "x" : i % 3 == 1 ? "y" : "z"));
        }
    }
}

// Makes the original and the copy comparable: the game's file holds the coordinates it was saved
// with, ours holds structure positions, so the compounds can only be equal once everything tied to
// the location is taken out.
std::map<std::tuple<int, int, int>, nbt::tag_compound> entities_by_position(const IStructure& structure) {
    std::map<std::tuple<int, int, int>, nbt::tag_compound> out;
    for (const auto& [pos, list] : structure.get_block_entities(all_positions(structure.size())).value)
        for (const BlockEntity& entity : list) {
            auto compound = compound_of(entity.nbt);
            // This has to come before x, y and z are erased, since the offsets are computed from
            // them.
            cells_relative_to_entity(*compound);
            for (const char* key : {"x", "y", "z"}) compound->erase(key);
            // The key is the structure position: x 2 in chunk 1 becomes 18, and y -64 becomes 0.
            // Of two entities in one cell the later one stays, because the assignment replaces the
            // earlier.
            out[{pos.x * 16 + entity.position.x, entity.position.y + kWorldFloorOffset,
                 pos.z * 16 + entity.position.z}] = *compound;
        }
    return out;
}

// The suite shares only the context. Node is started by the one test that needs it, after that
// test has written the files to be read.
class McStructureRoundTripTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(testkit::fixtures_dir() / "mcstructure")) return;
        context = mcstructure_test::full_assets_context();
    }
    void SetUp() override {
        KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / "mcstructure");
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    }
    static RuntimeRegistry& registry() { return context->registry; }

    std::unique_ptr<McStructure> open(const fs::path& file) {
        auto structure = std::make_unique<McStructure>(registry());
        const Result<void> read = structure->read(file);
        EXPECT_TRUE(read.ok) << file << ": " << read.error;
        return structure;
    }

    // One run of a Node script over several files; its answer is keyed by file.
    json run_node(const std::string& script, const std::vector<fs::path>& files) {
        std::string output;
        // The paths stand in single quotes so that a directory name with spaces reaches the script
        // as one argument.
        std::string command = "node '" + (testkit::source_dir() / "tests/mcstructure" / script).string() + "' '" +
                              testkit::node_modules_dir().string() + "'";
        for (const fs::path& file : files) command += " '" + file.string() + "'";
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
        return json::parse(output);
    }

    // "none" is also the word the facts use for a cell without a block, so the two names can be
    // compared directly.
    std::string name_at(const ChunkDataMap& chunks, int x, int y, int z) {
        const auto state = registry().find_block_state(chunk_block_at(chunks, registry(), x, y, z));
        return state ? state->name : "none";
    }

    static kr_context* context;
    // gtest builds a new fixture object for each test, so each test writes into a directory of its
    // own.
    testkit::TempDir dir;
};

kr_context* McStructureRoundTripTest::context = nullptr;

TEST_F(McStructureRoundTripTest, FixturesSurviveOurWriterAndReader) {
    for (const char* name : kRoundTripFixtures) {
        SCOPED_TRACE(name);
        const auto original = open(fixture(name));
        const fs::path written = dir / (std::string(name) + ".mcstructure");
        const Result<void> wrote = write_mcstructure(*original, registry(), written, ConversionOptions{});
        ASSERT_TRUE(wrote.ok) << wrote.error;
        const auto copy = open(written);
        // Fatal on purpose: the loops below walk both structures with the original's size and
        // chunk list, which only makes sense if the sizes are equal.
        ASSERT_EQ(copy->size(), original->size());
        EXPECT_EQ(copy->count_non_air_blocks().value, original->count_non_air_blocks().value);
        const Size size = original->size();
        const auto before = original->get_chunks(all_positions(size)).value;
        const auto after = copy->get_chunks(all_positions(size)).value;
        // Runtime ids can be compared directly because both structures were opened with the same
        // registry. Layer 1 is included, so water that is lost or moves into layer 0 counts as a
        // difference.
        std::size_t differences = 0;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
                for (int z = 0; z < size.z; ++z)
                    for (std::size_t layer = 0; layer < 2; ++layer)
                        if (chunk_layer_block_at(before, registry(), x, y, z, layer) !=
                            chunk_layer_block_at(after, registry(), x, y, z, layer))
                            ++differences;
        EXPECT_EQ(differences, 0u);
        // Equal maps mean the same cells and, apart from the location, the same tags with the same
        // types and values.
        EXPECT_EQ(entities_by_position(*copy), entities_by_position(*original));
        // The comparison above has x, y and z removed, so they are checked here on their own: in a
        // written file they must be the structure position. An entity at x 1 in chunk 1 must carry
        // x 17.
        for (const auto& [pos, list] : copy->get_block_entities(all_positions(size)).value)
            for (const BlockEntity& entity : list) {
                const auto compound = compound_of(entity.nbt);
                EXPECT_EQ(compound->at("x").as<nbt::tag_int>().get(), pos.x * 16 + entity.position.x);
                EXPECT_EQ(compound->at("y").as<nbt::tag_int>().get(), entity.position.y + kWorldFloorOffset);
                EXPECT_EQ(compound->at("z").as<nbt::tag_int>().get(), pos.z * 16 + entity.position.z);
            }
    }
}

// prismarine-nbt finds our names at every position; nucleation, which renames
// some Bedrock states its own way, reads every position whose state we kept
// as it reads the game's own file.
TEST_F(McStructureRoundTripTest, IndependentReadersAgreeWithOurOutput) {
    if (!fs::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing (tests/node)";
    const char* const names[] = {"dirt_house", "waterlogged", "structura-command"};
    // Files are stored in pairs, the game's file at an even index and our rewrite of it at the
    // next odd one. The loop below steps by two and depends on this order.
    std::vector<fs::path> files;
    for (const char* name : names) {
        const auto original = open(fixture(name));
        files.push_back(fixture(name));
        files.push_back(dir / (std::string(name) + ".mcstructure"));
        // files.back() is the output path added just before, so nothing may be pushed between the
        // two lines.
        ASSERT_TRUE(write_mcstructure(*original, registry(), files.back(), ConversionOptions{}).ok);
    }
    // Each script runs once over all six files, and the answers are looked up by path afterwards.
    const json facts = run_node("mcstructure_facts.js", files);
    const json nucleation = run_node("nucleation_names.mjs", files);
    for (std::size_t f = 0; f < files.size(); f += 2) {
        const std::string game_file = files[f].string(), our_file = files[f + 1].string();
        SCOPED_TRACE(our_file);
        const auto structure = open(files[f + 1]);
        const Size size = structure->size();
        const auto chunks = structure->get_chunks(all_positions(size)).value;
        const json& ours = facts.at(our_file);
        const json& game = facts.at(game_file);
        EXPECT_EQ(ours.at("size"), (std::vector<int>{size.x, size.y, size.z}));
        EXPECT_EQ(ours.at("nonAir").get<std::uint64_t>(), structure->count_non_air_blocks().value);
        EXPECT_EQ(nucleation.at(our_file).at("size"), (std::vector<int>{size.x, size.y, size.z}));
        // index runs with z fastest, then y, then x, like the name lists from both scripts.
        std::size_t index = 0, prismarine_differences = 0, nucleation_differences = 0, kept = 0;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
                for (int z = 0; z < size.z; ++z, ++index) {
                    // This check covers all cells: prismarine-nbt reports the names in our file as
                    // they are, so they must be the ones our reader finds there.
                    if (ours.at("names").at(index) != name_at(chunks, x, y, z)) ++prismarine_differences;
                    // Where the writer put down a different state than the game's file has, for
                    // example after a block was renamed, nucleation may well name the two
                    // differently, so the cell is passed over. index is advanced in the loop
                    // header and stays in step.
                    if (ours.at("states").at(index) != game.at("states").at(index)) continue;
                    ++kept;
                    if (nucleation.at(our_file).at("names").at(index) != nucleation.at(game_file).at("names").at(index))
                        ++nucleation_differences;
                }
        EXPECT_EQ(prismarine_differences, 0u);
        // Without this, a file in which no state was kept would pass the nucleation check with
        // nothing compared.
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(nucleation_differences, 0u);
    }
}

// What the host's info, convert and place do, through the same exported calls.
TEST_F(McStructureRoundTripTest, InspectsConvertsAndPlacesThroughTheExports) {
    const std::string source = fixture("structura-command").string();
    kr_reader* reader = kr_reader_open(context, source.c_str(), 1);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_info(reader, &info), 1);
    kr_reader_close(reader);
    EXPECT_EQ(info.format_id, 5);

    // Converting to Schematic and back runs the mcstructure reader and the writer in turn through
    // kr_convert. Only the size is checked at the end of the detour.
    const std::string schematic = (dir / "c.schematic").string();
    const std::string back = (dir / "c.mcstructure").string();
    ASSERT_EQ(kr_convert(context, source.c_str(), "Schematic", schematic.c_str(), 0), 1) << kr_last_error(context);
    ASSERT_EQ(kr_convert(context, schematic.c_str(), "mcstructure", back.c_str(), 0), 1) << kr_last_error(context);
    EXPECT_EQ(open(back)->size(), (Size{7, 5, 11}));

    // The world directory is inside this test's own temporary directory, so the count read from it
    // at the end covers just the blocks placed here.
    const std::string world = (dir / "world").string();
    ASSERT_EQ(kr_to_world(context, source.c_str(), world.c_str(), 0, 0, 0), 1) << kr_last_error(context);
    // The same call that opens a structure file opens the world directory too, which lets the
    // count be compared with the one taken from the source file.
    kr_reader* placed = kr_reader_open(context, world.c_str(), 1);
    ASSERT_NE(placed, nullptr) << kr_last_error(context);
    kr_structure_info placed_info{};
    EXPECT_EQ(kr_reader_info(placed, &placed_info), 1);
    kr_reader_close(placed);
    EXPECT_EQ(placed_info.non_air_blocks, info.non_air_blocks);
}

}  // namespace
}  // namespace korvel
