// Our Litematic output read by independent tools: prismarine-nbt finds the
// layout (names, child order, tag types, the smallest word count, string
// properties) and nucleation reads the same block names and properties at
// every position; conversions through the exports keep every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "blocks/state_text.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "formats/common/java_entity_overrides.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "litematic/litematic_test_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace litematic_test;

// Runs a script with the node_modules folder first, then the mode if there is one, then the files,
// and parses what it prints. A script that prints nothing yields an empty object instead of a
// parse error, which suits callers that want just its side effect.
json run_node(const std::string& script, const std::vector<fs::path>& files, const std::string& mode = "") {
    std::string command = "node " + (testkit::source_dir() / "tests/litematic" / script).string() + " " +
                          testkit::node_modules_dir().string() + (mode.empty() ? "" : " " + mode);
    for (const fs::path& file : files) command += " " + file.string();
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
    return output.empty() ? json::object() : json::parse(output);
}

// name[key=value,...] with sorted keys and Java-edition values, as nucleation prints it.
std::string sorted_state_text(BlockState state) {
    // `state` is taken by value, so sorting it leaves the caller's property order alone.
    std::sort(state.states.begin(), state.states.end(),
              [](const BlockStateProperty& a, const BlockStateProperty& b) { return a.name < b.name; });
    // A block without properties is its bare name, with no empty brackets.
    if (state.states.empty()) return state.name;
    std::string text = state.name + "[";
    for (std::size_t i = 0; i < state.states.size(); ++i)
        text += (i ? "," : "") + state.states[i].name + "=" + java_property_value_text(state.states[i]);
    return text + "]";
}

// The text nucleation should print for a runtime id, made by way of the Java state the registry
// gives for it.
std::string expected_text(const RuntimeRegistry& registry, std::uint32_t id) {
    return sorted_state_text(java_block_state_for(registry, id));
}

// Children are pairs of name and node. Their order is kept, so comparing the result checks the
// order in the file as well as the names.
std::vector<std::string> names_of(const json& children) {
    std::vector<std::string> names;
    for (const json& child : children) names.push_back(child.at(0).get<std::string>());
    return names;
}

// Returns a reference into `layout`, which must outlive it. A missing child throws with its name,
// so the test report says which tag was not there.
const json& child(const json& layout, const std::string& name) {
    for (const json& entry : layout.at("children"))
        if (entry.at(0) == name) return entry.at(1);
    throw std::out_of_range(name);
}

class LitematicCrossCheck : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can take both node
    // packages for granted.
    void SetUp() override {
        if (!fs::exists(testkit::node_modules_dir() / "nucleation") ||
            !fs::exists(testkit::node_modules_dir() / "prismarine-nbt"))
            GTEST_SKIP() << "nucleation or prismarine-nbt missing (tests/node)";
    }
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
};

// Built once and shared by the tests that write it. The size is one past a multiple of 16 in x and
// z, so the cells spread over 2 * 3 chunks and the edge chunks are one cell wide.
const GeneratedStructure& sample_structure() {
    static const GeneratedStructure structure({17, 5, 33}, [](int x, int y, int z) {
        // The remainder picks the block: 0..15 a numbered one, 16..18 air, 19 and 20 the door, 21
        // and 22 dirt. At 1,0,0 it is 7, the eighth numbered block; at 0,1,1 it is 16, air; at
        // 1,1,0 it is 20, the door.
        const int v = (x * 7 + y * 13 + z * 3) % 23;
        return v < 16 ? kFirstNumbered + static_cast<std::uint32_t>(v) : v < 19 ? kAir : v < 21 ? kDoor : kDirt;
    }, kAir);
    return structure;
}

TEST_F(LitematicCrossCheck, PrismarineFindsTheLayout) {
    const fs::path file = dir / "sample.litematic";
    ASSERT_TRUE(write_litematic(sample_structure(), *registry, file, {}).ok);
    // Copied out by value, because the object run_node returns is gone at the end of this
    // statement and the references below point into the copy.
    const json facts = run_node("prismarine_layout.js", {file}).at(file.string());
    EXPECT_EQ(facts.at("name"), "Litematic");
    const json& root = facts.at("layout");
    EXPECT_EQ(names_of(root.at("children")),
              (std::vector<std::string>{"Metadata", "MinecraftDataVersion", "Regions", "SubVersion", "Version"}));
    EXPECT_EQ(child(root, "Version").at("value"), 6);
    EXPECT_EQ(child(root, "SubVersion").at("value"), 1);
    EXPECT_EQ(child(root, "MinecraftDataVersion").at("value"), 4556);
    const json& metadata = child(root, "Metadata");
    EXPECT_EQ(names_of(metadata.at("children")),
              (std::vector<std::string>{"Author", "Description", "EnclosingSize", "Name", "RegionCount", "TotalVolume"}));
    // The far corner is inclusive, so each number is the size less one.
    EXPECT_EQ(child(metadata, "Description").at("value"), "(0,0,0) -> (16,4,32)");
    EXPECT_EQ(child(metadata, "TotalVolume").at("type"), "long");
    const json& regions = child(root, "Regions");
    EXPECT_EQ(names_of(regions.at("children")), (std::vector<std::string>{"region"}));
    const json& region = child(regions, "region");
    EXPECT_EQ(names_of(region.at("children")), (std::vector<std::string>{"BlockStatePalette", "BlockStates", "Entities",
                                                                          "Position", "Size", "TileEntities"}));
    const std::uint64_t palette_size = facts.at("palette").size();
    EXPECT_EQ(palette_size, 19u);  // air, 16 numbered blocks, the door, dirt
    EXPECT_EQ(child(region, "BlockStates").at("type"), "longArray");
    // 19 entries need 5 bits, as 4 bits stop at 16. The 17 * 5 * 33 = 2,805 cells then take 14,025
    // bits, which fit in 220 words when entries may cross from one word into the next.
    EXPECT_EQ(child(region, "BlockStates").at("count"), *litematic_word_count(litematic_bits_per_entry(palette_size), 17 * 5 * 33));
    for (const char* list : {"Entities", "TileEntities"}) {
        // An empty list still has to name compound as its element type.
        EXPECT_EQ(child(region, list).at("element"), "compound") << list;
        EXPECT_EQ(child(region, list).at("count"), 0) << list;
    }
    // Without this flag the loop would pass when the palette had no door to check.
    bool door_seen = false;
    for (const json& entry : facts.at("palette")) {
        if (entry.at("name") != "minecraft:oak_door") continue;
        door_seen = true;
        // Each property is name, tag type and value: even true and false must be stored as
        // strings.
        EXPECT_EQ(entry.at("properties"), json::parse(R"([["facing","string","north"],["open","string","true"],["powered","string","false"]])"));
    }
    EXPECT_TRUE(door_seen);
}

TEST_F(LitematicCrossCheck, NucleationReadsOurBlocksAtEveryPosition) {
    const fs::path file = dir / "sample.litematic";
    ASSERT_TRUE(write_litematic(sample_structure(), *registry, file, {}).ok);
    const json read = run_node("nucleation_litematic.mjs", {file}, "blocks").at(file.string());
    EXPECT_EQ(read.at("size"), (std::vector<int>{17, 5, 33}));
    // Compared index by index with nucleation's list, so both must walk the cells in the same
    // order.
    const std::vector<std::uint32_t> blocks = all_blocks(sample_structure(), kAir);
    // Fatal, so the loop below cannot index past the end of nucleation's list.
    ASSERT_EQ(read.at("blocks").size(), blocks.size());
    // Differences are counted and checked once, so a shifted layout gives one failure instead of
    // up to 2,805.
    std::size_t differences = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (read.at("blocks").at(i) != expected_text(*registry, blocks[i])) ++differences;
    EXPECT_EQ(differences, 0u);
}

TEST_F(LitematicCrossCheck, RealBuildThroughTheExportsKeepsEveryBlock) {
    const fs::path island = testkit::fixtures_dir() / "litematic" / "schematic4j-v5-island.litematic";
    KORVEL_REQUIRE_FIXTURE(island);
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    const fs::path schem = dir / "island.schem", back = dir / "island.litematic";
    // The way to Sponge schematic and back makes the blocks pass through the readers and writers
    // of both formats before anything is compared.
    ASSERT_EQ(kr_convert(context, island.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1) << kr_last_error(context);
    ASSERT_EQ(kr_convert(context, schem.string().c_str(), "Litematic", back.string().c_str(), 0), 1) << kr_last_error(context);
    LitematicStructure original(context->registry), written(context->registry);
    ASSERT_TRUE(original.read(island).ok);
    ASSERT_TRUE(written.read(back).ok);
    const std::uint32_t air = context->registry.air_runtime_id;
    EXPECT_EQ(written.size(), original.size());
    // Both files are read by our own reader here, so an error it makes on both sides would not
    // show. The nucleation comparison further down covers that.
    EXPECT_EQ(all_blocks(written, air), all_blocks(original, air));
    EXPECT_EQ(written.count_non_air_blocks().value, 73269u);
    // nucleation reads the Java-edition state we meant at every position;
    // beds, banners, skulls and pots the state their block entity chooses, and
    // the cells that stand in water on the way say so, as many as the island has.
    const json read = run_node("nucleation_litematic.mjs", {back}, "blocks").at(back.string());
    const std::vector<std::uint32_t> blocks = all_blocks(written, air);
    // Maps a cell index to the text its block entity leads to. Cells without an entry keep the
    // text of their runtime id.
    std::map<std::size_t, std::string> chosen;
    const Size size = written.size();
    // The same positions are used to fetch the chunks and to work out the overrides, so that the
    // overrides find the chunks they ask for.
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    const Result<ChunkDataMap> chunks = written.get_chunks(positions);
    ASSERT_TRUE(chunks.ok);
    // UINT64_MAX as the allowance keeps the limit from cutting the overrides short.
    const Result<JavaEntityOverrides> overrides = java_entity_overrides(
        positions, chunks.value, written, context->registry, OverrideAllowance{UINT64_MAX, "past", ""});
    ASSERT_TRUE(overrides.ok) << overrides.error;
    for (const JavaEntityOverride& place : overrides.value.places)
        chosen[place.cell] = sorted_state_text(overrides.value.state_of(place));
    ASSERT_EQ(read.at("blocks").size(), blocks.size());
    std::size_t differences = 0, waterlogged = 0;
    // Sorts each cell into one of three groups: equal to what was meant, different in nothing but
    // being waterlogged, or really different.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto entity_choice = chosen.find(i);
        const std::string meant =
            entity_choice != chosen.end() ? entity_choice->second : expected_text(context->registry, blocks[i]);
        const std::string& got = read.at("blocks").at(i).get_ref<const std::string&>();
        if (got == meant) continue;
        std::string wet = meant;
        const std::size_t dry = wet.find("waterlogged=false");
        // 17 is the length of "waterlogged=false". The whole text is compared after the swap, so a
        // cell that is wet and also wrong in another property still counts as a difference.
        if (dry != std::string::npos && wet.replace(dry, 17, "waterlogged=true") == got) {
            ++waterlogged;
        } else {
            ++differences;
        }
    }
    EXPECT_EQ(differences, 0u);
    std::string counted;
    // A separate Python script counts the waterlogged cells in the original file, so the expected
    // number does not come from the code under test.
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" +
                                       (testkit::source_dir() / "tests/litematic/placed_water_and_entities.py").string() +
                                       "' '" + island.string() + "'",
                                   &counted),
              0);
    // Equality works both ways: the conversion may neither lose a waterlogged cell nor add one.
    EXPECT_EQ(waterlogged, json::parse(counted).at("file_waterlogged").get<std::size_t>());
}


// Searches the part before the bracket, so a property value that holds the family's text does not
// match. With no bracket, find gives npos and substr keeps the whole name.
bool names_block_of(const std::string& text, const std::string& family) {
    return text.substr(0, text.find('[')).find(family) != std::string::npos;
}

// A fixture through the exports to Litematic, read by nucleation on both
// sides: its blocks whose name holds one of `families`, each of which must be
// the same in both files, as the fixture has them.
std::vector<std::string> kept_through_litematic(const fs::path& fixture, const fs::path& written,
                                                const std::vector<std::string>& families) {
    // Callers check the context for null before they come here.
    kr_context* context = testkit::full_assets_context();
    EXPECT_EQ(kr_convert(context, fixture.string().c_str(), "Litematic", written.string().c_str(), 0), 1)
        << kr_last_error(context);
    // One node run reads both files, so the texts on both sides come from the same reader and can
    // be compared as they are.
    const json read = run_node("nucleation_litematic.mjs", {fixture, written}, "blocks");
    const json& before = read.at(fixture.string()).at("blocks");
    const json& after = read.at(written.string()).at("blocks");
    EXPECT_EQ(before.size(), after.size());
    std::vector<std::string> kept;
    // The size check above does not stop the function, so the loop stays within the shorter list.
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        const auto was = before.at(i).get<std::string>(), now = after.at(i).get<std::string>();
        if (std::none_of(families.begin(), families.end(), [&](const std::string& family) { return names_block_of(was, family); }))
            continue;
        EXPECT_EQ(now, was) << "at " << i;
        // Collects the fixture's text, not the written one. The counts the callers check therefore
        // show that the fixture held these blocks, and the expectation above that they were kept.
        kept.push_back(was);
    }
    return kept;
}

// Counts texts and not occurrences: a text that holds `part` twice adds one.
std::size_t count_holding(const std::vector<std::string>& texts, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& text) { return text.find(part) != std::string::npos; }));
}

// Every bed keeps its colour and state and every potted plant its plant,
// which Bedrock keeps in the block entity on the way.
TEST_F(LitematicCrossCheck, TowerKeepsItsBedsAndPots) {
    const fs::path tower = testkit::fixtures_dir() / "litematic" / "schematic4j-v5-tower.litematic";
    KORVEL_REQUIRE_FIXTURE(tower);
    if (testkit::full_assets_context() == nullptr) GTEST_SKIP() << "generated assets missing";
    const std::vector<std::string> kept = kept_through_litematic(tower, dir / "tower.litematic", {"_bed", "pot"});
    // A bed takes two blocks, so ten blocks are five beds. The bracket in the search asks for beds
    // that have properties.
    EXPECT_EQ(count_holding(kept, "_bed["), 10u);
    EXPECT_EQ(count_holding(kept, "pot"), 5u);
}

// Every chest keeps its half of a double chest and every shulker box its
// facing, which Bedrock keeps in the block entity on the way.
TEST_F(LitematicCrossCheck, IslandKeepsItsChestHalvesAndShulkerFacings) {
    const fs::path island = testkit::fixtures_dir() / "litematic" / "schematic4j-v5-island.litematic";
    KORVEL_REQUIRE_FIXTURE(island);
    if (testkit::full_assets_context() == nullptr) GTEST_SKIP() << "generated assets missing";
    // The namespace in "minecraft:chest" keeps trapped chests out, since their name reads
    // "minecraft:trapped_chest".
    const std::vector<std::string> kept =
        kept_through_litematic(island, dir / "island.litematic", {"minecraft:chest", "shulker_box"});
    EXPECT_EQ(count_holding(kept, "minecraft:chest["), 370u);
    // Of the 370 chests 364 are halves, which leaves six single ones.
    EXPECT_EQ(count_holding(kept, "type=left") + count_holding(kept, "type=right"), 364u);
    // Subtracting works because a chest faces sideways, so "facing=up" can come from shulker boxes
    // alone. The five that remain face some other way and would show a facing lost to the default.
    EXPECT_EQ(count_holding(kept, "shulker_box[") - count_holding(kept, "facing=up"), 5u);
}

// A game export's paired chests, whose partners only their Bedrock entities
// name, are written as the halves prismarine-nbt finds there by Java's rule.
TEST_F(LitematicCrossCheck, GameExportChestsPairInLitematic) {
    const fs::path farm = testkit::fixtures_dir() / "mcstructure" / "structura-11000_bamboo_per_hour_farm.mcstructure";
    KORVEL_REQUIRE_FIXTURE(farm);
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    const fs::path written = dir / "farm.litematic";
    ASSERT_EQ(kr_convert(context, farm.string().c_str(), "Litematic", written.string().c_str(), 0), 1)
        << kr_last_error(context);
    // An object from "x,y,z" to left, right or single, worked out from the source file without our
    // reader.
    const json halves = run_node("mcstructure_chest_halves.js", {farm});
    const json read = run_node("nucleation_litematic.mjs", {written}, "blocks").at(written.string());
    const auto size = read.at("size").get<std::array<int, 3>>();
    std::size_t paired = 0;
    for (const auto& [place, half] : halves.items()) {
        std::array<int, 3> at{};
        ASSERT_EQ(std::sscanf(place.c_str(), "%d,%d,%d", &at[0], &at[1], &at[2]), 3);
        // x runs fastest, then z, then y. In a size of 4,3,5 the cell 1,2,3 has the index (2 * 5 +
        // 3) * 4 + 1 = 53.
        const std::string text =
            read.at("blocks").at(static_cast<std::size_t>((at[1] * size[2] + at[2]) * size[0] + at[0])).get<std::string>();
        EXPECT_NE(text.find("type=" + half.get<std::string>()), std::string::npos) << place << " " << text;
        paired += half != "single" ? 1 : 0;
    }
    // Guards against a script that finds nothing, which would leave the loop without a check. 30
    // halves make 15 double chests, and one chest stands alone.
    EXPECT_EQ(halves.size(), 31u);
    EXPECT_EQ(paired, 30u);
}

// Cuts the properties off, so a test can check which block was chosen without fixing its facing or
// rotation.
std::string block_name_of(const json& text) {
    const auto full = text.get<std::string>();
    return full.substr(0, full.find('['));
}

// Bedrock keeps a bed's and a banner's colour and a pot's plant in the block
// entity; the Java edition names them in the block, and the writer does too.
TEST_F(LitematicCrossCheck, BedrockEntitiesNameTheJavaBlock) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    const fs::path source = dir / "entities.mcstructure", written = dir / "entities.litematic";
    // The script writes the structure to `source`; what it prints is not used.
    run_node("bedrock_entity_structure.js", {source});
    ASSERT_EQ(kr_convert(context, source.string().c_str(), "Litematic", written.string().c_str(), 0), 1)
        << kr_last_error(context);
    const json blocks = run_node("nucleation_litematic.mjs", {written}, "blocks").at(written.string()).at("blocks");
    // Fatal, since the three lookups below need three blocks in this order.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(block_name_of(blocks.at(0)), "minecraft:blue_bed");
    EXPECT_EQ(block_name_of(blocks.at(1)), "minecraft:black_banner");
    EXPECT_EQ(block_name_of(blocks.at(2)), "minecraft:potted_bamboo");
}

}  // namespace
}  // namespace korvel
