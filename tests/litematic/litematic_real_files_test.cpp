// Files saved by the Litematica mod and by nucleation, read with the generated
// mapping assets: sizes and non-air counts as the files' own metadata states
// them, every block a real Bedrock state, tile entities kept; and nucleation's
// Litematic of a Schem file reads with the blocks our Schem reader gives.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "blocks/state_text.hpp"
#include "formats/command_streams/md5_digest.hpp"
#include "formats/nbt_structures/litematic_structure.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "litematic/litematic_test_support.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"
#include "support/hex_text.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

const char* const kFixtures[] = {"nucleation-all_items",       "nucleation-brewer",       "nucleation-gol",
                                 "nucleation-storage_thingy",  "nucleation-trencher",     "schematic4j-v5-island",
                                 "schematic4j-v5-mansion",     "schematic4j-v5-simple",   "schematic4j-v5-tower",
                                 "schematic4j-v6-demo"};

fs::path fixture(const std::string& name) { return testkit::fixtures_dir() / "litematic" / (name + ".litematic"); }

// What the file says of itself, parsed whole by the NBT library.
struct FileFacts {
    Size enclosing;
    std::int64_t total_blocks = 0;
    std::size_t tile_entities = 0;
    std::size_t regions = 0;
};

FileFacts facts_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    zlib::izlibstream inflated(in);
    const auto root = nbt::io::read_compound(inflated).second;
    const auto& metadata = root->at("Metadata").as<nbt::tag_compound>();
    const auto& enclosing = metadata.at("EnclosingSize").as<nbt::tag_compound>();
    FileFacts facts;
    facts.enclosing = Size{*tag_as_int32(find_child_tag(enclosing, "x")), *tag_as_int32(find_child_tag(enclosing, "y")),
                           *tag_as_int32(find_child_tag(enclosing, "z"))};
    facts.total_blocks = nbt_integer_value(find_child_tag(metadata, "TotalBlocks"));
    for (const auto& [name, region] : root->at("Regions").as<nbt::tag_compound>()) {
        ++facts.regions;
        facts.tile_entities += region.as<nbt::tag_compound>().at("TileEntities").as<nbt::tag_list>().size();
    }
    return facts;
}

std::string bedrock_id_of(const BlockEntity& entity) {
    std::istringstream input(std::string(entity.nbt.begin(), entity.nbt.end()), std::ios::binary);
    const auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
    const auto id = compound->find("id");
    return id != compound->end() && id->second.get().get_type() == nbt::tag_type::String
               ? id->second.get().as<nbt::tag_string>().get()
               : std::string();
}

class LitematicRealFiles : public ::testing::Test {
protected:
    void SetUp() override {
        KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / "litematic");
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    }
    RuntimeRegistry& registry() { return context->registry; }

    kr_context* context = nullptr;
};

TEST_F(LitematicRealFiles, SizesCountsBlocksAndTileEntitiesAsTheFilesSay) {
    const std::uint32_t air = registry().air_runtime_id;
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const FileFacts facts = facts_of(fixture(name));
        LitematicStructure structure(registry());
        const Result<void> read = structure.read(fixture(name));
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(structure.size(), facts.enclosing);
        EXPECT_EQ(structure.count_non_air_blocks().value, static_cast<std::size_t>(facts.total_blocks));
        const std::vector<ChunkPos> positions = whole_structure_chunk_positions(structure.size());
        const Result<ChunkDataMap> chunks = structure.get_chunks(positions);
        ASSERT_TRUE(chunks.ok);
        std::size_t placed = 0, unknown = 0;
        for (const auto& [pos, chunk] : chunks.value)
            for (const auto& [key, subchunk] : chunk.subchunks)
                for (const std::uint32_t id : subchunk.layers[0]) {
                    if (id == air) continue;
                    ++placed;
                    const auto state = registry().find_block_state(id);
                    if (!state || state->name == kUnknownBlockName) ++unknown;
                }
        EXPECT_EQ(placed, static_cast<std::size_t>(facts.total_blocks));
        EXPECT_EQ(unknown, 0u);
        // Java saves no tile entity for a potted plant, a note block, a piston,
        // a cauldron or a lodestone; Bedrock keeps one beside each.
        const std::set<std::string> bedrock_only{"FlowerPot", "Music", "PistonArm", "Cauldron", "Lodestone"};
        const Result<BlockEntityMap> entities = structure.get_block_entities(positions);
        std::size_t from_file = 0;
        for (const auto& [pos, list] : entities.value)
            for (const BlockEntity& entity : list) from_file += bedrock_only.contains(bedrock_id_of(entity)) ? 0 : 1;
        EXPECT_EQ(from_file, facts.tile_entities);
    }
}

// Each file read and written again gives the bytes it gave before the reader
// and writer were made faster (MD5 of the whole output); the files with beds,
// banners, skulls or pots since those keep their colour, plant and rotation
// (the states their entities choose enter the palette in walk order), the
// island since its 266 natural spruce leaves are written at distance 1, and
// the files with double chests, tuned note blocks or shulker boxes not
// facing up since those keep their halves, pitches and facings, and the
// files with floor or ceiling levers since those keep their power, and the
// files with extended pistons since those stay extended.
TEST_F(LitematicRealFiles, RewrittenFilesKeepTheirBytes) {
    const std::pair<const char*, const char*> expected[] = {
        {"nucleation-all_items", "922835a633599e11a888c0b41965d790"},
        {"nucleation-brewer", "5817d8b018bc68fe2eef27478fd0c5a8"},
        {"nucleation-gol", "1afd2a67a43767e90ab456f41241efc1"},
        {"nucleation-storage_thingy", "47128a57e8ab6ccb6fe0f30d4611c2ce"},
        {"nucleation-trencher", "21d8cea70b148a9456b99cc3e0bb4735"},
        {"schematic4j-v5-island", "fa0452f7abf53e99355cbf71e4518b4a"},
        {"schematic4j-v5-mansion", "0ac4ce482e71284c97eac53441d7e6e5"},
        {"schematic4j-v5-simple", "525ce272ef54841a9f72d5c763b740e6"},
        {"schematic4j-v5-tower", "2c7afff90b7c1354d404508450d7852b"},
        {"schematic4j-v6-demo", "c4a7911d1fa0a7de50dc448620fb913b"},
    };
    testkit::TempDir dir;
    for (const auto& [name, digest] : expected) {
        SCOPED_TRACE(name);
        LitematicStructure structure(registry());
        ASSERT_TRUE(structure.read(fixture(name)).ok);
        const fs::path output = dir / (std::string(name) + ".litematic");
        const Result<void> written = write_litematic(structure, registry(), output, ConversionOptions{});
        ASSERT_TRUE(written.ok) << written.error;
        const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(output);
        const Md5Digest md5 = md5_digest({std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
        EXPECT_EQ(testkit::hex_of(std::vector<std::uint8_t>(md5.begin(), md5.end())), digest);
    }
}

// Visits in batches reuse the previous batch's subchunks; every visited chunk
// equals the chunk get_chunks gives, the later batches included.
TEST_F(LitematicRealFiles, VisitedBatchesEqualGetChunks) {
    for (const char* name : {"nucleation-trencher", "schematic4j-v5-island"}) {
        SCOPED_TRACE(name);
        LitematicStructure structure(registry());
        ASSERT_TRUE(structure.read(fixture(name)).ok);
        const std::vector<ChunkPos> positions = whole_structure_chunk_positions(structure.size());
        const Result<ChunkDataMap> expected = structure.get_chunks(positions);
        ASSERT_TRUE(expected.ok);
        std::size_t visited = 0, differing = 0;
        const auto compare = [&](ChunkPos pos, const ChunkData& chunk) {
            ++visited;
            const ChunkData& want = expected.value.at(pos);
            bool same = chunk.subchunks.size() == want.subchunks.size();
            for (const auto& [key, blocks] : want.subchunks)
                same = same && chunk.subchunks.contains(key) && chunk.subchunks.at(key).layers == blocks.layers;
            differing += same ? 0 : 1;
            return make_ok();
        };
        // Forwards, then backwards, three columns a batch.
        std::vector<ChunkPos> order = positions;
        order.insert(order.end(), positions.rbegin(), positions.rend());
        for (std::size_t at = 0; at < order.size(); at += 3) {
            const std::size_t n = std::min<std::size_t>(3, order.size() - at);
            ASSERT_TRUE(structure.visit_chunks(std::span<const ChunkPos>(order.data() + at, n), compare).ok);
        }
        EXPECT_EQ(visited, order.size());
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(LitematicRealFiles, TheFactoryOpensEveryRegionOfTheTrencher) {
    const Result<StructureHandle> opened = open_structure(fixture("nucleation-trencher"), registry(), OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value->id(), kLitematicId);
    EXPECT_EQ(facts_of(fixture("nucleation-trencher")).regions, 8u);
    EXPECT_EQ(opened.value->count_non_air_blocks().value, 4191u);
}

TEST_F(LitematicRealFiles, NucleationsLitematicOfASchemReadsAsOurSchemReader) {
    const fs::path schem = testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem";
    KORVEL_REQUIRE_FIXTURE(schem);
    if (!fs::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing (tests/node)";
    testkit::TempDir dir;
    const std::string command = "node " + (testkit::source_dir() / "tests/litematic/nucleation_litematic.mjs").string() +
                                " " + testkit::node_modules_dir().string() + " convert " + schem.string() + " " +
                                (dir / "n.litematic").string();
    ASSERT_EQ(testkit::run_command(command), 0) << command;
    const Result<StructureHandle> original = open_structure(schem, registry(), OpenOptions{});
    const Result<StructureHandle> converted = open_structure(dir / "n.litematic", registry(), OpenOptions{});
    ASSERT_TRUE(original.ok) << original.error;
    ASSERT_TRUE(converted.ok) << converted.error;
    EXPECT_EQ(converted.value->id(), kLitematicId);
    ASSERT_EQ(converted.value->size(), original.value->size());
    const std::uint32_t air = registry().air_runtime_id;
    const std::vector<std::uint32_t> expected = litematic_test::all_blocks(*original.value, air);
    const std::vector<std::uint32_t> actual = litematic_test::all_blocks(*converted.value, air);
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t differences = 0, non_air = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        differences += actual[i] != expected[i] ? 1 : 0;
        non_air += expected[i] != air ? 1 : 0;
    }
    EXPECT_GT(non_air, 0u);
    EXPECT_EQ(differences, 0u);
    EXPECT_EQ(converted.value->count_non_air_blocks().value, original.value->count_non_air_blocks().value);
}

TEST_F(LitematicRealFiles, PlacesIntoAWorldWithEveryBlock) {
    testkit::TempDir dir;
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world(context, fixture("schematic4j-v5-tower").string().c_str(), world.string().c_str(), 0, 0, 0), 1)
        << kr_last_error(context);
    kr_reader* reader = kr_reader_open(context, world.string().c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_info(reader, &info), 1);
    EXPECT_EQ(info.non_air_blocks, 2433u);
    kr_reader_close(reader);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

std::string water_and_entities(const fs::path& litematic, const std::string& world = {}) {
    const std::string script = (testkit::source_dir() / "tests/litematic/placed_water_and_entities.py").string();
    std::string command = "/usr/bin/python3 '" + script + "' '" + litematic.string() + "'";
    if (!world.empty()) command += " '" + world + "'";
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
    return output;
}

// Rewritten, every waterlogged cell stays waterlogged, as an independent
// reading of both files counts them; the game's export of a stair standing in
// water (second-layer water) becomes one waterlogged stair.
TEST_F(LitematicRealFiles, WaterloggedCellsStayWaterlogged) {
    testkit::TempDir dir;
    for (const char* name : {"nucleation-all_items", "nucleation-brewer", "schematic4j-v5-island"}) {
        LitematicStructure structure(registry());
        ASSERT_TRUE(structure.read(fixture(name)).ok);
        const fs::path output = dir / (std::string(name) + ".litematic");
        ASSERT_TRUE(write_litematic(structure, registry(), output, ConversionOptions{}).ok);
        const nlohmann::json before = nlohmann::json::parse(water_and_entities(fixture(name)));
        const nlohmann::json after = nlohmann::json::parse(water_and_entities(output));
        EXPECT_GT(before.at("file_waterlogged").get<int>(), 0) << name;
        EXPECT_EQ(after.at("file_waterlogged"), before.at("file_waterlogged")) << name;
    }
    const fs::path exported = testkit::fixtures_dir() / "mcstructure" / "waterlogged.mcstructure";
    auto structure = open_structure(exported, registry(), OpenOptions{});
    ASSERT_TRUE(structure.ok) << structure.error;
    const fs::path output = dir / "from_bedrock.litematic";
    ASSERT_TRUE(write_litematic(*structure.value, registry(), output, ConversionOptions{}).ok);
    EXPECT_EQ(nlohmann::json::parse(water_and_entities(output)).at("file_waterlogged"), 1);
}

// Placed into a world and read back by an independent reader: every
// waterlogged cell of the file, and every plant that stands in water by
// nature, holds still water in the second layer; every tile entity arrives
// under its Bedrock id, and every block whose Bedrock form has an entity that
// Java saves without (flower pots, note blocks, pistons, cauldrons,
// lodestones) gets its own; note blocks keep their pitch, shulker boxes their
// facing, and each half of a double chest pairs with the neighbour naming it
// back; the older one-sided signs Litematica saved without ids arrive with
// their text.
TEST_F(LitematicRealFiles, PlacementCarriesWaterAndBedrockBlockEntities) {
    struct Case {
        const char* file;
        std::vector<std::string> sign_texts;  // empty: not checked
    };
    const Case cases[] = {{"nucleation-all_items", {}},
                          {"nucleation-brewer", {}},
                          {"nucleation-storage_thingy", {}},
                          {"nucleation-trencher", {"Remove = Start\n\nPlace = Stop", "always have\nblocks here so\nthe mid block\nremover doesnt",
                            "get stuck"}}};
    for (const Case& c : cases) {
        testkit::TempDir dir;
        const fs::path world = dir / "world";
        // From the world's floor (subchunk -4): the builds are taller than the space above y 0.
        ASSERT_EQ(kr_to_world(context, fixture(c.file).string().c_str(), world.string().c_str(), 0, -4, 0), 1)
            << kr_last_error(context);
        const std::string output = water_and_entities(fixture(c.file), world.string());
        const nlohmann::json facts = nlohmann::json::parse(output);
        EXPECT_EQ(facts.at("world_water").get<int>(),
                  facts.at("file_waterlogged").get<int>() + facts.at("file_water_plants").get<int>())
            << c.file << " " << output;
        EXPECT_EQ(facts.at("world_entities").get<int>(),
                  facts.at("file_entities").get<int>() + facts.at("file_block_entities").get<int>())
            << c.file << " " << output;
        EXPECT_EQ(facts.at("namespaced_ids"), 0) << c.file << " " << output;
        EXPECT_EQ(facts.at("ids").value("Music", 0), facts.at("file_note_blocks")) << c.file;
        EXPECT_EQ(facts.at("world_pitched"), facts.at("file_pitched")) << c.file;
        EXPECT_EQ(facts.at("world_shulker_facings"), facts.at("file_shulker_facings")) << c.file;
        EXPECT_EQ(facts.at("world_paired"), facts.at("file_chest_halves")) << c.file;
        EXPECT_EQ(facts.at("world_adjacent"), facts.at("file_chest_halves")) << c.file;
        if (!c.sign_texts.empty()) EXPECT_EQ(facts.at("sign_texts").get<std::vector<std::string>>(), c.sign_texts);
    }
}

// The game's export of a farm with double chests, placed at an offset: every
// pair still names its neighbour, which names it back.
TEST_F(LitematicRealFiles, BedrockChestPairsMoveWithTheirPlacement) {
    const fs::path farm = testkit::fixtures_dir() / "mcstructure" / "structura-11000_bamboo_per_hour_farm.mcstructure";
    KORVEL_REQUIRE_FIXTURE(farm);
    testkit::TempDir dir;
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world(context, farm.string().c_str(), world.string().c_str(), 3, 1, -2), 1) << kr_last_error(context);
    const std::string script = (testkit::source_dir() / "tests/litematic/placed_water_and_entities.py").string();
    std::string output;
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' - '" + world.string() + "'", &output), 0) << output;
    const nlohmann::json facts = nlohmann::json::parse(output);
    EXPECT_EQ(facts.at("world_paired"), 30) << output;
    EXPECT_EQ(facts.at("world_adjacent"), 30) << output;
}

}  // namespace
}  // namespace korvel
