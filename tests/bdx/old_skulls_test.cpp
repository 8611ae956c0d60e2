// Heads as a game before 1.21.40 named them, in BDX and KBDX files written
// byte by byte here and by kbdx_file.py: every head the block minecraft:skull,
// its kind in the Skull entity placed with it. Such a block with an entity is
// the head its SkullType names, in the same facing; one without an entity,
// and a skeleton skull under its own name whatever its entity says, stay
// skeleton skulls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/kbdx_structure.hpp"
#include "support/bedrock_block_texts.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

// Named: a unity batch joins this file with others of the same names.
namespace korvel::bdx_test::old_skulls {
namespace {

using nlohmann::json;

// A Skull entity's little-endian compound: its kind and standing rotation.
std::string skull_entity(std::int8_t skull_type, float rotation) {
    std::string bytes;
    const auto text = [&](const std::string& value) {
        bytes += static_cast<char>(value.size() & 0xFF);
        bytes += static_cast<char>(value.size() >> 8);
        bytes += value;
    };
    const auto tag = [&](std::uint8_t type, const std::string& name) {
        bytes += static_cast<char>(type);
        text(name);
    };
    tag(10, "");
    tag(8, "id");
    text("Skull");
    tag(1, "SkullType");
    bytes += static_cast<char>(skull_type);
    tag(5, "Rotation");
    std::uint32_t bits = 0;
    std::memcpy(&bits, &rotation, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
    bytes += '\0';
    return bytes;
}

// The blocks of the row along x, as registry state texts.
std::vector<std::string> row(const IStructure& structure, const RuntimeRegistry& registry, std::int32_t y) {
    std::vector<std::string> texts;
    for (std::int32_t x = 0; x < structure.size().x; ++x) {
        texts.push_back(testkit::registry_state_text(registry, testkit::block_at(structure, x, y, 0)));
    }
    return texts;
}

class OldSkulls : public ::testing::Test {
protected:
    void SetUp() override {
        context = testkit::full_assets_context();
        if (context == nullptr) GTEST_SKIP() << "generated assets missing";
    }

    kr_context* context = nullptr;
    testkit::TempDir dir;
};

TEST_F(OldSkulls, BdxBlockWithItsEntityIsTheHeadItNames) {
    constexpr std::uint8_t kPlaceWithNbt = 41;
    constexpr std::uint8_t kNextX = 14;
    auto s = stream()
                 .constant("minecraft:skull")                 // 0
                 .constant("[\"facing_direction\"=1]")        // 1: standing
                 .constant("[\"facing_direction\"=3]")        // 2: on a wall facing south
                 .constant("minecraft:skeleton_skull");       // 3
    s.u8(kPlaceWithNbt).u16(0).u16(1).u16(0).raw(skull_entity(3, 135.0f)).u8(kNextX);
    s.u8(kPlaceWithNbt).u16(0).u16(2).u16(0).raw(skull_entity(4, 0.0f)).u8(kNextX);
    s.place(0, 1).u8(kNextX);
    s.u8(kPlaceWithNbt).u16(3).u16(1).u16(0).raw(skull_entity(3, 0.0f)).end();
    const auto file = dir / "heads.bdx";
    write_bdx(file, s.bytes());
    BdxStructure structure(context->registry);
    const Result<void> read = structure.read(file);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(row(structure, context->registry, 0),
              (std::vector<std::string>{"minecraft:player_head[facing_direction=1]",
                                        "minecraft:creeper_head[facing_direction=3]",
                                        "minecraft:skeleton_skull[facing_direction=1]",
                                        "minecraft:skeleton_skull[facing_direction=1]"}));
}

TEST_F(OldSkulls, KbdxBlockWithItsEntityIsTheHeadItNames) {
    // Data values: 1 stands, 4 hangs on a wall facing west.
    const json records = json::array({{0, 0, 0, 1, 1}, {1, 0, 0, 1, 4}, {2, 0, 0, 1, 1}, {3, 0, 0, 2, 1}});
    const json entities = json::array({
        {{"x", 0}, {"y", 0}, {"z", 0}, {"id", "Skull"}, {"SkullType", 5}},
        {{"x", 1}, {"y", 0}, {"z", 0}, {"id", "Skull"}, {"SkullType", 1}},
        {{"x", 3}, {"y", 0}, {"z", 0}, {"id", "Skull"}, {"SkullType", 3}},
    });
    const json metadata = {{"minecraft:skull", 1}, {"minecraft:skeleton_skull", 2}, {"BlockEntityData", entities}};
    const auto file = dir / "heads.kbdx";
    testkit::write_file_text(dir / "description.json", json{{"records", records}, {"metadata", metadata}}.dump());
    const std::string command = python_command() + " '" + (testkit::source_dir() / "tests/bdx/kbdx_file.py").string() +
                                "' '" + file.string() + "' < '" + (dir / "description.json").string() + "'";
    ASSERT_EQ(testkit::run_command(command), 0) << command;
    KbdxStructure structure(context->registry);
    const Result<void> read = structure.read(file);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(row(structure, context->registry, 0),
              (std::vector<std::string>{"minecraft:dragon_head[facing_direction=1]",
                                        "minecraft:wither_skeleton_skull[facing_direction=4]",
                                        "minecraft:skeleton_skull[facing_direction=1]",
                                        "minecraft:skeleton_skull[facing_direction=1]"}));
}

}  // namespace
}  // namespace korvel::bdx_test::old_skulls
