// The AxiomBP reader over blueprints that make_blueprints.js writes with
// prismarine-nbt and zlib: every refused file with its message, and every
// read file's size, count and blocks as the generator placed them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "blocks/java_waterlogging.hpp"
#include "axiombp/axiombp_test_support.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/read_outcome.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace axiombp_test;

// The file is one JSON object that maps a blueprint's name without ".bp" to its expected outcome.
nlohmann::json expected_outcomes() {
    std::ifstream in(blueprint_folder() / "expected.json");
    return nlohmann::json::parse(in);
}

// The generator's own record is the expectation, so adding a blueprint there extends this test
// without a change here. Each file gets a new reader, which keeps one file's result out of the
// next.
TEST(AxiomBpReader, EveryGeneratedFileReadsAsExpected) {
    const auto registry = make_registry();
    const nlohmann::json expected = expected_outcomes();
    // With an empty or badly shortened record the loop would pass while checking next to nothing.
    ASSERT_GT(expected.size(), 20u);
    for (const auto& [name, outcome] : expected.items()) {
        SCOPED_TRACE(name);
        AxiomBpReader reader(*registry);
        const Result<void> read = reader.read(blueprint_folder() / (name + ".bp"));
        if (!testkit::expect_read_outcome(reader, read, outcome)) continue;
        std::map<Position, std::uint32_t> blocks;
        // Each entry is x, y, z and runtime id, the ids being those of make_registry.
        for (const auto& b : outcome["blocks"]) blocks[{b[0], b[1], b[2]}] = b[3];
        EXPECT_EQ(structure_chunk_blocks(reader, kAir), blocks);
        std::map<Position, std::uint32_t> water;
        // Water entries carry a position only, as each one stands for kWater in the second layer
        // (index 1).
        for (const auto& w : outcome["water"]) water[{w[0], w[1], w[2]}] = kWater;
        EXPECT_EQ(structure_chunk_blocks(reader, kAir, 1), water);
    }
}

// Two different files go through one reader. Size, count and block listing must all describe the
// second file, so a single block left over from palette17.bp would raise both the count and the
// listing above 1.
TEST(AxiomBpReader, ReadingAgainStartsAfresh) {
    const auto registry = make_registry();
    AxiomBpReader reader(*registry);
    ASSERT_TRUE(reader.read(blueprint_folder() / "palette17.bp").ok);
    ASSERT_TRUE(reader.read(blueprint_folder() / "highest_at_y3.bp").ok);
    EXPECT_EQ(reader.size(), (Size{3, 4, 6}));
    EXPECT_EQ(reader.count_non_air_blocks().value, 1u);
    EXPECT_EQ(structure_chunk_blocks(reader, kAir).size(), 1u);
}

TEST(AxiomBpReader, MissingFileAndExportAreRefused) {
    const auto registry = make_registry();
    AxiomBpReader reader(*registry);
    const auto missing = blueprint_folder() / "missing.bp";
    EXPECT_EQ(reader.read(missing).error, "parse AxiomBP failed: cannot open AxiomBP file: " + missing.string());
    EXPECT_EQ(testkit::read_from_world_error(reader), "AxiomBP has no Oxle FromMCWorld capability");
}

// The lookup after the read shows that reading itself added "minecraft:unknown" to the registry.
// The listed blocks must then share that one id, whatever their names were in the file.
TEST(AxiomBpReader, UnknownNamesRegisterTheUnknownBlockOnce) {
    RuntimeRegistry registry;  // knows no block at all
    AxiomBpReader reader(registry);
    ASSERT_TRUE(reader.read(blueprint_folder() / "palette_states.bp").ok);
    const auto unknown = registry.find_runtime_id_by_name("minecraft:unknown", {});
    ASSERT_TRUE(unknown.has_value());
    for (const auto& [pos, id] : structure_chunk_blocks(reader, registry.air_runtime_id)) EXPECT_EQ(id, *unknown);
}

// Through detection, the exported reader, a conversion and a placement with
// the generated mapping assets.
TEST(AxiomBpReader, OpensConvertsAndPlacesWithAssets) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const auto input = blueprint_folder() / "assets.bp";
    kr_reader* reader = kr_reader_open(context, input.string().c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    ASSERT_EQ(kr_reader_info(reader, &info), 1);
    kr_reader_close(reader);
    EXPECT_EQ(info.format_id, kAxiomBpId);
    // The sum is 4,354 blocks.
    EXPECT_EQ(info.non_air_blocks, 256u + 2 + 4096);
    EXPECT_EQ(info.size_x, 32);

    const auto opened = open_structure(input, context->registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    const RuntimeRegistry& assets = context->registry;
    // This first-layer listing is the reference for the rest of the test: the schematic must give
    // the same map, and the world must count as many blocks. Ids can be compared directly because
    // the files opened here use the same registry.
    const auto blocks = structure_chunk_blocks(*opened.value, assets.air_runtime_id);
    EXPECT_EQ(assets.find_block_state(blocks.at({0, 0, 0}))->name, "minecraft:stone");
    EXPECT_EQ(assets.find_block_state(blocks.at({13, 1, 2}))->name, "minecraft:glass");
    const auto stairs = assets.find_block_state(blocks.at({12, 1, 2}));
    ASSERT_TRUE(stairs.has_value());
    EXPECT_EQ(stairs->name, "minecraft:oak_stairs");

    const auto schem = blueprint_folder() / "assets.schem";
    ASSERT_EQ(kr_convert(context, input.string().c_str(), "SchemV2", schem.string().c_str(), 0), 1)
        << kr_last_error(context);
    const auto converted = open_structure(schem, context->registry, OpenOptions{});
    ASSERT_TRUE(converted.ok) << converted.error;
    EXPECT_EQ(structure_chunk_blocks(*converted.value, assets.air_runtime_id), blocks);

    const auto world = blueprint_folder() / "assets.world";
    ASSERT_EQ(kr_to_world(context, input.string().c_str(), world.string().c_str(), 0, 0, 0), 1)
        << kr_last_error(context);
    kr_reader* placed = kr_reader_open(context, world.string().c_str(), 0);
    ASSERT_NE(placed, nullptr) << kr_last_error(context);
    // The second call overwrites info, so the check below sees the world's count and no longer the
    // blueprint's.
    ASSERT_EQ(kr_reader_info(placed, &info), 1);
    kr_reader_close(placed);
    // The stairs' water in the second layer is no block of its own.
    EXPECT_EQ(info.non_air_blocks, blocks.size());
    // The water shares its cell with the stairs checked above, one layer up. Its id is looked up
    // because kWater holds only in the small test registry.
    const auto water = structure_chunk_blocks(*opened.value, assets.air_runtime_id, 1);
    ASSERT_EQ(water.size(), 1u);
    EXPECT_EQ(water.begin()->first, (Position{12, 1, 2}));
    EXPECT_EQ(water.begin()->second, still_water_runtime_id(assets));
}

}  // namespace
}  // namespace korvel
