// Files written by independent tools, read with the generated mapping assets
// through the exported functions: sizes, block counts against
// prismarine-schematic's, no unresolved blocks, and conversions between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "korvel_shared.h"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "schem/schem_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// The tests share one context, created once for the suite, while each test has its own temporary
// directory. Code that changes the context or its registry would therefore affect the tests that
// run later.
class RealFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the mapping file the context stays null, which SetUp turns into a skip of each
        // test.
        if (!std::filesystem::exists(testkit::assets_dir() / "block_mappings_v1.json")) return;
        context = kr_context_create(testkit::assets_dir().string().c_str());
    }
    static void TearDownTestSuite() {
        if (context != nullptr) kr_context_destroy(context);
        // Cleared so that a repeated run of the suite that finds no assets skips and does not use
        // the destroyed context.
        context = nullptr;
    }
    void SetUp() override {
        if (context == nullptr) GTEST_SKIP() << "generated assets missing (node tools/assets/generate.js assets)";
    }

    static std::filesystem::path prismarine_file(const char* name) {
        return testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" / name;
    }

    // Opens the file through the exported functions, copies its info and closes the reader again.
    // A failed open is recorded as a test failure and gives an all-zero info, so the caller goes
    // on and its own comparisons fail too. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    static kr_structure_info info_of(const std::filesystem::path& file, int lazy) {
        kr_structure_info info{};
        kr_reader* reader = kr_reader_open(context, file.string().c_str(), lazy);
        EXPECT_NE(reader, nullptr) << kr_last_error(context);
        if (reader == nullptr) return info;
        EXPECT_EQ(kr_reader_info(reader, &info), 1) << kr_last_error(context);
        kr_reader_close(reader);
        return info;
    }

    // Every block of every chunk: none may resolve to "minecraft:unknown"; returns the non-air count.
    static std::uint64_t check_resolved_blocks(const IStructure& structure) {
        // Walks the chunks that get_chunks returns for the full grid of columns. A size of 21 x 28
        // x 20, for example, asks for 2 x 2 columns, and the cells beyond the structure's edge
        // must hold air or they would raise the count.
        const Size size = structure.size();
        std::vector<ChunkPos> all;
        for (int cx = 0; cx < chunk_count_x(size); ++cx)
            for (int cz = 0; cz < chunk_count_z(size); ++cz) all.push_back({cx, cz});
        auto chunks = structure.get_chunks(all);
        EXPECT_TRUE(chunks.ok) << chunks.error;
        RuntimeRegistry& registry = context->registry;
        std::uint64_t non_air = 0;
        std::vector<std::uint32_t> unresolved;
        // Only layer 0 is read, so a block in a second layer is neither counted nor checked.
        for (const auto& [pos, chunk] : chunks.value)
            for (const auto& [key, blocks] : chunk.subchunks)
                for (const std::uint32_t id : blocks.layers[0]) {
                    // Air leaves before the lookup. An unresolved id still counts as non-air, so
                    // the returned total can be right even when the check below fails.
                    if (id == registry.air_runtime_id) continue;
                    ++non_air;
                    const auto state = registry.find_block_state(id);
                    if (!state || state->name == "minecraft:unknown") unresolved.push_back(id);
                }
        // One failure with the number of ids is reported, not one per block.
        EXPECT_TRUE(unresolved.empty()) << unresolved.size() << " blocks without a Bedrock state";
        return non_air;
    }

    // Static because SetUpTestSuite runs before a fixture object exists.
    static kr_context* context;
    testkit::TempDir dir;
};

kr_context* RealFilesTest::context = nullptr;

TEST_F(RealFilesTest, SpongeV2HouseFromPrismarine) {
    const auto file = prismarine_file("smallhouse1.schem");
    KORVEL_REQUIRE_FIXTURE(file);
    // The file is opened with lazy 0 here and with lazy 1 below, and both must report the same
    // number of blocks.
    const kr_structure_info info = info_of(file, 0);
    EXPECT_EQ(info.format_id, kSchemV1Id);
    EXPECT_EQ((Size{info.size_x, info.size_y, info.size_z}), (Size{21, 28, 20}));
    EXPECT_EQ(info.non_air_blocks, 3201u);  // prismarine-schematic's count
    EXPECT_EQ(info_of(file, 1).non_air_blocks, info.non_air_blocks);

    // Reading the structure directly gives access to its chunks, so the reported count is checked
    // against the blocks themselves.
    SchemStructure structure(context->registry, kSchemV1Id);
    ASSERT_TRUE(structure.read(file).ok);
    EXPECT_EQ(check_resolved_blocks(structure), info.non_air_blocks);
    // The open mode has to be set before read. The check on block_data_is_deferred proves that the
    // count after it really comes from deferred data and not from the ordinary path.
    SchemStructure deferred(context->registry, kSchemV1Id);
    deferred.set_open_mode(true, true);
    ASSERT_TRUE(deferred.read(file).ok);
    EXPECT_TRUE(deferred.block_data_is_deferred());
    EXPECT_EQ(deferred.count_non_air_blocks().value, info.non_air_blocks);
}

TEST_F(RealFilesTest, NestedV3FileFromAWorldEditingMod) {
    const auto file = testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem";
    KORVEL_REQUIRE_FIXTURE(file);
    const kr_structure_info info = info_of(file, 0);
    EXPECT_EQ(info.format_id, kSchemV2Id);
    EXPECT_EQ((Size{info.size_x, info.size_y, info.size_z}), (Size{15, 16, 20}));
    // There is no reference count for this file, so it must only be above zero here and equal the
    // count taken from the chunks below.
    EXPECT_GT(info.non_air_blocks, 0u);
    // The nested layout is read under kSchemV2Id, while the flat version 2 house uses kSchemV1Id;
    // the number in the id is not the Sponge version.
    SchemStructure structure(context->registry, kSchemV2Id);
    ASSERT_TRUE(structure.read(file).ok);
    EXPECT_EQ(check_resolved_blocks(structure), info.non_air_blocks);
}

// Every block entity of the structure, read back from its little-endian bytes.
std::vector<nbt::tag_compound> block_entities_of(const IStructure& structure) {
    // Entities are asked for by column, so the list has to cover the full grid or those in the
    // omitted columns would be lost silently.
    std::vector<ChunkPos> all;
    for (int cx = 0; cx < chunk_count_x(structure.size()); ++cx)
        for (int cz = 0; cz < chunk_count_z(structure.size()); ++cz) all.push_back({cx, cz});
    Result<BlockEntityMap> entities = structure.get_block_entities(all);
    EXPECT_TRUE(entities.ok) << entities.error;
    std::vector<nbt::tag_compound> read;
    for (const auto& [pos, list] : entities.value)
        for (const BlockEntity& entity : list) {
            // The bytes go into a binary stream because NBT holds arbitrary values, and
            // little-endian has to be named since it is not the byte order of Java files. The
            // reader returns a name and a compound; only the compound is kept.
            std::istringstream input(std::string(entity.nbt.begin(), entity.nbt.end()), std::ios::binary);
            read.push_back(std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second));
        }
    return read;
}

std::string id_of(const nbt::tag_compound& entity) { return entity.at("id").as<nbt::tag_string>().get(); }

// The house's 72 block entities (prismarine-nbt's count per id) in Bedrock
// form, and the Cauldron entity of its cauldron; its red beds and white wall
// banners keep their colours.
TEST_F(RealFilesTest, SpongeV2BlockEntitiesArriveInBedrockForm) {
    const auto file = prismarine_file("smallhouse1.schem");
    KORVEL_REQUIRE_FIXTURE(file);
    SchemStructure structure(context->registry, kSchemV1Id);
    ASSERT_TRUE(structure.read(file).ok);
    // Counting by id and comparing whole maps catches a missing id, a surplus one and a wrong
    // number together.
    std::map<std::string, int> ids;
    for (const nbt::tag_compound& entity : block_entities_of(structure)) {
        const std::string id = id_of(entity);
        ++ids[id];
        // Bedrock numbers the two colours in opposite directions: on a bed 14 is red, counted from
        // white at 0, while on a banner 15 is white, counted from black at 0.
        if (id == "Bed") EXPECT_EQ(static_cast<int>(entity.at("color").as<nbt::tag_byte>().get()), 14);
        if (id == "Banner") EXPECT_EQ(entity.at("Base").as<nbt::tag_int>().get(), 15);
    }
    // Its cauldron has no Java entity; the game keeps one beside every cauldron.
    const std::map<std::string, int> expected{{"Chest", 41}, {"Barrel", 6},       {"BrewingStand", 4},
                                              {"Banner", 5}, {"Hopper", 3},       {"BlastFurnace", 2},
                                              {"EnchantTable", 2}, {"Furnace", 1}, {"Smoker", 2}, {"Bed", 6},
                                              {"Cauldron", 1}};
    // The expected numbers add up to 73: the 72 entities of the file and the Cauldron made from
    // its block.
    EXPECT_EQ(ids, expected);
}

// Asked for the entities of some cells only, the house gives those
// get_block_entities gives there, byte for byte, and no others: the beds and
// banners made from their blocks as the chests read from the file.
TEST_F(RealFilesTest, SpongeV2EntitiesOfSomeCellsAreThoseOfEveryCellThere) {
    const auto file = prismarine_file("smallhouse1.schem");
    KORVEL_REQUIRE_FIXTURE(file);
    SchemStructure structure(context->registry, kSchemV1Id);
    ASSERT_TRUE(structure.read(file).ok);
    std::vector<ChunkPos> all;
    for (int cx = 0; cx < chunk_count_x(structure.size()); ++cx)
        for (int cz = 0; cz < chunk_count_z(structure.size()); ++cz) all.push_back({cx, cz});
    // The test sees the position inside the column. As a column is 16 wide, an even local x is
    // also an even x in the structure.
    const EntityCellTest even_x = [](ChunkPos, const BlockPos& local) { return local.x % 2 == 0; };
    // Not const, because the loop below removes entries from it to build the expected lists.
    Result<BlockEntityMap> every = structure.get_block_entities(all);
    const Result<BlockEntityMap> some = structure.get_block_entities_at(all, even_x);
    ASSERT_TRUE(every.ok && some.ok) << every.error << some.error;
    std::size_t kept = 0, dropped = 0;
    for (auto& column : every.value) {
        const ChunkPos pos = column.first;
        std::vector<BlockEntity>& list = column.second;
        const auto before = list.size();
        // The same test filters the full answer. erase_if keeps the order of what remains, so the
        // comparison by index also demands that get_block_entities_at returns entities in the
        // order of the full call.
        std::erase_if(list, [&](const BlockEntity& entity) { return !even_x(pos, entity.position); });
        kept += list.size();
        dropped += before - list.size();
        // A column must be present in the filtered answer even when none of its entities pass,
        // since at() throws for a missing key.
        const std::vector<BlockEntity>& asked = some.value.at(pos);
        ASSERT_EQ(asked.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(asked[i].position, list[i].position);
            EXPECT_EQ(asked[i].nbt, list[i].nbt);
        }
    }
    // Both totals must be above zero: had the test kept everything or nothing, the comparison
    // would prove little about the filtering.
    EXPECT_GT(kept, 0u);
    EXPECT_GT(dropped, 0u);
}

// The nested layout keeps an entity's fields under Data: six signs with text.
TEST_F(RealFilesTest, NestedV3SignsArriveWithTheirText) {
    const auto file = testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem";
    KORVEL_REQUIRE_FIXTURE(file);
    SchemStructure structure(context->registry, kSchemV2Id);
    ASSERT_TRUE(structure.read(file).ok);
    const std::vector<nbt::tag_compound> entities = block_entities_of(structure);
    // A fatal check, as the loop would pass without looking at a single sign if the list were
    // empty.
    ASSERT_EQ(entities.size(), 6u);
    for (const nbt::tag_compound& entity : entities) {
        EXPECT_EQ(id_of(entity), "Sign");
        const std::string text = entity.at("FrontText").as<nbt::tag_compound>().at("Text").as<nbt::tag_string>().get();
        // Text made only of spaces and line breaks counts as empty, so a sign whose lines were
        // lost but whose separators remain is caught.
        EXPECT_NE(text.find_first_not_of(" \n"), std::string::npos) << text;
    }
}

TEST_F(RealFilesTest, ClassicSchematicFromPrismarine) {
    const auto file = prismarine_file("viking-house1.schematic");
    KORVEL_REQUIRE_FIXTURE(file);
    const kr_structure_info info = info_of(file, 0);
    EXPECT_EQ(info.format_id, SchematicStructure::structure_id);
    EXPECT_EQ((Size{info.size_x, info.size_y, info.size_z}), (Size{23, 35, 23}));
    EXPECT_EQ(info.non_air_blocks, 2492u);  // prismarine-schematic's count
    SchematicStructure structure(context->registry);
    ASSERT_TRUE(structure.read(file).ok);
    // A lower bound, unlike the exact match for the Sponge files: at least 2401 of the 2492 blocks
    // must be found in the chunks.
    EXPECT_GT(check_resolved_blocks(structure), 2400u);
}

// An MCEdit file of the old ids, written and read back by a script apart from
// the library, placed through the exports at subchunk (2, 4, -1): the world
// holds each kind in Bedrock form with its items, text, type and rotation;
// the piston's old tile entity, which has no Bedrock form, gives way to the
// arm every Bedrock piston has, in as its data says.
TEST_F(RealFilesTest, OldSchematicTileEntitiesArriveInTheWorld) {
    // The paths stand in single quotes because the command is one string and a space in a path
    // would otherwise split it. The trailing space separates the script from its subcommand.
    const std::string script = "/usr/bin/python3 '" +
                               (testkit::source_dir() / "tests/schem/legacy_schematic_entities.py").string() + "' ";
    const auto file = dir / "old.schematic";
    const auto world = dir / "world";
    ASSERT_EQ(testkit::run_command(script + "write '" + file.string() + "'"), 0);
    ASSERT_EQ(kr_to_world(context, file.string().c_str(), world.string().c_str(), 2, 4, -1), 1)
        << kr_last_error(context);
    std::string output;
    ASSERT_EQ(testkit::run_command(script + "read '" + world.string() + "'", &output), 0) << output;
    const nlohmann::json entities = nlohmann::json::parse(output);
    // Fatal, since the checks below index the array directly. The output goes into the message to
    // show what the script found.
    ASSERT_EQ(entities.size(), 5u) << output;
    const std::vector<std::string> ids = {"Chest", "Sign", "Skull", "Dispenser", "PistonArm"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(entities[i].at("id"), ids[i]);
        // Subchunk (2, 4, -1) starts at block (32, 64, -16), 16 times each coordinate. The
        // entities lie in a row along x, so index i is at x = 32 + i, and the ids above must keep
        // that order.
        EXPECT_EQ(entities[i].at("x"), 32 + static_cast<int>(i));
        EXPECT_EQ(entities[i].at("y"), 64);
        EXPECT_EQ(entities[i].at("z"), -16);
    }
    const nlohmann::json& diamonds = entities[0].at("Items").at(0);
    EXPECT_EQ(diamonds.at("Name"), "minecraft:diamond");
    EXPECT_EQ(diamonds.at("Count"), 3);
    // The slot is checked as well as the item, so a stack moved to the first slot would fail.
    EXPECT_EQ(diamonds.at("Slot"), 1);
    EXPECT_EQ(entities[1].at("FrontText").at("Text"), "Old\nsign");
    EXPECT_EQ(entities[2].at("SkullType"), 4);
    // Bedrock stores a skull's rotation as an angle in degrees, so 180 is half a turn.
    EXPECT_EQ(entities[2].at("Rotation"), 180.0);
    EXPECT_EQ(entities[3].at("Items").at(0).at("Name"), "minecraft:arrow");
    EXPECT_EQ(entities[4].at("State"), 0);
}

TEST_F(RealFilesTest, SchemToSchematicToSchemKeepsSizeAndBlocks) {
    const auto file = prismarine_file("smallhouse1.schem");
    KORVEL_REQUIRE_FIXTURE(file);
    const auto schematic = dir / "house.schematic";
    ASSERT_EQ(kr_convert(context, file.string().c_str(), "Schematic", schematic.string().c_str(), 0), 1)
        << kr_last_error(context);
    // Only this first leg may lose blocks, and at most a third of them: from 3201, at least 3201 *
    // 2 / 3 = 2134 must remain.
    const kr_structure_info middle = info_of(schematic, 0);
    EXPECT_EQ((Size{middle.size_x, middle.size_y, middle.size_z}), (Size{21, 28, 20}));
    // Blocks newer than the numeric ids have no Schematic pair and become air.
    EXPECT_GE(middle.non_air_blocks, info_of(file, 0).non_air_blocks * 2 / 3);
    const auto schem = dir / "house.schem";
    ASSERT_EQ(kr_convert(context, schematic.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1)
        << kr_last_error(context);
    const kr_structure_info back = info_of(schem, 0);
    EXPECT_EQ((Size{back.size_x, back.size_y, back.size_z}), (Size{21, 28, 20}));
    // The way back may lose nothing: the count has to equal that of the Schematic file, not of the
    // house it began with.
    EXPECT_EQ(back.non_air_blocks, middle.non_air_blocks);
}

// Chunks of a whole structure, as runtime ids in y, z, x order.
std::vector<std::uint32_t> all_blocks(const IStructure& structure, std::uint32_t air) {
    // The result is a flat list of the cells inside the size, without the padding of partly filled
    // columns, so two structures can be compared with a plain vector comparison.
    const Size size = structure.size();
    std::vector<ChunkPos> all;
    for (int cx = 0; cx < chunk_count_x(size); ++cx)
        for (int cz = 0; cz < chunk_count_z(size); ++cz) all.push_back({cx, cz});
    auto chunks = structure.get_chunks(all);
    EXPECT_TRUE(chunks.ok) << chunks.error;
    std::vector<std::uint32_t> blocks;
    for (int y = 0; y < size.y; ++y)
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x) {
                // The operator[] adds an empty chunk for a column that was not returned, so its
                // cells read as air below; this is why chunks is not const.
                const auto& sub = chunks.value[{x / 16, z / 16}].subchunks;
                // Subchunk keys count from the world floor, so y is shifted before the division,
                // which rounds down for negative values too. The index inside the subchunk uses y
                // unshifted, which agrees only while the offset is a multiple of 16.
                const auto found = sub.find(static_cast<int>(floor_div16(y - kWorldFloorOffset)));
                // A subchunk that is absent stands for 16 layers of air, so an absent one and one
                // filled with air compare as equal.
                blocks.push_back(found == sub.end() ? air
                                                    : found->second.layers[0][frame_layer_index(x % 16, floor_mod16(y), z % 16)]);
            }
    return blocks;
}

TEST_F(RealFilesTest, GeneratedSchemSurvivesSchematicAndBack) {
    // No side is a multiple of 16: 40 x 20 x 17 spans 3 x 2 columns and crosses a subchunk border
    // in height, so partly filled edges are tested as well.
    schem_test::SchemDoc doc;
    doc.width = 40;
    doc.height = 20;
    doc.length = 17;
    doc.nested = true;
    doc.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}, {"minecraft:dirt", 2}, {"minecraft:glass", 3},
                   {"minecraft:oak_planks", 4}, {"minecraft:white_wool", 5}};
    std::vector<std::uint32_t> indices;
    // The index moves on by one per cell and by one more at each multiple of 13: cell 12 gives 84
    // % 6 = 0 and cell 13 gives 92 % 6 = 2. Swapped axes or shifted rows thus show up as different
    // blocks. The 6 must stay equal to the palette's size.
    for (int i = 0; i < doc.width * doc.height * doc.length; ++i) indices.push_back((i * 7 + i / 13) % 6);
    // With indices below 128 a varint takes one byte, so the data is 13600 bytes long.
    doc.block_data = schem_test::varints(indices);
    const auto original = dir / "gen.schem";
    schem_test::write_gzip_file(original, schem_test::schem_document(doc));
    const auto schematic = dir / "gen.schematic";
    const auto back = dir / "back.schem";
    ASSERT_EQ(kr_convert(context, original.string().c_str(), "Schematic", schematic.string().c_str(), 0), 1)
        << kr_last_error(context);
    ASSERT_EQ(kr_convert(context, schematic.string().c_str(), "SchemV2", back.string().c_str(), 0), 1)
        << kr_last_error(context);
    // Both files are read with the same registry, which makes their runtime ids comparable.
    SchemStructure first(context->registry, kSchemV2Id);
    SchemStructure last(context->registry, kSchemV2Id);
    ASSERT_TRUE(first.read(original).ok);
    // The message is evaluated only when the check fails, so the second read happens only then, to
    // fetch the error.
    ASSERT_TRUE(last.read(back).ok) << last.read(back).error;
    // Sizes are compared first because the flat lists hold no dimensions: 40 x 20 x 17 and 17 x 20
    // x 40 give lists of equal length.
    EXPECT_EQ(last.size(), first.size());
    const std::uint32_t air = context->registry.air_runtime_id;
    // An exact match, so a block added to the palette above needs a numeric Schematic pair that
    // leads back to the same state.
    EXPECT_EQ(all_blocks(last, air), all_blocks(first, air));
}

}  // namespace
}  // namespace korvel
