// Add-on blocks (a behaviour pack's own namespace, with states) keep their
// name, states and types into MCStructure and into a world, read back by
// prismarine-nbt and by plyvel; a world read as a source gives them back; a
// Java target counts them left out. The Bedrock formats that name blocks by
// text give them back by name when read.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "korvel_shared.h"
#include "mcstructure/mcstructure_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Cells by "name{states}", states as sorted "type:value" texts, however the
// reader spaced its JSON.
using StateCells = std::map<std::string, int>;

StateCells state_cells(const std::string& output) {
    StateCells cells;
    const json parsed = json::parse(output);
    for (const auto& [text, count] : parsed.items()) {
        const std::size_t open = text.find('{');
        cells[text.substr(0, open) + json::parse(text.substr(open)).dump()] += count.get<int>();
    }
    return cells;
}

const StateCells kAddonCells = {
    {R"(mike:palm_leave{"age":"int:3","facing":"string:north","persistent_bit":"byte:1"})", 2},
    {R"(mike:palm_leave{"age":"int:0","facing":"string:east","persistent_bit":"byte:0"})", 1},
    {"mike:palm_trunk{}", 1},
};
constexpr std::uint64_t kAddonBlocks = 4;

class AddonBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = mcstructure_test::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        if (!fs::exists(testkit::node_modules_dir() / "prismarine-nbt")) GTEST_SKIP() << "prismarine-nbt missing";
        ASSERT_EQ(node("write", source), "");
    }

    std::string node(const std::string& mode, const fs::path& file, const std::string& argument = "") {
        std::string output;
        const std::string command = "node '" + (testkit::source_dir() / "tests/mcstructure/addon_structure.js").string() +
                                    "' '" + testkit::node_modules_dir().string() + "' " + mode + " '" + file.string() +
                                    "' '" + argument + "'";
        EXPECT_EQ(testkit::run_command(command, &output), 0) << command;
        return output;
    }

    // The add-on part of a state count.
    static StateCells addon_part(const StateCells& cells) {
        StateCells part;
        for (const auto& [text, count] : cells)
            if (text.starts_with("mike:")) part[text] = count;
        return part;
    }

    kr_left_out left_out() {
        kr_left_out record{};
        EXPECT_EQ(kr_last_left_out(context, &record), 1);
        return record;
    }

    static bool has_plyvel() { return testkit::run_command("/usr/bin/python3 -c 'import plyvel' 2>/dev/null") == 0; }

    // `from` placed into a new world at `world`, nothing left out, its cells as plyvel reads them.
    StateCells placed_cells(const fs::path& from, const fs::path& world) {
        EXPECT_EQ(kr_to_world(context, from.c_str(), world.c_str(), 0, 0, 0), 1) << kr_last_error(context);
        EXPECT_EQ(left_out().unnamed_blocks, 0u);
        std::string output;
        const fs::path script = testkit::source_dir() / "tests/mcstructure/world_block_states.py";
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script.string() + "' '" + world.string() + "'", &output), 0);
        return state_cells(output);
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    fs::path source = dir / "palm.mcstructure";
};

TEST_F(AddonBlockTest, KeepsNameAndStatesIntoMcStructure) {
    const fs::path output = dir / "out.mcstructure";
    ASSERT_EQ(kr_convert(context, source.c_str(), "MCStructure", output.c_str(), 0), 1) << kr_last_error(context);
    EXPECT_EQ(left_out().unnamed_blocks, 0u);
    EXPECT_EQ(addon_part(state_cells(node("read", output))), kAddonCells);
}

TEST_F(AddonBlockTest, KeepsNameAndStatesIntoAWorldAndBackOut) {
    if (!has_plyvel()) GTEST_SKIP() << "plyvel missing";
    const fs::path world = dir / "world";
    EXPECT_EQ(addon_part(placed_cells(source, world)), kAddonCells);

    // The world as a source names them as it stores them.
    const fs::path back = dir / "back.mcstructure";
    ASSERT_EQ(kr_convert(context, world.c_str(), "MCStructure", back.c_str(), 0), 1) << kr_last_error(context);
    EXPECT_EQ(addon_part(state_cells(node("read", back))), kAddonCells);
}

TEST_F(AddonBlockTest, JavaTargetCountsThemLeftOut) {
    const fs::path output = dir / "out.schem";
    ASSERT_EQ(kr_convert(context, source.c_str(), "SchemV2", output.c_str(), 0), 1) << kr_last_error(context);
    const kr_left_out record = left_out();
    EXPECT_EQ(record.unnamed_blocks, kAddonBlocks);
    EXPECT_EQ(record.non_air_blocks, kAddonBlocks + 1);
}

// 21 blocks, 15 of them add-on blocks.
const StateCells kMixedCells = {
    {R"(mike:palm_leave{"age":"int:3","facing":"string:north","persistent_bit":"byte:1"})", 7},
    {R"(mike:palm_leave{"age":"int:0","facing":"string:east","persistent_bit":"byte:0"})", 5},
    {"foo:bar{}", 3},
    {"minecraft:stone{}", 3},
    {"minecraft:glass{}", 2},
    {"minecraft:oak_planks{}", 1},
};
constexpr std::uint64_t kMixedBlocks = 21;

struct TextTarget {
    const char* format;
    const char* extension;
};
const TextTarget kTextTargets[] = {
    {"BDX", ".bdx"}, {"MCFunction", ".mcfunction"}, {"IBImport", ".ibi"}, {"FuHongV4", ".json"}, {"FuHongV5", ".fhbuild"},
};

class AddonTextFormatTest : public AddonBlockTest {
protected:
    void SetUp() override {
        AddonBlockTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(node("write-mixed", mixed), "");
    }

    // `from` converted to `format` at `to`, nothing left out.
    void convert(const fs::path& from, const char* format, const fs::path& to) {
        ASSERT_EQ(kr_convert(context, from.c_str(), format, to.c_str(), 0), 1) << format << ": " << kr_last_error(context);
        EXPECT_EQ(left_out().unnamed_blocks, 0u) << format;
    }

    fs::path mixed = dir / "mixed.mcstructure";
};

// Written into each format and read back into MCStructure, every block keeps
// its name and typed states: the same file to the byte as the source written
// straight into MCStructure; the format written again from its own read is
// the same file to the byte too.
TEST_F(AddonTextFormatTest, NamesComeBackFromEveryFormatThatWritesThem) {
    const fs::path direct = dir / "direct.mcstructure";
    convert(mixed, "MCStructure", direct);
    ASSERT_EQ(state_cells(node("read", direct)), kMixedCells);
    for (const TextTarget& target : kTextTargets) {
        SCOPED_TRACE(target.format);
        const fs::path written = dir / (std::string("first") + target.extension);
        const fs::path again = dir / (std::string("again") + target.extension);
        const fs::path back = dir / (std::string(target.format) + ".mcstructure");
        convert(mixed, target.format, written);
        convert(written, "MCStructure", back);
        EXPECT_EQ(left_out().non_air_blocks, kMixedBlocks);
        EXPECT_EQ(state_cells(node("read", back)), kMixedCells);
        EXPECT_EQ(testkit::read_file_bytes(back), testkit::read_file_bytes(direct));
        convert(written, target.format, again);
        EXPECT_EQ(testkit::read_file_bytes(again), testkit::read_file_bytes(written));
    }
}

// The script names the add-on blocks with their states as a reader without
// the library sees them.
TEST_F(AddonTextFormatTest, McFunctionWritesTheirNamesAndStates) {
    const fs::path script = dir / "mixed.mcfunction";
    convert(mixed, "MCFunction", script);
    const std::string text = testkit::read_file_text(script);
    for (const char* block : {" mike:palm_leave[age=3,facing=north,persistent_bit=true]",
                              " mike:palm_leave[age=0,facing=east,persistent_bit=false]", " foo:bar\n"}) {
        EXPECT_NE(text.find(block), std::string::npos) << block;
    }
}

// String states a text format's reader would take otherwise, as a flag
// ("true", "false"), a number ("12", "-3") or cut at a comma ("a,b"): BDX and
// IBImport give each back as the same string; MCFunction and FuHong, whose
// readers strip quotes and so cannot be told "a string", refuse the block and
// say why.
TEST_F(AddonTextFormatTest, StringStatesComeBackAsStringsOrAreRefused) {
    const std::set<std::string> refusing = {"MCFunction", "FuHongV4", "FuHongV5"};
    for (const std::string value : {"true", "false", "12", "-3", "a,b"}) {
        const fs::path flag = dir / "flag.mcstructure";
        ASSERT_EQ(node("write-string-state", flag, value), "");
        const StateCells kept = {{"mike:flag" + json{{"kind", "string:" + value}}.dump(), 1}};
        for (const TextTarget& target : kTextTargets) {
            SCOPED_TRACE(std::string(target.format) + " " + value);
            const fs::path written = dir / (std::string("flag") + target.extension);
            if (refusing.contains(target.format)) {
                EXPECT_EQ(kr_convert(context, flag.c_str(), target.format, written.c_str(), 0), 0);
                const std::string error = kr_last_error(context);
                EXPECT_TRUE(error.find("kind=" + value + " 读回时会改变类型或文本") != std::string::npos ||
                            error.find("不安全的字符") != std::string::npos)
                    << error;
                continue;
            }
            const fs::path back = dir / (std::string("flag_") + target.format + ".mcstructure");
            convert(flag, target.format, written);
            convert(written, "MCStructure", back);
            EXPECT_EQ(state_cells(node("read", back)), kept);
        }
    }
}

// A BDX placed into a world keeps them, read back by plyvel.
TEST_F(AddonTextFormatTest, BdxPlacedIntoAWorldKeepsThem) {
    if (!has_plyvel()) GTEST_SKIP() << "plyvel missing";
    const fs::path bdx = dir / "mixed.bdx";
    convert(mixed, "BDX", bdx);
    StateCells cells = placed_cells(bdx, dir / "world");
    cells.erase("minecraft:air{}");
    EXPECT_EQ(cells, kMixedCells);
}

}  // namespace
}  // namespace korvel
