// Real blocks written independently: the layer-0 blocks of game-made
// MCStructure files (chests, signs and an ALU among them) as CovStructure
// (three palette forms) and BDS read back to the names the MCStructure reader
// gives at the same positions, through detection and the exported
// reader; the Bedrock legacy id table as BDS and NexusNP resolves throughout;
// one generated set of blocks reads the same in every JSON and MianYang layout.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "community/community_support.hpp"
#include "core/format_ids.hpp"
#include "korvel_shared.h"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Checks that files written by two scripts read back as the blocks their expected JSON lists,
// across several formats. The suite creates one context and one temporary directory, and the
// scripts fill that directory before the first test runs. Tests name a file there and read it
// through open_structure for its blocks or through the exported reader for its summary. All of
// them share the two static pointers, and a null context makes each test skip.
class RealBlocksTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. An early return leaves both
    // pointers null, which SetUp and TearDownTestSuite allow for.
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(testkit::assets_dir() / "block_mappings_v1.json")) return;
        if (!std::filesystem::exists(testkit::fixtures_dir() / "mcstructure" / "barrel.mcstructure")) return;
        context = kr_context_create(testkit::assets_dir().string().c_str());
        files = new testkit::TempDir();
        // This script takes the fixtures as its source and the temporary directory as its target;
        // the next one needs just the target. The quotes keep a path with spaces together as one
        // argument.
        run_script("real_blocks.js",
                   "'" + (testkit::fixtures_dir() / "mcstructure").string() + "' '" + files->path().string() + "'");
        run_script("generate_blocks.py", "'" + files->path().string() + "'");
    }
    // The context is null after an early return and must not be destroyed then, while deleting a
    // null pointer does nothing.
    static void TearDownTestSuite() {
        if (context != nullptr) kr_context_destroy(context);
        context = nullptr;
        delete files;
        files = nullptr;
    }
    // The fixture is checked first, so a null context after that points to the assets.
    void SetUp() override {
        KORVEL_REQUIRE_FIXTURE(testkit::fixtures_dir() / "mcstructure" / "barrel.mcstructure");
        if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    }

    // A file the scripts did not write makes parse throw, which GoogleTest reports as a failure of
    // the test.
    static nlohmann::json read_json(const std::string& name) {
        std::ifstream in(files->path() / name);
        return nlohmann::json::parse(in);
    }

    // ASSERT macros need a void function, so a failure is recorded with EXPECT and the handle is
    // returned anyway. Callers check it for null before use.
    static StructureHandle open(const std::string& name) {
        auto opened = open_structure(files->path() / name, context->registry, OpenOptions{});
        EXPECT_TRUE(opened.ok) << name << ": " << opened.error;
        return std::move(opened.value);
    }

    // Reads the summary through the exported C functions. If the reader does not open, the zeroed
    // info goes back after the recorded failure, so callers can go on comparing.
    static kr_structure_info info_of(const std::string& name) {
        kr_structure_info info{};
        kr_reader* reader = kr_reader_open(context, (files->path() / name).string().c_str(), 0);
        EXPECT_NE(reader, nullptr) << kr_last_error(context);
        if (reader == nullptr) return info;
        EXPECT_EQ(kr_reader_info(reader, &info), 1);
        // The caller of kr_reader_open owns the reader, so it is closed here once the info has
        // been filled in.
        kr_reader_close(reader);
        return info;
    }

    // Static because the suite's setup and teardown are static and run outside any single test.
    static kr_context* context;
    static testkit::TempDir* files;
};

kr_context* RealBlocksTest::context = nullptr;
testkit::TempDir* RealBlocksTest::files = nullptr;

TEST_F(RealBlocksTest, EveryFormReadsTheSameBlocks) {
    for (const std::string base :
         {"barrel", "cmdblock", "waterlogged", "structura-chests", "structura-signs", "nucleation-8-bit_alu"}) {
        const nlohmann::json expected = read_json(base + ".expected.json");
        // The names the MCStructure reader gives the export itself (old names upgraded).
        auto exported = open_structure(testkit::fixtures_dir() / "mcstructure" / (base + ".mcstructure"),
                                       context->registry, OpenOptions{});
        ASSERT_TRUE(exported.ok) << exported.error;
        const std::map<Position, std::string> names = structure_block_names(*exported.value, context->registry);
        // The script's own list must agree in count with the reader's names first, since those
        // names are the yardstick for every form below.
        ASSERT_EQ(names.size(), expected["blocks"].size());
        const Size size{expected["size"][0], expected["size"][1], expected["size"][2]};
        for (const std::string form : {"entries", "named", "keyed"}) {
            SCOPED_TRACE(base + "." + form);
            const std::string file = base + "." + form + ".covstructure";
            const kr_structure_info info = info_of(file);
            EXPECT_EQ(info.format_id, kCovStructureId);
            // The scripts record a count for each form separately, so it is looked up by form.
            EXPECT_EQ(info.non_air_blocks, expected["counts"][form].get<std::uint64_t>());
            const StructureHandle structure = open(file);
            ASSERT_NE(structure, nullptr);
            EXPECT_EQ(structure->size(), size);
            EXPECT_EQ(structure_block_names(*structure, context->registry), names);
        }
        // The traces of the forms ended with their loop, so this one names the BDS file alone.
        SCOPED_TRACE(base + ".bds");
        const StructureHandle bds = open(base + ".bds");
        ASSERT_NE(bds, nullptr);
        EXPECT_EQ(bds->id(), kBdsId);
        EXPECT_EQ(structure_block_names(*bds, context->registry), names);
    }
}

TEST_F(RealBlocksTest, LegacyTableResolvesWithoutUnknownBlocks) {
    // The file holds a bare number: how many table entries the script wrote.
    const std::uint64_t entries = read_json("legacy.json").get<std::uint64_t>();
    for (const std::string file : {"legacy.np", "legacy.bds"}) {
        SCOPED_TRACE(file);
        const kr_structure_info info = info_of(file);
        EXPECT_EQ(info.format_id, file.ends_with(".np") ? kNexusNpId : kBdsId);
        EXPECT_EQ(info.non_air_blocks, entries);
        // The width equals the number of entries, and so does the block count above, so an x in
        // the failure message points to one entry.
        EXPECT_EQ(info.size_x, static_cast<std::int32_t>(entries));
        const StructureHandle structure = open(file);
        ASSERT_NE(structure, nullptr);
        std::vector<std::string> unknown;
        for (const auto& [pos, name] : structure_block_names(*structure, context->registry)) {
            // A name starting with a question mark counts as unresolved along with the unknown
            // block. The x values are gathered so that one failure reports how many there are and
            // where they begin.
            if (name == "minecraft:unknown" || name.starts_with("?")) unknown.push_back(std::to_string(pos[0]));
        }
        EXPECT_TRUE(unknown.empty()) << unknown.size() << " entries unresolved, first at x " << (unknown.empty() ? "" : unknown.front());
    }
}

TEST_F(RealBlocksTest, JsonFormatsPlaceTheSameBlocks) {
    const nlohmann::json expected = read_json("blocks.expected.json");
    // Starting at the greatest int32 lets the first block set each axis. The readers move a
    // structure to its minimum corner, so the expected positions have to move too: x -5 and 10
    // would become 0 and 15.
    Position min{INT32_MAX, INT32_MAX, INT32_MAX};
    for (const auto& block : expected) {
        for (std::size_t axis = 0; axis < 3; ++axis) min[axis] = std::min(min[axis], block[axis].get<std::int32_t>());
    }
    std::map<Position, std::uint32_t> legacy;
    for (const auto& block : expected) {
        // Each row is x, y, z, name and data value. The lookup uses the same registry as the
        // readers, so runtime ids can be compared directly.
        const auto id = context->registry.find_legacy_runtime_id(block[3].get<std::string>(), block[4].get<std::uint16_t>());
        ASSERT_TRUE(id.has_value()) << block.dump();
        // A later row at the same position replaces an earlier one, so the map's size is the
        // number of distinct positions.
        legacy[{block[0].get<std::int32_t>() - min[0], block[1].get<std::int32_t>() - min[1],
                block[2].get<std::int32_t>() - min[2]}] = *id;
    }
    const std::pair<const char*, StructureId> files_and_ids[] = {
        {"blocks.runaway.json", kRunAwayId},           {"blocks.timebuilder.json", kTimeBuilderV1Id},
        {"blocks.mianyang.json", kMianYangV1Id},       {"blocks.mianyang.building", kMianYangV3Id},
        {"blocks.mianyang.buildingx", kMianYangV4Id},  {"blocks.qingxu.json", kQingXuV1Id}};
    for (const auto& [file, id] : files_and_ids) {
        SCOPED_TRACE(file);
        const StructureHandle structure = open(file);
        ASSERT_NE(structure, nullptr);
        EXPECT_EQ(structure->id(), id);
        EXPECT_EQ(structure->count_non_air_blocks().value, legacy.size());
        EXPECT_EQ(structure_blocks(*structure, context->registry.air_runtime_id), legacy);
    }
}

TEST_F(RealBlocksTest, MianYangLayoutsCarryTheSameBlockEntities) {
    // Holds the entities of the first layout, against which the others are compared.
    std::map<Position, std::vector<std::uint8_t>> first;
    const nlohmann::json positions = read_json("blocks.entities.json");
    for (const std::string file : {"blocks.mianyang.json", "blocks.mianyang.building", "blocks.mianyang.buildingx"}) {
        SCOPED_TRACE(file);
        const StructureHandle structure = open(file);
        ASSERT_NE(structure, nullptr);
        // Entities are asked for by chunk, so the list has to cover the whole footprint or some
        // would be missed.
        std::vector<ChunkPos> all;
        for (std::int32_t cx = 0; cx < chunk_count_x(structure->size()); ++cx) {
            for (std::int32_t cz = 0; cz < chunk_count_z(structure->size()); ++cz) all.push_back({cx, cz});
        }
        const auto entities = structure->get_block_entities(all);
        ASSERT_TRUE(entities.ok) << entities.error;
        std::map<Position, std::vector<std::uint8_t>> found;
        for (const auto& [chunk, list] : entities.value) {
            for (const BlockEntity& entity : list) {
                // Entity x and z count within their chunk: x 3 in chunk 2 is 2 * 16 + 3 = 35. The
                // floor offset brings y to the height the positions file uses.
                found[{chunk.x * 16 + entity.position.x, entity.position.y + kWorldFloorOffset,
                       chunk.z * 16 + entity.position.z}] = entity.nbt;
            }
        }
        // Equal counts and the lookups below together show that no entity is missing and none is
        // extra.
        ASSERT_EQ(found.size(), positions.size());
        for (const auto& at : positions) EXPECT_TRUE(found.contains({at[0], at[1], at[2]})) << at.dump();
        if (first.empty()) first = found;
        // The first layout compares with itself here; for the later ones both positions and NBT
        // bytes must match exactly.
        EXPECT_EQ(found, first);
    }
}

TEST_F(RealBlocksTest, ConvertAndPlace) {
    for (const std::string file :
         {"waterlogged.named.covstructure", "cmdblock.bds", "common.np", "blocks.runaway.json", "blocks.timebuilder.json",
          "blocks.mianyang.json", "blocks.mianyang.buildingx", "blocks.qingxu.json"}) {
        SCOPED_TRACE(file);
        const StructureHandle source = open(file);
        ASSERT_NE(source, nullptr);
        const auto blocks = structure_blocks(*source, context->registry.air_runtime_id);
        // The suffix is added to the full name, as in cmdblock.bds.schem, so sources that differ
        // just in extension do not overwrite each other's output.
        const auto converted = files->path() / (file + ".schem");
        ASSERT_EQ(kr_convert(context, (files->path() / file).string().c_str(), "SchemV2", converted.string().c_str(), 0), 1)
            << kr_last_error(context);
        const StructureHandle schem = open(file + ".schem");
        ASSERT_NE(schem, nullptr);
        // The blocks are compared by position and runtime id, so the conversion may neither shift
        // the structure nor change a state.
        EXPECT_EQ(structure_blocks(*schem, context->registry.air_runtime_id), blocks);

        // For the world just the number of blocks is compared, not their positions or states.
        const auto world = files->path() / (file + ".world");
        ASSERT_EQ(kr_to_world(context, (files->path() / file).string().c_str(), world.string().c_str(), 0, 0, 0), 1)
            << kr_last_error(context);
        // Through the exports, which bind the context's block resolver for the world read.
        EXPECT_EQ(info_of(file + ".world").non_air_blocks, blocks.size());
    }
}

}  // namespace
}  // namespace korvel
