// A small Java probe build (water plants, a note block, a shulker box, a
// crafter, a piston, a cauldron, a lodestone, potted plants, a skull and three
// double chests), written byte by byte as a Litematic file, placed into a
// world at an offset and converted to MCStructure: each kind's Bedrock entity
// holds the fields the game writes, double chests pair with their
// neighbours wherever they land, and the plants that only grow in water stand
// in it. The real builds are counted by an independent reader of file and world.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "blocks/typed_nbt_text.hpp"
#include "litematic/litematic_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"
#include "support/nbt_bytes.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using litematic_test::entry;
using litematic_test::le_compound;
using litematic_test::Part;
using testkit::NbtBytes;

// NBT type ids, written in front of each tag's name. A list also carries the id of its elements,
// which is why kCompound turns up inside Items.
constexpr std::uint8_t kByte = 1, kInt = 3, kString = 8, kList = 9, kCompound = 10, kIntArray = 11;
// One layer of 15 by 3 cells, 45 in all. probe_document() builds its cell indices from these
// numbers, and the cell indices expected in the MCStructure test depend on them too.
constexpr std::array<std::int32_t, 3> kProbeSize{15, 1, 3};
// Where the probe lands in the world: chunk (2, -1), subchunk 0.
constexpr int kChunkX = 2, kSubChunkY = 0, kChunkZ = -1;

using Position = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
using Entities = std::map<Position, nbt::tag_compound>;

// One occupied cell. It has no y because the probe is a single layer, so y is written as 0
// wherever a position is needed.
struct ProbeCell {
    std::int32_t x, z;
    Part block;
    Part tile_entity;  // empty: the file holds none
};

// Builds a writer that puts the id first and then the extra fields, if there are any; an empty
// Part tests false and is skipped. The lambda captures by copy because it runs long after this
// call has returned, when the document is written out.
Part with_id(const std::string& id, Part more = {}) {
    return [=](NbtBytes& n) {
        n.tag(kString, "id").text(id);
        if (more) more(n);
    };
}

// An Items list of no elements: the element type, then a count of 0.
Part empty_items = [](NbtBytes& n) { n.tag(kList, "Items").u8(kCompound).i32(0); };

// Row z = 0 holds one kind per cell, and rows 1 and 2 hold the chests. The five water plants must
// stay at x = 0 to 4, since two tests count on them: one by cell index, one by number. Cells not
// listed stay air, which keeps the chest pairs apart.
std::vector<ProbeCell> probe_cells() {
    using P = std::vector<std::pair<std::string, std::string>>;
    // In Java the "left" half has its partner clockwise from the way it faces: a left chest facing
    // north at x = 0 joins the one to its east at x = 1, and one facing east at z = 1 joins the
    // one to its south at z = 2. kPairCases expects exactly these neighbours.
    const auto chest = [](const char* name, const char* facing, const char* type) {
        return entry(name, P{{"facing", facing}, {"type", type}, {"waterlogged", "false"}});
    };
    return {
        {0, 0, entry("minecraft:seagrass")},
        {1, 0, entry("minecraft:tall_seagrass", P{{"half", "lower"}})},
        {2, 0, entry("minecraft:kelp", P{{"age", "3"}})},
        {3, 0, entry("minecraft:kelp_plant")},
        {4, 0, entry("minecraft:bubble_column", P{{"drag", "true"}})},
        {5, 0, entry("minecraft:note_block", P{{"instrument", "harp"}, {"note", "12"}, {"powered", "false"}})},
        {6, 0, entry("minecraft:shulker_box", P{{"facing", "down"}}), with_id("minecraft:shulker_box", empty_items)},
        {7, 0, entry("minecraft:crafter", P{{"crafting", "false"}, {"orientation", "north_up"}, {"triggered", "false"}}),
         with_id("minecraft:crafter", [](NbtBytes& n) { n.tag(kIntArray, "disabled_slots").i32(2).i32(1).i32(2); })},
        {8, 0, entry("minecraft:sticky_piston", P{{"extended", "true"}, {"facing", "up"}})},
        {9, 0, entry("minecraft:water_cauldron", P{{"level", "3"}})},
        {10, 0, entry("minecraft:lodestone")},
        {11, 0, entry("minecraft:potted_oak_sapling")},
        {12, 0, entry("minecraft:potted_bamboo")},
        {13, 0, entry("minecraft:skeleton_skull", P{{"powered", "false"}, {"rotation", "4"}}),
         with_id("minecraft:skull")},
        {14, 0, entry("minecraft:stone")},
        {0, 1, chest("minecraft:chest", "north", "left"), with_id("minecraft:chest", empty_items)},
        {1, 1, chest("minecraft:chest", "north", "right"), with_id("minecraft:chest", empty_items)},
        {3, 1, chest("minecraft:trapped_chest", "south", "right"), with_id("minecraft:trapped_chest", empty_items)},
        {4, 1, chest("minecraft:trapped_chest", "south", "left"), with_id("minecraft:trapped_chest", empty_items)},
        {6, 1, chest("minecraft:chest", "east", "left"), with_id("minecraft:chest", empty_items)},
        {6, 2, chest("minecraft:chest", "east", "right"), with_id("minecraft:chest", empty_items)},
    };
}

// Gives every listed cell a palette entry of its own, after air at 0, and returns the document as
// plain NBT; SetUp() does the compressing.
std::string probe_document() {
    litematic_test::RegionDoc region;
    region.size = kProbeSize;
    region.palette = {entry("minecraft:air")};
    // Index 0 is air, so a cell that the loop doesn't reach needs no further care.
    std::vector<std::uint32_t> indices(static_cast<std::size_t>(kProbeSize[0] * kProbeSize[2]), 0);
    for (const ProbeCell& cell : probe_cells()) {
        // x runs fastest, then z; y drops out because it is 0. The chest at x = 6, z = 2 lands at
        // 2 * 15 + 6 = 36. The palette size is read before the push, so it is the index the block
        // is about to get.
        indices[static_cast<std::size_t>(cell.z * kProbeSize[0] + cell.x)] = static_cast<std::uint32_t>(region.palette.size());
        region.palette.push_back(cell.block);
        if (!cell.tile_entity) continue;
        // The cell is captured by copy: the writer runs inside litematic_document(), after the
        // temporary vector from probe_cells() is gone. Positions count from the region's corner.
        region.tile_entities.push_back([cell](NbtBytes& n) {
            n.tag(kInt, "x").i32(cell.x).tag(kInt, "y").i32(0).tag(kInt, "z").i32(cell.z);
            cell.tile_entity(n);
        });
    }
    // Air and 21 cells make 22 palette entries, which fit in 5 bits. With more than 32 entries
    // this width has to grow as well.
    region.words = litematic_test::pack_bits(indices, 5);
    litematic_test::LitematicDoc doc;
    doc.regions = {region};
    return litematic_document(doc);
}

nbt::tag_compound snbt(const std::string& text) { return std::move(parse_snbt(text)->as<nbt::tag_compound>()); }

// Values carry a conversion from the Java side: disabled slots 1 and 2 become the bit mask 2 + 4 =
// 6, and skull rotation 4 becomes 4 * 22.5 = 90 degrees.
struct EntityCase {
    const char* kind;
    Position at;         // in the probe
    const char* fields;  // SNBT: the fields the entity must hold, with their types
    // A key the entity must not have; null means there is nothing to check.
    const char* absent = nullptr;
};

// Pairs as offsets from the probe's corner; each destination adds its own.
const EntityCase kEntityCases[] = {
    {"note block", {5, 0, 0}, R"({id:"Music",note:12b,isMovable:1b})"},
    {"shulker box facing down", {6, 0, 0}, R"({id:"ShulkerBox",facing:0b,Findable:0b,Items:[]})"},
    {"crafter with slots 1 and 2 disabled", {7, 0, 0}, R"({id:"Crafter",disabled_slots:6s,Items:[]})"},
    {"sticky piston pushed out", {8, 0, 0},
     R"({id:"PistonArm",Sticky:1b,State:2b,NewState:2b,Progress:1.0f,LastProgress:1.0f,isMovable:0b,AttachedBlocks:[],BreakBlocks:[]})"},
    {"cauldron", {9, 0, 0}, R"({id:"Cauldron",PotionId:-1s,PotionType:-1s,Items:[]})"},
    {"lodestone", {10, 0, 0}, R"({id:"Lodestone",isMovable:1b})"},
    {"skull as the game writes it", {13, 0, 0},
     R"({id:"Skull",SkullType:0b,Rotation:90.0f,DoingAnimation:0b,MouthTickCount:0})", "MouthMoving"},
};

// One half of a double chest, seen from its own side. Both positions are in the probe and get
// moved by the same offset.
struct PairCase {
    Position at;
    Position partner;
    // Exactly one half of a pair leads; in this table it is the half whose Java type is "right".
    bool lead;
};

// Each pair appears twice, once from each half, with lead swapped. The pairs cover partners along
// x and along z.
const PairCase kPairCases[] = {
    {{0, 0, 1}, {1, 0, 1}, false}, {{1, 0, 1}, {0, 0, 1}, true},  {{3, 0, 1}, {4, 0, 1}, true},
    {{4, 0, 1}, {3, 0, 1}, false}, {{6, 0, 1}, {6, 0, 2}, false}, {{6, 0, 2}, {6, 0, 1}, true},
};

// Unlike EntityCase, the whole compound is compared, so a state too many fails as surely as a
// missing one.
struct PlantCase {
    Position at;
    const char* plant;  // SNBT of PlantBlock without its version
};

const PlantCase kPlantCases[] = {
    {{11, 0, 0}, R"({name:"minecraft:oak_sapling",states:{age_bit:0b}})"},
    {{12, 0, 0}, R"({name:"minecraft:bamboo",states:{age_bit:0b,bamboo_leaf_size:"no_leaves",bamboo_stalk_thickness:"thin"}})"},
};

// SNBT cannot type an empty list; the game leaves it untyped too.
bool same_field(const nbt::tag& actual, const nbt::tag& expected) {
    // Plain equality also compares element types, so an empty list in a case would fail against an
    // empty list of compounds. Only emptiness counts here; everything else must be equal in type
    // and value.
    if (expected.get_type() == nbt::tag_type::List && expected.as<nbt::tag_list>().empty()) {
        return actual.get_type() == nbt::tag_type::List && actual.as<nbt::tag_list>().empty();
    }
    return actual == expected;
}

// Writes the probe into a temporary directory before each test, and holds the checks that the
// world and MCStructure tests share.
class LitematicEntityProbe : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        // A skip in SetUp() also keeps the test body from running, so the tests can use the
        // context without checking it for null.
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        probe = dir / "probe.litematic";
        testkit::write_gzip_file(probe, probe_document());
    }

    // Every case's fields at the probe position moved by `offset`.
    void expect_probe_entities(const Entities& entities, Position offset) {
        // The offset is in blocks. In the world it is (32, 0, -16), which takes the chest at (6,
        // 0, 2) to (38, 0, -14).
        const auto moved = [&](Position p) {
            return Position{std::get<0>(p) + std::get<0>(offset), std::get<1>(p) + std::get<1>(offset),
                            std::get<2>(p) + std::get<2>(offset)};
        };
        for (const EntityCase& c : kEntityCases) {
            SCOPED_TRACE(c.kind);
            const auto found = entities.find(moved(c.at));
            // A failed ASSERT leaves this helper only: the remaining cases go unchecked, while the
            // calling test carries on.
            ASSERT_NE(found, entities.end());
            // Walks the expected keys only, so an entity may hold further fields, such as its
            // position, without failing.
            for (const auto& [key, value] : snbt(c.fields)) {
                ASSERT_TRUE(found->second.has_key(key)) << key;
                EXPECT_TRUE(same_field(found->second.at(key).get(), value.get())) << key;
            }
            if (c.absent != nullptr) EXPECT_FALSE(found->second.has_key(c.absent));
        }
        for (const PairCase& c : kPairCases) {
            const auto [x, y, z] = moved(c.at);
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(z));
            const auto found = entities.find(moved(c.at));
            ASSERT_NE(found, entities.end());
            const nbt::tag_compound& chest = found->second;
            // pairx and pairz are absolute, so the partner has to be moved too: in the world, the
            // chest from (0, 0, 1) must name x = 33 and z = -15.
            EXPECT_EQ(chest.at("pairx").as<nbt::tag_int>().get(), std::get<0>(moved(c.partner)));
            EXPECT_EQ(chest.at("pairz").as<nbt::tag_int>().get(), std::get<2>(moved(c.partner)));
            EXPECT_EQ(chest.at("pairlead").as<nbt::tag_byte>().get(), c.lead ? 1 : 0);
        }
        for (const PlantCase& c : kPlantCases) {
            const auto found = entities.find(moved(c.at));
            ASSERT_NE(found, entities.end());
            // A copy, because the version is erased from it below and the entities are const.
            nbt::tag_compound plant = found->second.at("PlantBlock").as<nbt::tag_compound>();
            // The version must be a positive int, but its value is left open, so the rest can be
            // compared without tying the test to one number.
            ASSERT_TRUE(plant.has_key("version", nbt::tag_type::Int)) << c.plant;
            EXPECT_GT(plant.at("version").as<nbt::tag_int>().get(), 0);
            plant.erase("version");
            EXPECT_EQ(plant, snbt(c.plant));
        }
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    fs::path probe;
};

// The probe covers x 32 to 46 and z -16 to -14, all inside one chunk, so a single load brings back
// every entity.
TEST_F(LitematicEntityProbe, PlacedAtAnOffsetEachKindHoldsTheGamesFields) {
    const fs::path world = dir / "world";
    ASSERT_EQ(kr_to_world(context, probe.string().c_str(), world.string().c_str(), kChunkX, kSubChunkY, kChunkZ), 1)
        << kr_last_error(context);
    auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
    ASSERT_TRUE(adapter.ok) << adapter.error;
    const auto loaded = adapter.value.load_block_entities({kChunkX, kChunkZ});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    Entities entities;
    for (const BlockEntity& entity : loaded.value) {
        nbt::tag_compound compound = le_compound(std::string(entity.nbt.begin(), entity.nbt.end()));
        // The x inside the NBT must agree with the position the adapter reports, which is the one
        // used as the key.
        EXPECT_EQ(compound.at("x").as<nbt::tag_int>().get(), entity.position.x);
        entities[{entity.position.x, entity.position.y, entity.position.z}] = std::move(compound);
    }
    // Chunk and subchunk coordinates become blocks by a factor of 16.
    expect_probe_entities(entities, {16 * kChunkX, 16 * kSubChunkY, 16 * kChunkZ});
    EXPECT_TRUE(adapter.value.discard().ok);
}

// Entities in the structure are placed relative to its corner, so the shared checks run with an
// offset of zero.
TEST_F(LitematicEntityProbe, InMcStructureEachKindHoldsTheGamesFieldsAndPlantsStandInWater) {
    const fs::path output = dir / "probe.mcstructure";
    ASSERT_EQ(kr_convert(context, probe.string().c_str(), "MCStructure", output.string().c_str(), 0), 1)
        << kr_last_error(context);
    const nbt::tag_compound root = le_compound(testkit::read_file_text(output));
    const auto& structure = root.at("structure").as<nbt::tag_compound>();
    const auto& layers = structure.at("block_indices").as<nbt::tag_list>();
    const auto& palette = structure.at("palette").as<nbt::tag_compound>().at("default").as<nbt::tag_compound>();
    const auto& blocks = palette.at("block_palette").as<nbt::tag_list>();
    // The second layer holds what shares a cell with the block of the first, here the water around
    // the plants.
    const auto& second = layers[1].as<nbt::tag_list>();
    std::vector<std::int32_t> watered;
    for (std::size_t i = 0; i < second.size(); ++i) {
        const std::int32_t index = second[i].as<nbt::tag_int>().get();
        // A negative index means the cell has nothing in this layer.
        if (index < 0) continue;
        EXPECT_EQ(blocks[static_cast<std::size_t>(index)].as<nbt::tag_compound>().at("name").as<nbt::tag_string>().get(),
                  "minecraft:water");
        // With height 1 and depth 3 a cell's index is 3 * x + z, so the kelp at x = 2 gives 6.
        watered.push_back(static_cast<std::int32_t>(i));
    }
    // x outermost, then y (one layer), z fastest: the first five cells of row z = 0.
    EXPECT_EQ(watered, (std::vector<std::int32_t>{0, 3, 6, 9, 12}));
    Entities entities;
    for (const auto& [key, holder] : palette.at("block_position_data").as<nbt::tag_compound>()) {
        nbt::tag_compound entity = holder.as<nbt::tag_compound>().at("block_entity_data").as<nbt::tag_compound>();
        // Read before the entity is moved into the map below. The position comes from the entity's
        // own fields, not from the key of block_position_data.
        const Position at{entity.at("x").as<nbt::tag_int>().get(), entity.at("y").as<nbt::tag_int>().get(),
                          entity.at("z").as<nbt::tag_int>().get()};
        entities[at] = std::move(entity);
    }
    expect_probe_entities(entities, {0, 0, 0});
}

// Back to Java, the plants that stand in water by nature keep their names
// and need no property: an independent reading counts all five, none of
// them waterlogged.
TEST_F(LitematicEntityProbe, WaterPlantsComeBackToJavaAsThemselves) {
    // The probe goes through MCStructure and back, so a plant that lost its identity on either leg
    // lowers the count.
    const fs::path bedrock = dir / "probe.mcstructure";
    const fs::path back = dir / "back.litematic";
    ASSERT_EQ(kr_convert(context, probe.string().c_str(), "MCStructure", bedrock.string().c_str(), 0), 1);
    ASSERT_EQ(kr_convert(context, bedrock.string().c_str(), "Litematic", back.string().c_str(), 0), 1)
        << kr_last_error(context);
    const std::string script = (testkit::source_dir() / "tests/litematic/placed_water_and_entities.py").string();
    std::string output;
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + back.string() + "'", &output), 0) << output;
    const nlohmann::json facts = nlohmann::json::parse(output);
    // The five are the cells x = 0 to 4 of row z = 0 in probe_cells(); adding a water plant there
    // changes this number.
    EXPECT_EQ(facts.at("file_water_plants"), 5) << output;
    EXPECT_EQ(facts.at("file_waterlogged"), 0) << output;
}

}  // namespace
}  // namespace korvel
