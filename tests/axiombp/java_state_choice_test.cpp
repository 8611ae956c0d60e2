// The writers of the NBT-structure family (AxiomBP, Litematic) choose the
// Java state of a Bedrock block alike: colours, plants and rotations from the
// block entity, water from the second layer, air (counted) for a block with
// no Java name. Read back apart from our readers: prismarine-nbt for the
// blueprint, nucleation for the Litematic file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "core/options.hpp"
#include "formats/nbt_structures/axiombp_writer.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "support/full_assets_context.hpp"
#include "support/java_choice_cases.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json run_script(const std::string& command) {
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
    return json::parse(output);
}

// name[key=value,...] with sorted keys of a palette entry as read_blueprint.js prints it ("string:value").
std::string entry_text(const json& entry) {
    std::string text = entry.at("name").get<std::string>();
    if (entry.at("properties").is_null()) return text;
    std::vector<std::string> properties;
    for (const auto& [key, value] : entry.at("properties").items())
        properties.push_back(key + "=" + value.get<std::string>().substr(value.get<std::string>().find(':') + 1));
    std::sort(properties.begin(), properties.end());
    for (std::size_t i = 0; i < properties.size(); ++i) text += (i == 0 ? "[" : ",") + properties[i];
    return text + "]";
}

// The first region's blocks along x at y = z = 0, unpacked as the format packs
// them: at least four bits an index, whole indices per long, low bits first.
std::vector<std::string> first_region_row(const json& blueprint, std::size_t count) {
    const json& region = blueprint.at("regions").at(0);
    const std::size_t palette = region.at("palette").size();
    std::uint32_t width = 4;
    while ((std::size_t{1} << width) < palette) ++width;
    const std::uint32_t per_long = 64 / width;
    std::vector<std::string> row;
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint64_t packed = std::stoull(region.at("longs").at(e / per_long).get<std::string>());
        const std::uint64_t index = (packed >> (width * (e % per_long))) & ((std::uint64_t{1} << width) - 1);
        row.push_back(entry_text(region.at("palette").at(index)));
    }
    return row;
}

class JavaStateChoice : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
        if (!fs::exists(testkit::node_modules_dir() / "nucleation")) GTEST_SKIP() << "nucleation missing";
        options.limits.allow_temporary_spool = true;
        options.callbacks.on_unnamed_blocks = [this](std::uint64_t blocks) { unnamed += blocks; };
    }

    kr_context* context = nullptr;
    ConversionOptions options;
    std::uint64_t unnamed = 0;
    testkit::TempDir dir;
};

TEST_F(JavaStateChoice, BothWritersWriteTheStateTheEntityAndWaterChoose) {
    const testkit::EntityRowStructure row(testkit::java_choice_cells(context->registry), context->registry.air_runtime_id);
    const auto& cases = testkit::java_choice_cases();
    const fs::path blueprint = dir / "row.bp", litematic = dir / "row.litematic";
    ASSERT_TRUE(write_axiombp(row, context->registry, blueprint, options).ok);
    EXPECT_EQ(unnamed, testkit::kJavaChoiceUnnamedBlocks);
    ASSERT_TRUE(write_litematic(row, context->registry, litematic, options).ok);
    EXPECT_EQ(unnamed, 2 * testkit::kJavaChoiceUnnamedBlocks);

    const std::vector<std::string> axiom = first_region_row(
        run_script("NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
                   (testkit::source_dir() / "tests/axiombp/read_blueprint.js").string() + "' '" + blueprint.string() + "'"),
        cases.size());
    const json nucleation =
        run_script("node '" + (testkit::source_dir() / "tests/litematic/nucleation_litematic.mjs").string() + "' '" +
                   testkit::node_modules_dir().string() + "' blocks '" + litematic.string() + "'");
    const json& litematic_blocks = nucleation.at(litematic.string()).at("blocks");
    ASSERT_EQ(litematic_blocks.size(), cases.size());
    for (std::size_t x = 0; x < cases.size(); ++x) {
        EXPECT_EQ(axiom[x], cases[x].java) << "AxiomBP " << cases[x].label;
        EXPECT_EQ(litematic_blocks.at(x).get<std::string>(), cases[x].java) << "Litematic " << cases[x].label;
    }
}

}  // namespace
}  // namespace korvel
