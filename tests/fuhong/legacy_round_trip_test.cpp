// Every (name, data) pair of the game's own legacy tables, read by Python from
// tools/assets/game-data, through one community reader (RunAway: name + aux)
// to the state the game gives it; then through the FuHong writer and reader
// back to the same state, block for block, each written as its name and the
// game's data value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_writer.hpp"
#include "formats/fuhong_gangban/fuhong_writer_blocks.hpp"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using nlohmann::json;
using Blocks = std::map<std::array<std::int32_t, 3>, std::uint32_t>;

// The pairs lie in rows along x, one row per z. The width is passed to the Python script and used
// again in block_or_air, so both sides agree on it: pair 165 is at x 5, z 1.
constexpr std::int32_t kRowWidth = 160;
// Limits only the printed failures of each loop; the counters go on, so the final check still
// reports the full number.
constexpr std::size_t kShownMisses = 8;

const std::filesystem::path& game_data_dir() {
    static const std::filesystem::path dir = testkit::source_dir() / "tools" / "assets" / "game-data" / "bedrock";
    return dir;
}

// Each entry of "states" is a pair of a type word and the value as text. An unknown type word or a
// missing key throws, so a half-built state is never looked up.
BlockState state_of(const json& described) {
    static const std::map<std::string, BlockStatePropertyType> kTypes = {
        {"byte", BlockStatePropertyType::byte_value},
        {"short", BlockStatePropertyType::short_value},
        {"int", BlockStatePropertyType::int_value},
        {"long", BlockStatePropertyType::long_value},
        {"string", BlockStatePropertyType::string_value}};
    BlockState state{described.at("name").get<std::string>(), {}, described.at("version").get<std::int32_t>()};
    for (const auto& [name, typed] : described.at("states").items()) {
        state.states.push_back({name, kTypes.at(typed[0].get<std::string>()), typed[1].get<std::string>()});
    }
    return state;
}

// The map holds no air, so a position missing from it reads as air. That lets a pair whose
// expected state is air compare equal instead of counting as a miss.
std::uint32_t block_or_air(const Blocks& blocks, std::int32_t index, std::uint32_t air) {
    const auto found = blocks.find({index % kRowWidth, 0, index / kRowWidth});
    return found == blocks.end() ? air : found->second;
}

// Every test runs the script anew into its own dir_, which then holds pairs.runaway.json, with the
// blocks, and expected.json, with the state wanted for each. The index in expected.json is what
// ties a pair to its position.
class GameLegacyRoundTrip : public ::testing::Test {
protected:
    // Missing assets skip the test, but a script that exits with an error fails it. The ASSERT
    // also stops the setup before expected.json is parsed.
    void SetUp() override {
        KORVEL_REQUIRE_FIXTURE(game_data_dir() / "block_state_meta_map.json");
        context_ = testkit::full_assets_context();
        if (context_ == nullptr) GTEST_SKIP() << "generated assets are missing";
        const std::string command = "python3 '" +
                                    (testkit::source_dir() / "tests" / "support" / "game_legacy_pairs.py").string() +
                                    "' '" + game_data_dir().string() + "' '" + dir_.path().string() + "' " +
                                    std::to_string(kRowWidth);
        ASSERT_EQ(testkit::run_command(command), 0) << command;
        std::ifstream in(dir_.path() / "expected.json");
        expected_ = json::parse(in);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that
    // does not open gives an empty map, which the callers' own checks on emptiness or size then
    // catch.
    Blocks read_back(const std::filesystem::path& path, StructureId id) {
        auto opened = open_structure_as(path, id, context_->registry, OpenOptions{});
        EXPECT_TRUE(opened.ok) << opened.error;
        if (!opened.ok) return {};
        return testkit::non_air_blocks(*opened.value, context_->registry.air_runtime_id);
    }

    kr_context* context_ = nullptr;
    testkit::TempDir dir_;
    json expected_;
};

TEST_F(GameLegacyRoundTrip, EveryPairReadsAsTheGameAndWritesBackAsItself) {
    RuntimeRegistry& registry = context_->registry;
    const Blocks read = read_back(dir_.path() / "pairs.runaway.json", kRunAwayId);
    ASSERT_FALSE(read.empty());
    std::size_t misses = 0;
    for (std::size_t i = 0; i < expected_.size(); ++i) {
        const json& pair = expected_[i];
        // This is an optional, and an empty one never equals an id. A state the registry does not
        // know therefore counts as a miss, even where the block was read as air.
        const auto wanted = registry.find_runtime_id(state_of(pair[2]));
        const std::uint32_t got = block_or_air(read, static_cast<std::int32_t>(i), registry.air_runtime_id);
        if (wanted == got) continue;
        if (++misses <= kShownMisses) {
            ADD_FAILURE() << pair[0].get<std::string>() << " data " << pair[1] << ": wanted " << pair[2].dump()
                          << ", read " << registry.find_block_state(got).value_or(BlockState{}).name;
        }
    }
    EXPECT_EQ(misses, 0u) << "of " << expected_.size() << " pairs";

    // Opened a second time because read_back keeps only the block map, while the writer needs the
    // structure itself.
    auto reader = open_structure_as(dir_.path() / "pairs.runaway.json", kRunAwayId, registry, OpenOptions{});
    ASSERT_TRUE(reader.ok) << reader.error;
    const std::filesystem::path written = dir_.path() / "pairs.fuhong.json";
    const Result<void> wrote = write_fuhong(*reader.value, registry, kFuHongV4Id, written, ConversionOptions{});
    ASSERT_TRUE(wrote.ok) << wrote.error;
    const Blocks again = read_back(written, kFuHongV4Id);
    std::size_t changed = 0;
    // Checks the writer's name and data value directly as well as the file. A wrong value could
    // otherwise go unnoticed if the reader undid it in the same way.
    for (const auto& [position, id] : read) {
        // Each state is written as a name and the game's own data value, never as a state text.
        const FuHongBlockText text = fuhong_block_text(registry, id);
        EXPECT_EQ(text.name.find('['), std::string::npos) << text.name;
        EXPECT_EQ(registry.find_legacy_runtime_id(text.name, static_cast<std::uint16_t>(text.aux)), id) << text.name;
        const auto found = again.find(position);
        if (found != again.end() && found->second == id) continue;
        if (++changed <= kShownMisses) {
            ADD_FAILURE() << "FuHong gives back another state for "
                          << registry.find_block_state(id).value_or(BlockState{}).name;
        }
    }
    EXPECT_EQ(changed, 0u);
    // The loop above visits only positions of the first reading; equal sizes also rule out extra
    // blocks in the second.
    EXPECT_EQ(again.size(), read.size());
}

// States whose data value 0 the game reads as another state, written with the
// game's own value; a wall past data 255; and a state no data value of its name
// gives (the game reads brown mushroom block 10 as a stem), written as a state text.
TEST(FuHongGameDataValues, WriterTakesTheGameValueOfEachState) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    using Type = BlockStatePropertyType;
    // The text is the plain block name when a data value can express the state, and the name with
    // its states in brackets, with aux 0, when none can.
    struct Case {
        std::string name;
        std::vector<BlockStateProperty> states;
        std::string text;
        int aux;
    };
    // The wall's 256 does not fit one byte, so this case fails if the data value is narrowed to
    // eight bits on the way.
    const std::vector<Case> cases = {
        {"minecraft:copper_chest", {{"minecraft:cardinal_direction", Type::string_value, "north"}},
         "minecraft:copper_chest", 2},
        {"minecraft:small_amethyst_bud", {{"minecraft:block_face", Type::string_value, "up"}},
         "minecraft:small_amethyst_bud", 1},
        {"minecraft:pointed_dripstone",
         {{"dripstone_thickness", Type::string_value, "tip"}, {"hanging", Type::byte_value, "1"}},
         "minecraft:pointed_dripstone", 8},
        {"minecraft:glow_lichen", {{"multi_face_direction_bits", Type::int_value, "63"}}, "minecraft:glow_lichen", 63},
        {"minecraft:andesite_wall",
         {{"wall_connection_type_east", Type::string_value, "none"},
          {"wall_connection_type_north", Type::string_value, "none"},
          {"wall_connection_type_south", Type::string_value, "none"},
          {"wall_connection_type_west", Type::string_value, "tall"},
          {"wall_post_bit", Type::byte_value, "0"}},
         "minecraft:andesite_wall", 256},
        {"minecraft:brown_mushroom_block", {{"huge_mushroom_bits", Type::int_value, "10"}},
         "minecraft:brown_mushroom_block[huge_mushroom_bits=10]", 0},
    };
    for (const Case& c : cases) {
        const auto id = context->registry.find_runtime_id_by_name(c.name, c.states);
        // Has to stop the test here, because the id is dereferenced in the next step.
        ASSERT_TRUE(id) << c.name;
        const FuHongBlockText text = fuhong_block_text(context->registry, *id);
        EXPECT_EQ(text.name, c.text);
        EXPECT_EQ(text.aux, c.aux) << c.text;
    }
}

}  // namespace
}  // namespace korvel
