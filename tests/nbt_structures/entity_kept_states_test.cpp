// Every Java writer (Litematic, SchemV1, SchemV2, AxiomBP) writes back into
// the Java block what Bedrock keeps in the block entity: a chest's half of a
// double chest, a note block's pitch, a shulker box's facing, whether a
// piston is extended. One table of
// cells, built by prismarine-nbt (not our writers) both as a Java schematic
// and as an MCStructure with the Bedrock entities, the MCStructure also placed
// into a world, each converted through the exports and read back apart from
// our readers: nucleation for Litematic and
// Schem files, prismarine-nbt for the blueprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/nucleation_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kSizeX = 23, kSizeY = 2, kSizeZ = 17;
constexpr int kCellY = 1;  // above a floor of stone, which keeps every reader's box the structure's
constexpr const char* kFloor = "minecraft:stone";

struct KeptStateCell {
    int x, z;
    std::string java;      // the block of the Java source
    std::string expected;  // what every writer writes, keys sorted
    json entity;           // the Bedrock source's entity, null for none
};

std::string chest_text(const std::string& kind, const std::string& facing, const std::string& type) {
    return "minecraft:" + kind + "[facing=" + facing + ",type=" + type + ",waterlogged=false]";
}

// A chest whose entity pairs it with the cell `dx`, `dz` away; the Java source
// names `half`, the writers must write `written`.
KeptStateCell chest(int x, int z, const std::string& kind, const std::string& facing, const std::string& half,
                    const std::string& written, int dx, int dz) {
    return {x, z, chest_text(kind, facing, half), chest_text(kind, facing, written),
            json{{"id", "Chest"}, {"pair", {dx, dz}}, {"lead", half == "right"}}};
}

KeptStateCell single_chest(int x, int z, const std::string& kind, const std::string& facing) {
    const std::string text = chest_text(kind, facing, "single");
    return {x, z, text, text, json{{"id", "Chest"}}};
}

KeptStateCell note_block(int x, int pitch) {
    const std::string text = "minecraft:note_block[instrument=harp,note=" + std::to_string(pitch) + ",powered=false]";
    return {x, 3, text, text, json{{"id", "Music"}, {"note", pitch}}};
}

KeptStateCell shulker_box(int x, const std::string& name, const std::string& facing, int bedrock_facing) {
    const std::string text = "minecraft:" + name + "[facing=" + facing + "]";
    return {x, 3, text, text, json{{"id", "ShulkerBox"}, {"facing", bedrock_facing}}};
}

constexpr int kPistonRow = 11;  // pistons face north, their heads in the row before
constexpr int kArmIn = 0, kArmGoingOut = 1, kArmOut = 2, kArmGoingIn = 3;

// A piston whose arm is in `arm_state`, written `extended` by every writer;
// `carrying` its arm moves the block in front of it.
KeptStateCell piston(int x, const std::string& kind, int arm_state, const std::string& extended, bool carrying = false) {
    const std::string text = "minecraft:" + kind + "[extended=" + extended + ",facing=north]";
    const double progress = arm_state == kArmOut ? 1.0 : arm_state == kArmIn ? 0.0 : 0.5;
    json arm{{"state", arm_state}, {"progress", progress}, {"sticky", kind == "sticky_piston"}};
    if (carrying) arm["attached"] = json::array({json::array({0, 0, -1})});
    return {x, kPistonRow, text, text, json{{"id", "PistonArm"}, {"arm", arm}}};
}

KeptStateCell piston_head(int x, const std::string& type) {
    const std::string text = "minecraft:piston_head[facing=north,short=false,type=" + type + "]";
    return {x, kPistonRow - 1, text, text, nullptr};
}

bool piston_arm_carries(const KeptStateCell& cell) {
    return cell.entity.is_object() && cell.entity.contains("arm") && cell.entity.at("arm").contains("attached");
}

// Java's rule: a left half's partner lies a quarter turn clockwise of its
// facing, seen from above (east of a chest facing north).
const std::vector<KeptStateCell>& kept_state_cells() {
    static const std::vector<KeptStateCell> cells = {
        chest(0, 0, "chest", "north", "left", "left", 1, 0),
        chest(1, 0, "chest", "north", "right", "right", -1, 0),
        chest(4, 0, "chest", "south", "left", "left", -1, 0),
        chest(3, 0, "chest", "south", "right", "right", 1, 0),
        chest(6, 0, "chest", "east", "left", "left", 0, 1),
        chest(6, 1, "chest", "east", "right", "right", 0, -1),
        chest(8, 1, "chest", "west", "left", "left", 0, -1),
        chest(8, 0, "chest", "west", "right", "right", 0, 1),
        chest(10, 0, "trapped_chest", "north", "left", "left", 1, 0),
        chest(11, 0, "trapped_chest", "north", "right", "right", -1, 0),
        single_chest(13, 0, "chest", "north"),
        // Halves in two chunk columns, and in two chunk rows (which the Schem
        // writers take one at a time).
        chest(15, 5, "chest", "north", "left", "left", 1, 0),
        chest(16, 5, "chest", "north", "right", "right", -1, 0),
        chest(2, 15, "chest", "east", "left", "left", 0, 1),
        chest(2, 16, "chest", "east", "right", "right", 0, -1),
        // Partners that are not the other half: stone, a chest facing
        // another way, a trapped chest.
        chest(15, 0, "chest", "north", "left", "single", 1, 0),
        {16, 0, kFloor, kFloor, nullptr},
        chest(18, 0, "chest", "north", "left", "single", 1, 0),
        single_chest(19, 0, "chest", "south"),
        chest(21, 0, "chest", "north", "left", "single", 1, 0),
        single_chest(22, 0, "trapped_chest", "north"),
        // A half whose partner's entity names nobody, or another chest: no
        // broken half beside a single, the pair of the other two kept.
        chest(0, 8, "chest", "north", "left", "single", 1, 0),
        single_chest(1, 8, "chest", "north"),
        chest(3, 8, "chest", "north", "left", "single", 1, 0),
        chest(4, 8, "chest", "north", "left", "left", 1, 0),
        chest(5, 8, "chest", "north", "right", "right", -1, 0),
        // Java marks a piston extended from when its arm sets out until it
        // starts back in.
        piston(0, "piston", kArmOut, "true"),
        piston_head(0, "normal"),
        piston(2, "piston", kArmIn, "false"),
        piston(4, "sticky_piston", kArmOut, "true"),
        piston_head(4, "sticky"),
        piston(6, "sticky_piston", kArmIn, "false"),
        piston(8, "piston", kArmGoingOut, "true"),
        piston(10, "sticky_piston", kArmGoingIn, "false", true),
        note_block(0, 0),
        note_block(1, 1),
        note_block(2, 24),
        shulker_box(4, "shulker_box", "down", 0),
        shulker_box(5, "shulker_box", "up", 1),
        shulker_box(6, "shulker_box", "north", 2),
        shulker_box(7, "shulker_box", "south", 3),
        shulker_box(8, "shulker_box", "west", 4),
        shulker_box(9, "shulker_box", "east", 5),
        shulker_box(10, "red_shulker_box", "north", 2),
    };
    return cells;
}

std::string type_name(BlockStatePropertyType type) {
    switch (type) {
        case BlockStatePropertyType::byte_value: return "byte";
        case BlockStatePropertyType::short_value: return "short";
        case BlockStatePropertyType::int_value: return "int";
        case BlockStatePropertyType::long_value: return "long";
        case BlockStatePropertyType::string_value: return "string";
    }
    return "string";
}

// The Bedrock block the registry names for a Java text, for the MCStructure.
json bedrock_block(const RuntimeRegistry& registry, const std::string& java) {
    const std::optional<std::uint32_t> id = registry.find_java_runtime_id(java);
    EXPECT_TRUE(id) << java;
    const std::optional<BlockState> state = id ? registry.find_block_state(*id) : std::nullopt;
    if (!state) return json{{"name", "minecraft:air"}, {"states", json::object()}, {"version", 0}};
    json states = json::object();
    for (const BlockStateProperty& property : state->states)
        states[property.name] = json{{"type", type_name(property.type)}, {"value", property.value}};
    return json{{"name", state->name}, {"states", states}, {"version", state->version}};
}

json source_description(const RuntimeRegistry& registry) {
    json cells = json::array();
    const auto add = [&](int x, int y, int z, const std::string& java, const json& entity) {
        cells.push_back(json{{"x", x}, {"y", y}, {"z", z}, {"java", java}, {"bedrock", bedrock_block(registry, java)},
                             {"entity", entity}});
    };
    for (int z = 0; z < kSizeZ; ++z)
        for (int x = 0; x < kSizeX; ++x) add(x, 0, z, kFloor, nullptr);
    for (const KeptStateCell& cell : kept_state_cells()) add(cell.x, kCellY, cell.z, cell.java, cell.entity);
    // World coordinates far from the structure's own, as a game export keeps them.
    return json{{"size", {kSizeX, kSizeY, kSizeZ}}, {"origin", {-1000, 70, 2000}}, {"cells", cells}};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string run(const std::string& command) {
    std::string output;
    EXPECT_EQ(testkit::run_command(command, &output), 0) << command << "\n" << output;
    return output;
}

std::string script(const char* relative) { return quoted(testkit::source_dir() / "tests" / relative); }

// name[key=value,...] with sorted keys of a blueprint palette entry ("string:value").
std::string blueprint_entry_text(const json& entry) {
    std::string text = entry.at("name").get<std::string>();
    if (entry.at("properties").is_null()) return text;
    std::vector<std::string> properties;
    for (const auto& [key, value] : entry.at("properties").items()) {
        const std::string typed = value.get<std::string>();
        properties.push_back(key + "=" + typed.substr(typed.find(':') + 1));
    }
    std::sort(properties.begin(), properties.end());
    for (std::size_t i = 0; i < properties.size(); ++i) text += (i == 0 ? "[" : ",") + properties[i];
    return text + "]";
}

// The block at a place of a blueprint as prismarine-nbt reads it, unpacked as
// the format packs its 16-cube regions: at least four bits an index, whole
// indices per long, low bits first; empty where no region holds the place.
std::string blueprint_block_at(const json& blueprint, int x, int y, int z) {
    for (const json& region : blueprint.at("regions")) {
        if (x / 16 != region.at("x") || y / 16 != region.at("y") || z / 16 != region.at("z")) continue;
        const std::size_t palette = region.at("palette").size();
        std::uint32_t width = 4;
        while ((std::size_t{1} << width) < palette) ++width;
        const std::uint32_t per_long = 64 / width;
        const std::size_t e = static_cast<std::size_t>((y % 16) * 256 + (z % 16) * 16 + x % 16);
        const std::uint64_t packed = std::stoull(region.at("longs").at(e / per_long).get<std::string>());
        const std::uint64_t index = (packed >> (width * (e % per_long))) & ((std::uint64_t{1} << width) - 1);
        return blueprint_entry_text(region.at("palette").at(index));
    }
    return "";
}

// What a reader apart from ours finds at each place of a written file.
std::function<std::string(int, int, int)> written_blocks(const std::string& target, const fs::path& file) {
    if (target == "AxiomBP") {
        json blueprint = json::parse(run("NODE_PATH=" + quoted(testkit::node_modules_dir()) + " node " +
                                         script("axiombp/read_blueprint.js") + " " + quoted(file)));
        return [blueprint = std::move(blueprint)](int x, int y, int z) { return blueprint_block_at(blueprint, x, y, z); };
    }
    return [read = testkit::nucleation_blocks(std::string(target) == "Litematic", file)](int x, int y, int z) {
        return read.at(x, y, z);
    };
}

struct JavaWriter {
    const char* target;
    const char* extension;
};

void PrintTo(const JavaWriter& writer, std::ostream* out) { *out << writer.target; }

constexpr JavaWriter kJavaWriters[] = {
    {"Litematic", ".litematic"}, {"SchemV1", ".schem"}, {"SchemV2", ".schem"}, {"AxiomBP", ".bp"}};

class EntityKeptStates : public ::testing::TestWithParam<JavaWriter> {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
        for (const char* tool : {"nucleation", "prismarine-nbt"})
            if (!fs::exists(testkit::node_modules_dir() / tool)) GTEST_SKIP() << tool << " missing (tests/node)";
        std::ofstream(dir / "cases.json") << source_description(context->registry).dump();
        run("node " + script("nbt_structures/entity_state_sources.js") + " " + quoted(testkit::node_modules_dir()) + " " +
            quoted(dir / "cases.json") + " " + quoted(java_source) + " " + quoted(bedrock_source));
        ASSERT_EQ(kr_to_world(context, bedrock_source.string().c_str(), world_source.string().c_str(), 0, 0, 0), 1)
            << kr_last_error(context);
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
    const fs::path java_source = dir / "java.schem";
    const fs::path bedrock_source = dir / "bedrock.mcstructure";
    // The MCStructure placed at the world's origin, whose whole selection is the source.
    const fs::path world_source = dir / "world";
};

// A Java target keeps an arm in its block, but for one moving blocks, whose
// motion Java keeps in entities these writers do not write: that one is left out.
TEST_P(EntityKeptStates, WriterTakesChestHalvesPitchesAndFacingsFromTheEntity) {
    const JavaWriter writer = GetParam();
    const auto carrying = static_cast<std::uint64_t>(
        std::count_if(kept_state_cells().begin(), kept_state_cells().end(), piston_arm_carries));
    ASSERT_EQ(carrying, 1u);
    for (const fs::path& source : {java_source, bedrock_source, world_source}) {
        SCOPED_TRACE(source.filename().string());
        const fs::path output = dir / (source.stem().string() + writer.extension);
        ASSERT_EQ(kr_convert(context, source.string().c_str(), writer.target, output.string().c_str(), 0), 1)
            << kr_last_error(context);
        kr_left_out record{};
        ASSERT_EQ(kr_last_left_out(context, &record), 1);
        EXPECT_EQ(record.left_out_block_entities, source == java_source ? 0 : carrying);
        const auto written = written_blocks(writer.target, output);
        for (const KeptStateCell& cell : kept_state_cells())
            EXPECT_EQ(written(cell.x, kCellY, cell.z), cell.expected) << "at " << cell.x << " " << cell.z;
    }
}

// The arm's state survives a Java file: read back, the file's extended
// pistons have their arm out and the others in, as prismarine-nbt finds in
// an MCStructure made of it.
TEST_P(EntityKeptStates, ArmStateSurvivesAJavaFile) {
    const JavaWriter writer = GetParam();
    for (const fs::path& source : {java_source, bedrock_source}) {
        SCOPED_TRACE(source.filename().string());
        const fs::path output = dir / (source.stem().string() + writer.extension);
        const fs::path back = dir / (source.stem().string() + "_back.mcstructure");
        ASSERT_EQ(kr_convert(context, source.string().c_str(), writer.target, output.string().c_str(), 0), 1)
            << kr_last_error(context);
        ASSERT_EQ(kr_convert(context, output.string().c_str(), "MCStructure", back.string().c_str(), 0), 1)
            << kr_last_error(context);
        const json arms = json::parse(run("node " + script("nbt_structures/mcstructure_piston_arms.js") + " " +
                                          quoted(testkit::node_modules_dir()) + " " + quoted(back)));
        std::size_t pistons = 0;
        for (const KeptStateCell& cell : kept_state_cells()) {
            if (!cell.entity.is_object() || !cell.entity.contains("arm")) continue;
            ++pistons;
            const std::string at = std::to_string(cell.x) + "," + std::to_string(kCellY) + "," + std::to_string(cell.z);
            const int expected = cell.expected.find("extended=true") != std::string::npos ? kArmOut : kArmIn;
            ASSERT_TRUE(arms.contains(at)) << at;
            EXPECT_EQ(arms.at(at).get<int>(), expected) << at;
        }
        EXPECT_EQ(arms.size(), pistons);
    }
}

INSTANTIATE_TEST_SUITE_P(JavaWriters, EntityKeptStates, ::testing::ValuesIn(kJavaWriters),
                         [](const ::testing::TestParamInfo<JavaWriter>& info) { return std::string(info.param.target); });

}  // namespace
}  // namespace korvel
