// The Schem family's writers choose the Java state of a Bedrock block as the
// Litematic writer does: colours, plants and rotations from the block entity,
// water from the second layer, air (counted) for a block with no Java name;
// Schematic ids, which hold none of the entity's content, get none made up.
// Read back by nucleation, apart from our reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "core/format_ids.hpp"
#include "formats/schem/schem_writer.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "korvel_shared.h"
#include "nbt/nbt_tags.hpp"
#include "schem_world_support.hpp"
#include "support/full_assets_context.hpp"
#include "support/java_choice_cases.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// The blocks nucleation reads at every position of a Sponge schematic, after the line of its size.
std::vector<std::string> nucleation_blocks(const fs::path& file) {
    std::string listing;
    EXPECT_EQ(run_node_script("nucleation_schem_blocks.mjs",
                              "'" + testkit::node_modules_dir().string() + "' '" + file.string() + "'", &listing),
              0)
        << listing;
    std::istringstream lines(listing);
    std::string size;
    std::getline(lines, size);
    std::vector<std::string> blocks;
    for (std::string line; std::getline(lines, line);) blocks.push_back(line);
    return blocks;
}

class JavaStateChoice : public ::testing::Test {
protected:
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
        if (!fs::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing";
    }

    ConversionOptions counting_options() {
        ConversionOptions options;
        options.callbacks.on_unnamed_blocks = [this](std::uint64_t blocks) { unnamed += blocks; };
        return options;
    }

    RuntimeRegistry* registry = nullptr;
    std::uint64_t unnamed = 0;
    testkit::TempDir dir;
};

TEST_F(JavaStateChoice, SchemWritesTheStateTheEntityAndWaterChoose) {
    const testkit::EntityRowStructure row(testkit::java_choice_cells(*registry), registry->air_runtime_id);
    for (const StructureId layout : {kSchemV1Id, kSchemV2Id}) {
        SCOPED_TRACE(layout == kSchemV1Id ? "SchemV1" : "SchemV2");
        unnamed = 0;
        const fs::path output = dir / "row.schem";
        ASSERT_TRUE(write_schem(row, *registry, layout, output, counting_options()).ok);
        const std::vector<std::string> blocks = nucleation_blocks(output);
        const auto& cases = testkit::java_choice_cases();
        ASSERT_EQ(blocks.size(), cases.size());
        for (std::size_t x = 0; x < cases.size(); ++x) EXPECT_EQ(blocks[x], cases[x].java) << cases[x].label;
        EXPECT_EQ(unnamed, testkit::kJavaChoiceUnnamedBlocks);
    }
}

// The (block, data) pairs of the cases: a bed's colour, a pot's plant and a
// skull's kind and turn live in tile entities there, so the pairs are the
// plain blocks; a creeper head has no id of its own, so it is air and counted.
TEST_F(JavaStateChoice, SchematicMakesUpNoContent) {
    const std::map<std::string, std::pair<int, int>> pairs = {
        {"red bed", {26, 8}},    {"blue bed", {26, 0}},           {"banner base colour", {176, 0}},
        {"potted bamboo", {140, 0}}, {"empty pot", {140, 0}},      {"pot without an entity", {140, 0}},
        {"skull rotation", {0, 0}},  {"stairs in water", {53, 4}}, {"unknown block", {0, 0}},
        // Birch leaves that never decay; the tripwire's bits: 1 powered, 4 attached.
        {"persistent leaves with the update bit", {18, 6}}, {"beetroot growth 6", {207, 3}},
        // Oak, spruce and jungle leaves: 3 is jungle, 4 never decays.
        {"natural leaves", {18, 0}}, {"natural leaves with the update bit", {18, 1}}, {"persistent leaves", {18, 7}},
        {"attached trip wire on the ground", {132, 5}},
    };
    const testkit::EntityRowStructure row(testkit::java_choice_cells(*registry), registry->air_runtime_id);
    const fs::path output = dir / "row.schematic";
    ASSERT_TRUE(write_schematic(row, *registry, output, counting_options()).ok);
    const auto [name, root] = read_gzip_nbt(output);
    const auto& blocks = root->at("Blocks").as<nbt::tag_byte_array>().get();
    const auto& data = root->at("Data").as<nbt::tag_byte_array>().get();
    const auto& cases = testkit::java_choice_cases();
    ASSERT_EQ(blocks.size(), cases.size());
    for (std::size_t x = 0; x < cases.size(); ++x) {
        EXPECT_EQ(std::make_pair(static_cast<int>(static_cast<std::uint8_t>(blocks[x])), static_cast<int>(data[x])),
                  pairs.at(cases[x].label))
            << cases[x].label;
    }
    EXPECT_EQ(unnamed, 2u);
}

// The fixtures' Litematic tower through the host's conversion to Schem:
// nucleation finds its 10 red beds and 5 potted bamboo in our file.
TEST_F(JavaStateChoice, TowerKeepsItsBedsAndPotsInSchem) {
    const fs::path tower = testkit::fixtures_dir() / "litematic" / "schematic4j-v5-tower.litematic";
    KORVEL_REQUIRE_FIXTURE(tower);
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    const fs::path schem = dir / "tower.schem";
    ASSERT_EQ(kr_convert(context, tower.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1)
        << kr_last_error(context);
    std::map<std::string, int> counted;
    for (const std::string& block : nucleation_blocks(schem)) {
        const std::string name = block.substr(0, block.find('['));
        if (name.ends_with("_bed") || name.ends_with("pot") || name.starts_with("minecraft:potted_")) ++counted[name];
    }
    EXPECT_EQ(counted, (std::map<std::string, int>{{"minecraft:red_bed", 10}, {"minecraft:potted_bamboo", 5}}));
}

}  // namespace
}  // namespace korvel::schem_world_test
