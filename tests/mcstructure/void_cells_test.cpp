// Cells of no block (MCStructure index -1, structure voids) through
// conversions: MCStructure keeps them -1, MCFunction writes no command for
// them (clearing the box or not), the Java targets of every cell write
// Java's structure void; every target but MCStructure counts the block
// entities held at voids left out. The source is written and every output read back by
// prismarine-nbt (void_structure.js); MCFunction lines are read here.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korvel_shared.h"
#include "mcstructure/mcstructure_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mixed source's box and its first layer, cell by cell (z fastest, then
// y, then x), as void_structure.js writes it.
constexpr int kSizeX = 3, kSizeY = 2, kSizeZ = 3;
const std::vector<std::string> kFirstLayer = {
    "void", "void", "void", "void", "void", "void",
    "minecraft:birch_stairs", "minecraft:birch_stairs", "minecraft:birch_stairs",
    "minecraft:air", "minecraft:air", "minecraft:air",
    "minecraft:chest", "void", "minecraft:chest", "minecraft:air", "void", "minecraft:air"};

int cell_index(int x, int y, int z) { return (x * kSizeY + y) * kSizeZ + z; }

// The block name each MCFunction line puts at each cell, "~x ~y ~z"
// coordinates relative to the box's corner; a cell named twice keeps both.
std::map<int, std::vector<std::string>> commanded_cells(const fs::path& file) {
    std::map<int, std::vector<std::string>> cells;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb != "fill" && verb != "setblock") continue;
        const int corners = verb == "fill" ? 2 : 1;
        int at[6] = {};
        for (int i = 0; i < 3 * corners; ++i) {
            std::string word;
            words >> word;
            at[i] = std::stoi(word.substr(1));
        }
        if (corners == 1) std::copy(at, at + 3, at + 3);
        std::string block;
        words >> block;
        block = block.substr(0, block.find('['));
        for (int x = at[0]; x <= at[3]; ++x)
            for (int y = at[1]; y <= at[4]; ++y)
                for (int z = at[2]; z <= at[5]; ++z) cells[cell_index(x, y, z)].push_back(block);
    }
    return cells;
}

class VoidCellsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = mcstructure_test::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
        node("write-mixed", source);
    }

    std::string node(const std::string& mode, const fs::path& file) {
        std::string output;
        const std::string command = "node '" + (testkit::source_dir() / "tests/mcstructure/void_structure.js").string() +
                                    "' '" + testkit::node_modules_dir().string() + "' " + mode + " '" + file.string() + "'";
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command << "\n" << output;
        return output;
    }

    fs::path convert(const std::string& target, const std::string& name, int clear_area = 1) {
        const fs::path output = dir / name;
        EXPECT_EQ(kr_convert_ex(context, source.c_str(), target.c_str(), output.c_str(), 0, clear_area), 1)
            << kr_last_error(context);
        return output;
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    fs::path source = dir / "mixed.mcstructure";
};

TEST_F(VoidCellsTest, McStructureKeepsEveryVoidAndTheRest) {
    const json before = json::parse(node("cells", source));
    ASSERT_EQ(before["first"].get<std::vector<std::string>>(), kFirstLayer);
    const json after = json::parse(node("cells", convert("MCStructure", "out.mcstructure")));
    EXPECT_EQ(after["first"], before["first"]);
    EXPECT_EQ(after["second"], before["second"]);
    EXPECT_EQ(after["entities"], before["entities"]);
}

TEST_F(VoidCellsTest, McFunctionWritesNoCommandAtAVoid) {
    for (const int clear_area : {1, 0}) {
        SCOPED_TRACE(clear_area);
        const auto commanded = commanded_cells(convert("MCFunction", "out.mcfunction", clear_area));
        for (int cell = 0; cell < static_cast<int>(kFirstLayer.size()); ++cell) {
            SCOPED_TRACE(cell);
            const std::string& block = kFirstLayer[static_cast<std::size_t>(cell)];
            const auto found = commanded.find(cell);
            const bool written = block != "void" && (block != "minecraft:air" || clear_area == 1);
            ASSERT_EQ(found != commanded.end(), written);
            if (written) EXPECT_EQ(found->second, std::vector<std::string>{block});
        }
    }
}

TEST_F(VoidCellsTest, JavaTargetsWriteTheStructureVoid) {
    std::vector<std::string> names;
    std::vector<int> ids;
    for (const std::string& block : kFirstLayer) {
        names.push_back(block == "void" ? "minecraft:structure_void" : block);
        ids.push_back(block == "void" ? 217 : block == "minecraft:air" ? 0 : -1);
    }
    for (const char* target : {"SchemV1", "SchemV2"}) {
        const json sponge = json::parse(node("sponge-cells", convert(target, std::string(target) + ".schem")));
        EXPECT_EQ(sponge.get<std::vector<std::string>>(), names) << target;
    }
    const auto schematic = json::parse(node("schematic-cells", convert("Schematic", "out.schematic")))
                               .get<std::vector<int>>();
    ASSERT_EQ(schematic.size(), ids.size());
    for (std::size_t cell = 0; cell < ids.size(); ++cell) {
        if (ids[cell] >= 0) EXPECT_EQ(schematic[cell], ids[cell]) << cell;
    }
}

// A stocked chest's, a sign's and a command block's entity at three voids:
// no target but MCStructure writes a block there for them to sit on, so each
// counts all three left out, the targets that keep those kinds elsewhere too.
TEST_F(VoidCellsTest, EntitiesAtVoidsAreCountedLeftOut) {
    const fs::path kinds = dir / "void_kinds.mcstructure";
    node("write-void-kinds", kinds);
    const struct {
        const char* target;
        const char* extension;
        std::uint64_t left_out;
    } targets[] = {
        {"MCStructure", ".mcstructure", 0}, {"MCFunction", ".mcfunction", 3}, {"BDX", ".bdx", 3},
        {"SchemV2", ".schem", 3},           {"IBImport", ".ibimport", 3},     {"FuHongV4", ".json", 3},
        {"FuHongV5", ".fhbuild", 3},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.target);
        const fs::path output = dir / (std::string("kinds_") + t.target + t.extension);
        ASSERT_EQ(kr_convert(context, kinds.c_str(), t.target, output.c_str(), 0), 1) << kr_last_error(context);
        kr_left_out record{};
        ASSERT_EQ(kr_last_left_out(context, &record), 1);
        EXPECT_EQ(record.left_out_block_entities, t.left_out);
    }
}

}  // namespace
}  // namespace korvel
