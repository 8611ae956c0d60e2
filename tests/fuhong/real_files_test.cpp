// Real blocks through FuHong files: game-made MCStructure files turned into
// documents of every version by an independent Node script read back to the
// game's own states and block entities; real Schem and MCStructure files
// converted to versions 4 and 5 read back to the same block everywhere and
// place all their blocks into a world.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "korvel_shared.h"
#include "nbt/nbt_tags.hpp"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using Position = std::array<std::int32_t, 3>;

// The fixtures mcstructure_documents.js turns into FuHong files.
const char* const kFixtures[] = {"cmdblock", "barrel", "waterlogged", "structura-chests", "structura-signs",
                                 "nucleation-8-bit_alu"};

std::filesystem::path fixture(const char* name) {
    return testkit::fixtures_dir() / "mcstructure" / (std::string(name) + ".mcstructure");
}

// Lets the suite's setup stop quietly before it starts Node. Missing files are then reported for
// each test in SetUp.
bool every_fixture_present() {
    for (const char* name : kFixtures) {
        if (!std::filesystem::exists(fixture(name))) return false;
    }
    return true;
}

// The documents are made once and shared by all tests through the static members. A null context
// is the one sign that some step of the setup did not finish, whichever step it was.
class FuHongRealFilesTest : public ::testing::Test {
protected:
    // The context is set last, so a context that is not null also means that files exists and the
    // script has filled it. Any early return leaves it null, and the tests skip.
    static void SetUpTestSuite() {
        if (!every_fixture_present()) return;
        files = new testkit::TempDir();
        const std::string arguments =
            "'" + (testkit::fixtures_dir() / "mcstructure").string() + "' '" + files->path().string() + "'";
        if (!fuhong_test::run_node_script("mcstructure_documents.js", arguments)) return;
        context = testkit::full_assets_context();
    }
    // The suite owns only the temporary directory. Deleting it is harmless when the setup returned
    // before creating it, because the pointer is then still null.
    static void TearDownTestSuite() {
        context = nullptr;
        delete files;
        files = nullptr;
    }
    // The fixtures are checked before the context, so a missing file is reported by its name and
    // not as missing assets.
    void SetUp() override {
        for (const char* name : kFixtures) KORVEL_REQUIRE_FIXTURE(fixture(name));
        if (context == nullptr) GTEST_SKIP() << "generated assets or node are missing";
    }

    static RuntimeRegistry& registry() { return context->registry; }

    // Picks the reader by detection, as no format id is given. A failure is recorded here without
    // stopping the test, so callers check the handle for null before they use it.
    static StructureHandle open(const std::filesystem::path& file) {
        auto opened = open_structure(file, registry(), OpenOptions{});
        EXPECT_TRUE(opened.ok) << file << ": " << opened.error;
        return std::move(opened.value);
    }

    // Puts the block's name into the same map as its properties, so that one comparison covers
    // both and the order of the properties does not matter. Values are compared as text without
    // their types. An unknown id gives an empty map.
    static std::map<std::string, std::string> states_of(std::uint32_t id) {
        const auto state = registry().find_block_state(id);
        EXPECT_TRUE(state.has_value()) << id;
        std::map<std::string, std::string> states;
        if (!state) return states;
        states["name"] = state->name;
        for (const auto& property : state->states) states[property.name] = property.value;
        return states;
    }

    static kr_context* context;
    static testkit::TempDir* files;
};

kr_context* FuHongRealFilesTest::context = nullptr;
testkit::TempDir* FuHongRealFilesTest::files = nullptr;

std::string command_of(const nbt::tag_compound& block_entity) {
    return block_entity.at("Command").as<nbt::tag_string>().get();
}

// [name, count, damage, slot] of each item.
nlohmann::json items_of(const nbt::tag_compound& block_entity) {
    // Starts as an array, so a block entity with an empty item list gives [] and not null, which
    // matters when it is compared with the expected JSON.
    nlohmann::json items = nlohmann::json::array();
    for (const nbt::value& element : block_entity.at("Items").as<nbt::tag_list>()) {
        const auto& item = element.as<nbt::tag_compound>();
        items.push_back({item.at("Name").as<nbt::tag_string>().get(), item.at("Count").as<nbt::tag_byte>().get(),
                         item.at("Damage").as<nbt::tag_short>().get(), item.at("Slot").as<nbt::tag_byte>().get()});
    }
    return items;
}

// Takes the script's expected.json as the truth: position, name, states and, where present,
// command and items of every block.
TEST_F(FuHongRealFilesTest, EveryVersionReadsTheGameStatesAndBlockEntities) {
    const std::pair<StructureId, std::string> versions[] = {{kFuHongV1Id, "v1.json"}, {kFuHongV2Id, "v2.json"},
                                                            {kFuHongV3Id, "v3.json"}, {kFuHongV4Id, "v4.json"},
                                                            {kFuHongV5Id, "v5.fhbuild"}};
    for (const std::string base : {"cmdblock", "barrel", "waterlogged"}) {
        std::ifstream in(files->path() / (base + ".expected.json"));
        const nlohmann::json expected = nlohmann::json::parse(in);
        for (const auto& [id, suffix] : versions) {
            SCOPED_TRACE(base + "." + suffix);
            FuHongStructure structure(registry(), id);
            const Result<void> read = structure.read(files->path() / (base + "." + suffix));
            ASSERT_TRUE(read.ok) << read.error;
            // Compared before the loop, since the loop visits expected positions only and would
            // miss extra blocks.
            ASSERT_EQ(structure.count_non_air_blocks().value, expected.size());
            for (const auto& block : expected) {
                // The position is used as it stands, without subtracting the smallest corner as
                // the next test does. A fixture added to this list must therefore have blocks that
                // start at 0 on each axis.
                const std::int32_t x = block["pos"][0], y = block["pos"][1], z = block["pos"][2];
                std::map<std::string, std::string> states = block["states"];
                states["name"] = block["name"].get<std::string>();
                EXPECT_EQ(states_of(fuhong_test::block_at(structure, x, y, z)), states);
                const auto block_entity = fuhong_test::block_entity_at(structure, x, y, z);
                // Version 1 carries no block entities.
                if (id == kFuHongV1Id || (block["command"].is_null() && block["items"].is_null())) {
                    EXPECT_EQ(block_entity, nullptr);
                    continue;
                }
                ASSERT_NE(block_entity, nullptr);
                // The command and the items are null in the JSON where the block has none, so each
                // is compared only when given.
                if (!block["command"].is_null()) EXPECT_EQ(command_of(*block_entity), block["command"]);
                if (!block["items"].is_null()) EXPECT_EQ(items_of(*block_entity), block["items"]);
            }
        }
    }
}

// The chest, sign and ALU exports in every version, and in the whole-number
// version 1 that detection takes for RunAway, read state for state as the
// MCStructure reader reads the export itself, whichever reader takes them.
TEST_F(FuHongRealFilesTest, RealExportsKeepEveryState) {
    // Not a FuHong id; it marks the reading that goes through detection. The whole-number document
    // is read twice, once forced to version 1 and once as detection takes it.
    constexpr StructureId kDetected = 0;
    const std::pair<StructureId, std::string> readings[] = {
        {kFuHongV1Id, "v1.json"}, {kFuHongV2Id, "v2.json"},      {kFuHongV3Id, "v3.json"},         {kFuHongV4Id, "v4.json"},
        {kFuHongV5Id, "v5.fhbuild"}, {kFuHongV1Id, "v1whole.json"}, {kDetected, "v1whole.json"}};
    for (const std::string base : {"structura-chests", "structura-signs", "nucleation-8-bit_alu"}) {
        std::ifstream in(files->path() / (base + ".expected.json"));
        const nlohmann::json expected = nlohmann::json::parse(in);
        // The states to match come from this reading of the export. The JSON gives only the
        // positions and the number of blocks.
        const StructureHandle export_read = open(testkit::fixtures_dir() / "mcstructure" / (base + ".mcstructure"));
        ASSERT_NE(export_read, nullptr);
        // The structure's box starts at the smallest corner of the blocks.
        Position corner{INT32_MAX, INT32_MAX, INT32_MAX};
        for (const auto& block : expected) {
            for (int axis = 0; axis < 3; ++axis) corner[axis] = std::min(corner[axis], block["pos"][axis].get<std::int32_t>());
        }
        for (const auto& [id, suffix] : readings) {
            SCOPED_TRACE(base + "." + suffix + (id == kDetected ? " detected" : ""));
            StructureHandle structure;
            if (id == kDetected) {
                structure = open(files->path() / (base + "." + suffix));
            } else {
                structure = std::make_unique<FuHongStructure>(registry(), id);
                const Result<void> read = structure->read(files->path() / (base + "." + suffix));
                ASSERT_TRUE(read.ok) << read.error;
            }
            ASSERT_NE(structure, nullptr);
            ASSERT_EQ(structure->count_non_air_blocks().value, expected.size());
            std::size_t wrong = 0;
            for (const auto& block : expected) {
                const std::int32_t x = block["pos"][0], y = block["pos"][1], z = block["pos"][2];
                const auto states = states_of(fuhong_test::block_at(*export_read, x, y, z));
                // The export is asked at the original position and the FuHong structure at the
                // shifted one. With a smallest corner of (2, 0, 1), the block at (5, 3, 1) is
                // looked up at (3, 3, 0).
                const std::uint32_t at =
                    fuhong_test::block_at(*structure, x - corner[0], y - corner[1], z - corner[2]);
                // States are compared rather than ids, which gives a failure that can be read:
                // block, state found and state wanted. Only the first three are printed, but all
                // are counted.
                if (states_of(at) == states) continue;
                if (++wrong <= 3) {
                    ADD_FAILURE() << block.dump() << " read as " << nlohmann::json(states_of(at)).dump() << ", not "
                                  << nlohmann::json(states).dump();
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Goes through the exported C functions for converting and for placing into a world, which return
// 1 on success and otherwise leave their message in the context. The converted file is compared by
// runtime id, which works because both readings use the same registry.
TEST_F(FuHongRealFilesTest, WrittenFilesReadBackToTheSameBlocks) {
    const std::filesystem::path sources[] = {testkit::fixtures_dir() / "schem" / "worldedit-v3-small.schem",
                                             testkit::fixtures_dir() / "mcstructure" / "cmdblock.mcstructure",
                                             testkit::fixtures_dir() / "mcstructure" / "barrel.mcstructure"};
    const std::pair<const char*, StructureId> targets[] = {{"FuHongV4", kFuHongV4Id}, {"FuHongV5", kFuHongV5Id}};
    const std::uint32_t air = registry().air_runtime_id;
    for (const auto& source : sources) {
        KORVEL_REQUIRE_FIXTURE(source);
        const StructureHandle original = open(source);
        ASSERT_NE(original, nullptr);
        const auto blocks = fuhong_test::non_air_blocks(*original, air);
        ASSERT_FALSE(blocks.empty());
        // The FuHong box starts at the smallest corner of the blocks that are not air.
        Position corner = blocks.begin()->first;
        for (const auto& [pos, id] : blocks) {
            for (int axis = 0; axis < 3; ++axis) corner[axis] = std::min(corner[axis], pos[axis]);
        }
        for (const auto& [target, id] : targets) {
            SCOPED_TRACE(source.filename().string() + " as " + target);
            // Stem and ending together keep the six outputs apart, two for each of the three
            // sources.
            const auto output = files->path() / (source.stem().string() + (id == kFuHongV4Id ? ".json" : ".fhbuild"));
            ASSERT_EQ(kr_convert(context, source.string().c_str(), target, output.string().c_str(), 0), 1)
                << kr_last_error(context);
            // Opened by detection, so the id check below also proves that the written file is
            // recognised as the version that was asked for.
            const StructureHandle back = open(output);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->id(), id);
            // What the file must give back: every block moved by the corner, and nothing else,
            // since whole maps are compared.
            std::map<Position, std::uint32_t> shifted;
            for (const auto& [pos, block] : blocks) {
                shifted[{pos[0] - corner[0], pos[1] - corner[1], pos[2] - corner[2]}] = block;
            }
            EXPECT_EQ(fuhong_test::non_air_blocks(*back, air), shifted);
            // Placed into a world, the file gives every block; read through the exports, which bind the
            // context's block resolver for the world read.
            const auto world = files->path() / (output.filename().string() + ".world");
            ASSERT_EQ(kr_to_world(context, output.string().c_str(), world.string().c_str(), 0, 0, 0), 1)
                << kr_last_error(context);
            kr_reader* placed = kr_reader_open(context, world.string().c_str(), 0);
            ASSERT_NE(placed, nullptr) << kr_last_error(context);
            kr_structure_info info{};
            // The checks up to the close use EXPECT, so a failing one does not leave the test with
            // the reader still open.
            EXPECT_EQ(kr_reader_info(placed, &info), 1);
            EXPECT_EQ(info.non_air_blocks, blocks.size());
            kr_reader_close(placed);
            // The map comparison above covers blocks only, so block entities are looked at here
            // for the two sources known to have them. Both sit at the corner of the box.
            if (source.stem() == "cmdblock") {
                const auto command = fuhong_test::block_entity_at(*back, 0, 0, 0);
                ASSERT_NE(command, nullptr);
                EXPECT_EQ(command_of(*command), "say hello");
            }
            if (source.stem() == "barrel") {
                const auto barrel = fuhong_test::block_entity_at(*back, 0, 0, 0);
                ASSERT_NE(barrel, nullptr);
                const nlohmann::json items = items_of(*barrel);
                // Asserted first because items 0 and 12 are indexed below. Item 12 lies in slot
                // 26, which shows that slot numbers are kept and not counted up anew.
                ASSERT_EQ(items.size(), 13u);
                EXPECT_EQ(items[0], nlohmann::json::array({"minecraft:skull", 7, 2, 0}));
                EXPECT_EQ(items[12], nlohmann::json::array({"minecraft:skull", 3, 2, 26}));
            }
        }
    }
}

}  // namespace
}  // namespace korvel
