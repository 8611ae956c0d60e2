// Files saved by the game and by well-known tools, read with the generated
// mapping assets and compared with prismarine-nbt's reading of the same
// bytes: sizes, non-air blocks at every position, second layers, block
// entities, and palette entries that resolve wherever the current palette
// has the block.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/nbt_structures/mcstructure_palette_entry.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_string.hpp"
#include "mcstructure/mcstructure_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using mcstructure_test::fixture;
using nlohmann::json;

// The same list feeds the Node run and the loops in the tests, so a name added here is read by
// both sides. Each is a file name without its .mcstructure ending, which fixture() adds.
const char* const kFixtures[] = {"armor_stand_steve_head", "barrel", "cmdblock", "dirt_house",
                                 "nucleation-8-bit_alu", "structura-1-21_blocks",
                                 "structura-11000_bamboo_per_hour_farm", "structura-All_Blocks_World_wood",
                                 "structura-chests", "structura-command", "structura-signs",
                                 "structura-test_partial_blocks_1", "waterlogged"};

// Parses the raw tags without going through McStructure, so that a test can hold the reader's
// results against the file itself. The root's name is the first half of the pair and is dropped.
std::unique_ptr<nbt::tag_compound> parse_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return nbt::io::read_compound(in, endian::little).second;
}

// The result points into root, so the caller must keep the parsed tree in a variable for as long
// as it uses the palette.
const nbt::tag_compound& default_palette(const nbt::tag_compound& root) {
    return root.at("structure").as<nbt::tag_compound>().at("palette").as<nbt::tag_compound>().at("default")
        .as<nbt::tag_compound>();
}

// context and facts are shared by the whole suite: one Node process reads all the fixtures in
// SetUpTestSuite, and a test then looks up its file in the parsed answer.
class McStructureRealFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves both pointers null, which is why SetUp has to check them before a
        // test body runs.
        if (!fs::exists(testkit::fixtures_dir() / "mcstructure")) return;
        context = mcstructure_test::full_assets_context();
        // The script gets the node_modules directory first and the fixture paths after it. Its
        // answer is keyed by those path strings, so a lookup must use fixture(name).string() and
        // not the bare name.
        std::string command = "node " + (testkit::source_dir() / "tests/mcstructure/mcstructure_facts.js").string() +
                              " " + testkit::node_modules_dir().string();
        for (const char* name : kFixtures) command += " " + fixture(name).string();
        std::string output;
        // A nonzero exit leaves facts null, and SetUp reports that as a failure.
        if (testkit::run_command(command, &output) == 0) facts = new json(json::parse(output));
    }
    static void TearDownTestSuite() {
        delete facts;
        facts = nullptr;
    }
    // The order matters: fixtures first, then the context, then the facts. Missing generated
    // assets only skip the test, while a Node run that gave no answer fails it.
    void SetUp() override {
        for (const char* name : kFixtures) KORVEL_REQUIRE_FIXTURE(fixture(name));
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        ASSERT_NE(facts, nullptr) << "prismarine-nbt could not read the fixtures (tests/node)";
    }

    static RuntimeRegistry& registry() { return context->registry; }

    // A failed read is recorded with EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value; the structure is handed back either way.
    static std::unique_ptr<McStructure> open(const std::string& name) {
        auto structure = std::make_unique<McStructure>(registry());
        const Result<void> read = structure->read(fixture(name));
        EXPECT_TRUE(read.ok) << name << ": " << read.error;
        return structure;
    }

    // Chunk positions count from 0 at the structure's own corner, and all of them are asked for in
    // one call.
    static ChunkDataMap all_chunks(const IStructure& structure) {
        const Size size = structure.size();
        std::vector<ChunkPos> all;
        for (int cx = 0; cx < chunk_count_x(size); ++cx)
            for (int cz = 0; cz < chunk_count_z(size); ++cz) all.push_back({cx, cz});
        auto chunks = structure.get_chunks(all);
        EXPECT_TRUE(chunks.ok) << chunks.error;
        return chunks.value;
    }

    static kr_context* context;
    static json* facts;
};

kr_context* McStructureRealFilesTest::context = nullptr;
json* McStructureRealFilesTest::facts = nullptr;

TEST_F(McStructureRealFilesTest, SizesAndNonAirBlocksAsPrismarineReadsThem) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const json& expected = facts->at(fixture(name).string());
        // Size and block count are checked through the exported C calls, the block positions
        // further down through McStructure itself, so both ways into the reader are covered.
        kr_reader* reader = kr_reader_open(context, fixture(name).string().c_str(), 1);
        ASSERT_NE(reader, nullptr) << kr_last_error(context);
        kr_structure_info info{};
        ASSERT_EQ(kr_reader_info(reader, &info), 1);
        kr_reader_close(reader);
        EXPECT_EQ(info.format_id, 5);
        EXPECT_EQ((std::vector<int>{info.size_x, info.size_y, info.size_z}), expected.at("size").get<std::vector<int>>());
        EXPECT_EQ(info.non_air_blocks, expected.at("nonAir").get<std::uint64_t>());

        const auto structure = open(name);
        const Size size = structure->size();
        const ChunkDataMap chunks = all_chunks(*structure);
        const auto& names = expected.at("names");
        // index follows the order of the names in the facts: z runs fastest, then y, then x, so
        // index = (x * size.y + y) * size.z + z. In a 7x5x11 structure the cell (1, 2, 3) is (5 +
        // 2) * 11 + 3 = 80.
        std::size_t index = 0, mismatches = 0, second_layer = 0;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
                for (int z = 0; z < size.z; ++z, ++index) {
                    const std::string& their_name = names.at(index).get_ref<const std::string&>();
                    // A cell with no block at all ("none") and a cell with air count alike, since
                    // our side gives the air id for both. Only emptiness is compared here, not the
                    // block's name.
                    const bool theirs = their_name != "none" && their_name != "minecraft:air";
                    const bool ours = chunk_block_at(chunks, registry(), x, y, z) != registry().air_runtime_id;
                    if (theirs != ours) ++mismatches;
                    if (chunk_layer_block_at(chunks, registry(), x, y, z, 1) != registry().air_runtime_id) ++second_layer;
                }
        // Differences are counted and checked once per file, so one wrong index order gives a
        // single failure instead of one for each cell.
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(second_layer, expected.at("secondLayer").get<std::size_t>());

        // Block entities are requested by the chunk positions that get_chunks returned, then
        // summed over all chunks to match the single count in the facts.
        std::vector<ChunkPos> all;
        for (const auto& [pos, chunk] : chunks) all.push_back(pos);
        std::size_t entities = 0;
        for (const auto& [pos, list] : structure->get_block_entities(all).value) entities += list.size();
        EXPECT_EQ(entities, expected.at("blockEntities").get<std::size_t>());
    }
}

// An entry may keep its own state beside the tables only when the current
// palette has no block of its (upgraded) name.
TEST_F(McStructureRealFilesTest, PaletteEntriesResolveWhereTheBlockExists) {
    for (const char* name : kFixtures) {
        // root must live through the inner loop, because the entries are references into its tree.
        const auto root = parse_whole(fixture(name));
        for (const auto& entry : default_palette(*root).at("block_palette").as<nbt::tag_list>()) {
            const auto& compound = entry.as<nbt::tag_compound>();
            const Result<std::uint32_t> id = resolve_palette_entry(registry(), compound);
            ASSERT_TRUE(id.ok) << id.error;
            // The id is turned back into its state and looked up again. If that lookup succeeds,
            // the entry resolved to a block of the current palette and there is nothing more to
            // check.
            if (registry().find_runtime_id(*registry().find_block_state(id.value))) continue;
            const std::string entry_name = compound.at("name").as<nbt::tag_string>().get();
            // Only the name goes into the upgrade, without properties. The question left is
            // whether the block exists under its present name, so a renamed block that failed to
            // resolve is still caught.
            const BlockState upgraded = registry().upgrade_block_state(BlockState{entry_name, {}, 0});
            EXPECT_FALSE(registry().find_runtime_id_by_name(upgraded.name, {})) << name << ": " << entry_name;
        }
    }
}

TEST_F(McStructureRealFilesTest, OlderNamesGoThroughTheUpgradesOfTheirVersion) {
    const auto root = parse_whole(fixture("dirt_house"));
    std::vector<std::string> resolved;
    for (const auto& entry : default_palette(*root).at("block_palette").as<nbt::tag_list>()) {
        const auto state = registry().find_block_state(resolve_palette_entry(registry(), entry.as<nbt::tag_compound>()).value);
        ASSERT_TRUE(state);
        std::string text = state->name;
        // Only this property is added to the text. It tells the two halves of the door apart,
        // which would otherwise give the same name twice.
        for (const auto& property : state->states)
            if (property.name == "upper_block_bit") text += "[upper_block_bit=" + property.value + "]";
        resolved.push_back(text);
    }
    // The list is compared in palette order, so two entries that change places fail the test as
    // well as a wrong name.
    EXPECT_EQ(resolved, (std::vector<std::string>{"minecraft:dirt", "minecraft:wooden_door[upper_block_bit=0]",
                                                  "minecraft:wooden_door[upper_block_bit=1]", "minecraft:grass_block",
                                                  "minecraft:air", "minecraft:brown_stained_glass",
                                                  "minecraft:crafting_table"}));
}

TEST_F(McStructureRealFilesTest, BlockEntitiesKeepTheirTagsAndValues) {
    for (const char* name : {"cmdblock", "barrel"}) {
        SCOPED_TRACE(name);
        const auto structure = open(name);
        const ChunkPos origin{0, 0};
        const auto entities = structure->get_block_entities(std::span(&origin, 1)).value.at(origin);
        ASSERT_EQ(entities.size(), 1u);
        // Block entity heights are world heights with the structure's lowest layer at -64, so the
        // cell (0, 0, 0) is reported at y -64.
        EXPECT_EQ(entities[0].position, (BlockPos{0, -64, 0}));
        std::istringstream bytes(std::string(entities[0].nbt.begin(), entities[0].nbt.end()));
        const auto ours = nbt::io::read_compound(bytes, endian::little).second;
        const auto root = parse_whole(fixture(name));
        // The key is the cell's index in block_indices written as text; both fixtures have their
        // entity in the first cell, hence "0".
        const auto& theirs = default_palette(*root).at("block_position_data").as<nbt::tag_compound>().at("0")
                                 .as<nbt::tag_compound>().at("block_entity_data").as<nbt::tag_compound>();
        // The whole compounds are compared, tag types included. This also means the reader leaves
        // the x, y and z saved in the file as they are and gives the structure position only
        // through entity.position.
        EXPECT_EQ(*ours, theirs);
    }
}

TEST_F(McStructureRealFilesTest, WaterInTheSecondLayerAndAnEntityAlone) {
    const auto waterlogged = open("waterlogged");
    const ChunkDataMap chunks = all_chunks(*waterlogged);
    // The cell at x 1 holds water beside its main block. Its neighbour at x 0 has nothing in the
    // second layer and must read as air there.
    const auto water = registry().find_block_state(chunk_layer_block_at(chunks, registry(), 1, 0, 0, 1));
    ASSERT_TRUE(water);
    EXPECT_EQ(water->name, "minecraft:water");
    EXPECT_EQ(chunk_layer_block_at(chunks, registry(), 0, 0, 0, 1), registry().air_runtime_id);

    const auto stand = open("armor_stand_steve_head");
    // With no block to count, the size still has to come from the file: a structure that holds
    // just an entity keeps its 1x2x1 extent.
    EXPECT_EQ(stand->count_non_air_blocks().value, 0u);
    EXPECT_EQ(stand->size(), (Size{1, 2, 1}));
}

}  // namespace
}  // namespace korvel
