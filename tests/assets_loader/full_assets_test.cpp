// A context created on the full generated assets: table counts and contents
// against Python's own reading of the same files, the well-known cases of
// tools/assets/known_cases.json resolved through the registry lookups, and the
// states the game stored in real worlds and structure files brought up to date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/context.hpp"
#include "support/full_assets_context.hpp"
#include "stored_states.hpp"
#include "support/test_support.hpp"

namespace korvel::assets_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Type = BlockStatePropertyType;

fs::path known_cases_file() { return testkit::source_dir() / "tools" / "assets" / "known_cases.json"; }

// The 1.17.0 palette of the generator's game-data package, for the BDX cases.
fs::path bedrock_1_17_palette_file() {
    return testkit::source_dir() / "tools" / "assets" / "node_modules" / "minecraft-data" / "minecraft-data" / "data" /
           "bedrock" / "1.17.0" / "blockStates.json";
}

// A file that cannot be opened reads as empty input, on which json::parse throws, so callers check
// optional files before they come here.
json read_json_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return json::parse(stream);
}

// Weights each value by its 1-based position, so that a changed order shows as well as a changed
// value: {5, 7} gives 5 + 14 = 19, {7, 5} gives 7 + 10 = 17. For the 65536 entries of the
// schematic table the sum stays below 2^64 even if each value were the largest 32-bit one.
std::uint64_t position_digest(const std::vector<std::uint32_t>& values) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += (i + 1) * static_cast<std::uint64_t>(values[i]);
    return sum;
}

// Holds one context and one digest for the whole suite, as both are static. The digest is what
// asset_digest.py printed for the assets folder, and the tests compare the registry's answers with
// it.
class FullAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context_ = testkit::full_assets_context();
        // Without assets there is nothing to digest; the null context then makes SetUp skip each
        // test.
        if (context_ == nullptr) return;
        std::string output;
        const std::string script = (testkit::source_dir() / "tests" / "assets_loader" / "asset_digest.py").string();
        // When the script fails, digest_ stays null, which SetUp reports as a failure and not as a
        // skip.
        if (testkit::run_command("python3 '" + script + "' '" + testkit::assets_dir().string() + "'", &output) == 0) {
            digest_ = json::parse(output);
        }
    }
    void SetUp() override {
        // Has to come first, because the checks below need a context. The skip returns from SetUp,
        // and the test body is then not run.
        if (context_ == nullptr) {
            GTEST_SKIP() << "generated assets missing: run node tools/assets/generate.js assets (" << testkit::assets_dir()
                         << ")";
        }
        ASSERT_STREQ(kr_last_error(context_), "");
        ASSERT_FALSE(digest_.is_null()) << "python3 could not read the assets folder";
    }

    static RuntimeRegistry& registry() { return context_->registry; }

    static inline kr_context* context_ = nullptr;
    static inline json digest_;
};

TEST_F(FullAssets, PaletteIdentifiersAndAir) {
    const auto count = digest_["palette_count"].get<std::uint32_t>();
    // The palette's identifiers are expected to run from 0 to count - 1 without a gap. Other tests
    // rely on this when they take an identifier below palette_count as a palette state.
    for (std::uint32_t id = 0; id < count; ++id) ASSERT_TRUE(registry().find_block_state(id)) << id;
    EXPECT_EQ(registry().air_runtime_id, digest_["air_id"].get<std::uint32_t>());
    EXPECT_EQ(registry().find_block_state(registry().air_runtime_id)->name, "minecraft:air");
    EXPECT_EQ(registry().find_runtime_id_by_name("minecraft:stone", {}).has_value(), true);
    // The next registration continues after the largest palette identifier.
    const std::uint32_t next = registry().get_or_assign_runtime_id(BlockState{"korvel_test:novel", {}, 0});
    // The new state stays in the registry that the suite shares, with an identifier above the
    // palette's. Tests that look up stored states therefore compare with palette_count and do not
    // settle for any identifier found.
    EXPECT_EQ(next, digest_["palette_largest_id"].get<std::uint32_t>() + 1);
}

TEST_F(FullAssets, SchematicAndBdxTablesMatchTheFile) {
    std::vector<std::uint32_t> schematic;
    // The table is flattened with the block as the major index: block 1, data 2 lands at index 258
    // and so weighs 259 in the digest. Changing the loop order would change the digest.
    for (int block = 0; block < 256; ++block) {
        for (int data = 0; data < 256; ++data) {
            const auto id = registry().find_schematic_runtime_id(static_cast<std::uint8_t>(block),
                                                                 static_cast<std::uint8_t>(data));
            // Ends the test at the first pair without an identifier, since the next line reads the
            // optional's value.
            ASSERT_TRUE(id);
            schematic.push_back(*id);
        }
    }
    EXPECT_EQ(position_digest(schematic), digest_["schematic_digest"].get<std::uint64_t>());
    const std::vector<std::uint32_t> bdx = registry().bdx_runtime_table(117);
    // The size is compared as well because the digest cannot see zeros at the end: {5} and {5, 0}
    // both sum to 5.
    EXPECT_EQ(bdx.size(), digest_["bdx_117_count"].get<std::size_t>());
    EXPECT_EQ(position_digest(bdx), digest_["bdx_117_digest"].get<std::uint64_t>());
}

TEST_F(FullAssets, EveryJavaTextResolves) {
    std::size_t unresolved = 0;
    std::size_t other_identifier = 0;
    // Carries on after a failure, so one run names each text that does not resolve. Texts that
    // resolve to another identifier are counted and reported as a total.
    for (const auto& [text, id] : digest_["java_texts"].items()) {
        const std::optional<std::uint32_t> found = registry().find_java_runtime_id(text);
        if (!found) {
            ++unresolved;
            ADD_FAILURE() << text << " does not resolve";
        } else if (*found != id.get<std::uint32_t>()) {
            ++other_identifier;
        }
    }
    EXPECT_EQ(unresolved, 0u);
    // A Java state text of the writers' table takes precedence; it names the same Bedrock state.
    EXPECT_EQ(other_identifier, 0u);
}

TEST_F(FullAssets, LegacyIdsAndSchematicReverseMatchTheFiles) {
    // Each entry is an array of name, data value and expected identifier. A lookup that finds
    // nothing returns an empty optional, which compares unequal to the number and fails the check.
    for (const json& entry : digest_["legacy"]) {
        const auto name = entry[0].get<std::string>();
        const auto data = entry[1].get<std::uint16_t>();
        EXPECT_EQ(registry().find_legacy_runtime_id(name, data), entry[2].get<std::uint32_t>()) << name << ":" << data;
    }
    // JSON object keys are text, so the runtime identifier has to be parsed back into a number.
    // Each value is a pair of block and data.
    for (const auto& [key, pair] : digest_["schematic_reverse"].items()) {
        const auto block = registry().find_schematic_block(static_cast<std::uint32_t>(std::stoul(key)));
        ASSERT_TRUE(block) << key;
        // The extra parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        EXPECT_EQ(*block, (SchematicBlock{pair[0].get<std::uint8_t>(), pair[1].get<std::uint8_t>()})) << key;
    }
}

// A state of the known-case table: name, properties with type words and text values, version.
BlockState typed_state(const json& described) {
    static const std::map<std::string, Type> kTypes = {{"byte", Type::byte_value},
                                                       {"short", Type::short_value},
                                                       {"int", Type::int_value},
                                                       {"long", Type::long_value},
                                                       {"string", Type::string_value}};
    // A missing version counts as 0, while a missing name throws.
    BlockState state{described.at("name").get<std::string>(), {}, described.value("version", 0)};
    // Kept in a named variable because items() refers to the object it was called on; a temporary
    // made inside the loop header could be gone before the loop body runs.
    const json properties = described.value("states", json::object());
    for (const auto& [name, property] : properties.items()) {
        // Both lookups are strict: a type word outside kTypes throws, and so does a value that is
        // not JSON text, such as a bare 1 in place of "1".
        state.states.push_back(BlockStateProperty{name, kTypes.at(property.at("type").get<std::string>()),
                                                  property.at("value").get<std::string>()});
    }
    return state;
}

// Brings a value of the package into the text form that BlockStateProperty holds, so the two can
// be compared as strings: true becomes "1", the number 3 becomes "3" and text stays as it is.
std::string package_value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    return std::to_string(value.get<std::int64_t>());
}

// Index of a state in the package's 1.17.0 palette (names there carry no namespace).
std::optional<std::size_t> index_in_1_17_palette(const json& palette, const BlockState& wanted) {
    for (std::size_t index = 0; index < palette.size(); ++index) {
        const json& entry = palette[index];
        if ("minecraft:" + entry.at("name").get<std::string>() != wanted.name) continue;
        const json& states = entry.at("states");
        // With equal counts, finding each wanted property in the entry is enough to make the two
        // sets equal. Without this check an entry with additional properties would match too.
        if (states.size() != wanted.states.size()) continue;
        bool same = true;
        for (const BlockStateProperty& property : wanted.states) {
            const auto found = states.find(property.name);
            // The order of the conditions matters: found is read only after it is known not to be
            // the end, and once a property has failed the later ones are not compared.
            same = same && found != states.end() && package_value_text(found->at("value")) == property.value;
        }
        if (same) return index;
    }
    return std::nullopt;
}

// The identifier a known case asks for, asked the way the format readers ask.
std::optional<std::uint32_t> look_up(const RuntimeRegistry& registry, const json& lookup, const json& palette_1_17) {
    // The first key present decides which lookup is used. A case with none of the first four kinds
    // must hold "bdx_117", or at() throws.
    if (lookup.contains("java")) return registry.find_java_runtime_id(lookup["java"].get<std::string>());
    if (lookup.contains("schematic")) {
        return registry.find_schematic_runtime_id(lookup["schematic"][0].get<std::uint8_t>(),
                                                  lookup["schematic"][1].get<std::uint8_t>());
    }
    if (lookup.contains("legacy")) {
        return registry.find_legacy_runtime_id(lookup["legacy"][0].get<std::string>(),
                                               lookup["legacy"][1].get<std::uint16_t>());
    }
    if (lookup.contains("upgrade")) return registry.find_runtime_id(typed_state(lookup["upgrade"]));
    // A BDX case takes two steps: the state gives its index in the 1.17.0 palette, and the same
    // index in the registry's table gives the identifier. A state at index 5 resolves to table[5].
    const std::optional<std::size_t> index = index_in_1_17_palette(palette_1_17, typed_state(lookup.at("bdx_117")));
    const std::vector<std::uint32_t> table = registry.bdx_runtime_table(117);
    // Covers both a state the 1.17.0 palette lacks and an index past the end of the table; the
    // caller sees either as a case that does not resolve.
    if (!index || *index >= table.size()) return std::nullopt;
    return table[*index];
}

TEST_F(FullAssets, KnownCasesResolveToTheirExpectedBedrockStates) {
    KORVEL_REQUIRE_FIXTURE(known_cases_file());
    const bool has_1_17_palette = fs::exists(bedrock_1_17_palette_file());
    // Stays a null value without the palette file. It is then not searched, because the loop below
    // leaves out the BDX cases.
    const json palette_1_17 = has_1_17_palette ? read_json_file(bedrock_1_17_palette_file()) : json();
    const json cases = read_json_file(known_cases_file());
    // Keeps an emptied or shortened case file from passing unnoticed. It also keeps the
    // cases.size() - 2 at the end from wrapping around below zero.
    ASSERT_GE(cases.size(), 17u);
    std::size_t checked = 0;
    for (const json& known : cases) {
        const auto label = known.at("label").get<std::string>();
        if (known.at("lookup").contains("bdx_117") && !has_1_17_palette) continue;
        SCOPED_TRACE(label);
        const std::optional<std::uint32_t> id = look_up(registry(), known.at("lookup"), palette_1_17);
        // Stops the whole test, not just this case, because the lines after it read the
        // identifier; the trace above adds the label of the case to the message.
        ASSERT_TRUE(id) << "does not resolve";
        const std::optional<BlockState> state = registry().find_block_state(*id);
        ASSERT_TRUE(state) << "unknown identifier " << *id;
        const json& expect = known.at("expect");
        EXPECT_EQ(state->name, expect.at("name").get<std::string>());
        // Properties are compared only where the case lists them, and then completely: one too
        // many or too few in the found state fails. The map makes their order irrelevant.
        if (expect.contains("states")) {
            std::map<std::string, std::string> got;
            for (const BlockStateProperty& property : state->states) got[property.name] = property.value;
            EXPECT_EQ(got, (expect["states"].get<std::map<std::string, std::string>>()));
        }
        ++checked;
    }
    EXPECT_GE(checked, cases.size() - 2);  // only the BDX cases may lack their palette
}

// Cuts at the first colon, so "minecraft:stone" becomes "stone"; a name without a namespace is
// returned whole.
std::string short_name(const std::string& name) {
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Old blocks whose successors carry neither their name nor one of their values.
const std::map<std::string, std::string> kRenamedBlocks = {
    {"tallgrass", "short_grass"},
    {"yellow_flower", "dandelion"},
};

// The stored block itself, or a successor: a flattened block whose name holds the
// old name (wool to white_wool) or one of its string values (stone of type
// granite to granite), or a rename of the table above.
bool is_same_block_or_successor(const BlockState& stored, const std::string& name) {
    const std::string old_name = short_name(stored.name);
    const std::string new_name = short_name(name);
    // The test goes one way: the new name must contain the old one. "white_wool" contains "wool"
    // and passes, while "short_grass" does not contain "tallgrass" and needs the table of renames.
    if (new_name.find(old_name) != std::string::npos) return true;
    for (const BlockStateProperty& property : stored.states) {
        // Only string values can hint at a new block name. A byte or int value such as "1" is just
        // digits and would match names by chance.
        if (property.type == Type::string_value && new_name.find(property.value) != std::string::npos) return true;
    }
    const auto renamed = kRenamedBlocks.find(old_name);
    return renamed != kRenamedBlocks.end() && renamed->second == new_name;
}

// Builds the text for failure messages, for example "minecraft:oak_stairs@0 upside_down_bit=1
// weirdo_direction=1", with the version after the @ sign.
std::string described(const BlockState& state) {
    std::string text = state.name + "@" + std::to_string(state.version);
    for (const BlockStateProperty& property : state.states) text += " " + property.name + "=" + property.value;
    return text;
}

TEST_F(FullAssets, StatesStoredByTheGameResolveToTheirBlocks) {
    const fs::path fixtures = testkit::fixtures_dir();
    KORVEL_REQUIRE_FIXTURE(fixtures / "worlds" / "game-1.16.100-v8.mcworld");
    std::vector<BlockState> stored;
    for (const char* world : {"game-1.16.100-v8.mcworld", "game-1.21.72-v9.mcworld"}) {
        std::vector<BlockState> states = world_palette_states(fixtures / "worlds" / world);
        // A world that yields hardly any states would let the loop below pass with little tested,
        // so each world has to bring a minimum of its own.
        EXPECT_GT(states.size(), 20u) << world;
        stored.insert(stored.end(), states.begin(), states.end());
    }
    std::vector<fs::path> structures;
    for (const char* name : {"dirt_house", "structura-test_partial_blocks_1", "structura-chests", "structura-signs"}) {
        structures.push_back(fixtures / "mcstructure" / (std::string(name) + ".mcstructure"));
    }
    const std::vector<BlockState> palettes = structure_palette_states(structures);
    // Guards against an empty or short list in the same way, but ends the test, with a hint at the
    // tool that reads the structures.
    ASSERT_GT(palettes.size(), 40u) << "node could not read the MCStructure palettes";
    stored.insert(stored.end(), palettes.begin(), palettes.end());

    const auto palette_count = digest_["palette_count"].get<std::uint32_t>();
    for (const BlockState& state : stored) {
        const std::optional<std::uint32_t> id = registry().find_runtime_id(state);
        // An identifier at or beyond palette_count belongs to a state registered after loading, so
        // it counts as a miss here even though the lookup found something. The loop goes on, to
        // list each such state in one run.
        if (!id || *id >= palette_count) {
            ADD_FAILURE() << described(state) << " is no palette state";
            continue;
        }
        const std::string name = registry().find_block_state(*id)->name;
        // A state can resolve and still land on the placeholder block, which the identifier check
        // above does not notice.
        EXPECT_NE(name, "minecraft:unknown") << described(state);
        EXPECT_TRUE(is_same_block_or_successor(state, name)) << described(state) << " became " << name;
    }
}

// Every state of the game's display of all 1.21.0 blocks is a known state of
// the current palette (names split or renamed since pass no name test here).
TEST_F(FullAssets, EveryBlockOfTheGamesDisplayIsAPaletteState) {
    const fs::path world = testkit::fixtures_dir() / "worlds" / "game-1.21.0-all-blocks.mcworld";
    KORVEL_REQUIRE_FIXTURE(world);
    const std::vector<BlockState> stored = world_palette_states(world);
    // A high minimum, because the test claims to cover a whole display of blocks; a partly read
    // world must not pass.
    EXPECT_GT(stored.size(), 2800u);
    const auto palette_count = digest_["palette_count"].get<std::uint32_t>();
    std::size_t unknown = 0;
    for (const BlockState& state : stored) {
        const std::optional<std::uint32_t> id = registry().find_runtime_id(state);
        if (!id || *id >= palette_count) {
            ADD_FAILURE() << described(state) << " is no palette state";
            continue;
        }
        // Counted and reported as one total after the loop, unlike states without a palette
        // identifier, which are listed one by one.
        if (registry().find_block_state(*id)->name == "minecraft:unknown") ++unknown;
    }
    EXPECT_EQ(unknown, 0u);
}

}  // namespace
namespace {

// The path is built on the first call and kept for the rest of the run, which is why a reference
// to it can be returned.
const fs::path& game_data_dir() {
    static const fs::path dir = testkit::source_dir() / "tools" / "assets" / "game-data" / "bedrock";
    return dir;
}

// Binary mode keeps line endings as they are, so that comparing two texts compares the files byte
// for byte.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> json_file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets the caller compare two folders index by
    // index.
    std::sort(names.begin(), names.end());
    return names;
}

// Rewrites the game data's short form, where a property is an array of type and value, into the
// form typed_state reads: ["byte", "0"] becomes {"type": "byte", "value": "0"}. Here the version
// is required, while typed_state alone would fall back to 0.
BlockState game_state(const json& described) {
    json typed = json::object();
    for (const auto& [name, pair] : described.at("states").items()) typed[name] = {{"type", pair[0]}, {"value", pair[1]}};
    return typed_state({{"name", described.at("name")}, {"states", typed}, {"version", described.at("version")}});
}

}  // namespace

// The tables against the game's own files, read by Python: the palette holds the
// game's canonical states, the legacy table exactly the game's pairs (one sample
// per block here; every pair goes through a reader and the FuHong writer in the
// FuHong tests), and the upgrade schemas begin with the game's files, unchanged.
TEST_F(FullAssets, TablesAgreeWithTheGameData) {
    KORVEL_REQUIRE_FIXTURE(game_data_dir() / "block_state_meta_map.json");
    testkit::TempDir dir;
    const std::string script = (testkit::source_dir() / "tests" / "support" / "game_legacy_pairs.py").string();
    ASSERT_EQ(testkit::run_command("python3 '" + script + "' '" + game_data_dir().string() + "' '" +
                                   dir.path().string() + "' 1"),
              0);
    const json pairs = read_json_file(dir.path() / "expected.json");
    EXPECT_EQ(digest_["palette_count"].get<std::size_t>(), read_json_file(game_data_dir() / "block_state_meta_map.json").size());
    // Compares the number of pairs over the full list, while the loop below looks up just one pair
    // for each block name.
    EXPECT_EQ(digest_["legacy"].size(), pairs.size());
    std::set<std::string> sampled;
    for (const json& pair : pairs) {
        // insert() reports false for a name already seen, so the first pair of each block is the
        // sample and the later ones are passed over.
        if (!sampled.insert(pair[0].get<std::string>()).second) continue;
        const auto wanted = registry().find_runtime_id(game_state(pair[2]));
        // Has to hold before the comparison below, since two empty optionals would compare equal
        // and hide a pair that neither lookup knows.
        ASSERT_TRUE(wanted) << pair.dump();
        EXPECT_EQ(registry().find_legacy_runtime_id(pair[0].get<std::string>(), pair[1].get<std::uint16_t>()), wanted)
            << pair.dump();
    }
    EXPECT_GT(sampled.size(), 1000u);

    const fs::path game_schemas = game_data_dir() / "block_upgrade_schemas";
    const std::vector<std::string> game_files = json_file_names(game_schemas);
    const std::vector<std::string> shipped = json_file_names(testkit::assets_dir() / "block_upgrade_schemas");
    // Makes shipped[i] valid for each game file. More shipped schemas are allowed, but they have
    // to sort after the game's, or the names at equal indexes would differ.
    ASSERT_GE(shipped.size(), game_files.size());
    for (std::size_t i = 0; i < game_files.size(); ++i) {
        EXPECT_EQ(shipped[i], game_files[i]);
        EXPECT_EQ(file_text(testkit::assets_dir() / "block_upgrade_schemas" / shipped[i]),
                  file_text(game_schemas / game_files[i]))
            << game_files[i];
    }
}

// Properties no state of the block knows mismatch every candidate alike, so
// thousands of them change nothing about the choice (and cost no comparisons).
TEST_F(FullAssets, UnknownPropertiesDoNotChangeFuzzyResolution) {
    std::string noise;
    // Each property starts with a comma, so the text can be appended to a property list that is
    // still open. The values run from 0 to 6 and repeat.
    for (int i = 0; i < 3000; ++i) noise += ",zz_unknown_" + std::to_string(i) + "=" + std::to_string(i % 7);
    // The texts leave out the closing bracket on purpose: the loop adds it directly for the plain
    // lookup and after the noise for the second one. Naming the type std::string turns the
    // literals into strings that + can join.
    for (const std::string known : {"minecraft:oak_stairs[facing=east,half=top,waterlogged=true,shape=inner_left",
                                    "minecraft:stone_bricks[variant=cracked", "minecraft:lever[face=wall,powered=true"}) {
        const auto plain = registry().resolve_runtime_id(known + "]");
        // Without this, two failed lookups would compare equal and the test would pass without
        // having resolved anything.
        ASSERT_TRUE(plain) << known;
        EXPECT_EQ(registry().resolve_runtime_id(known + noise + "]"), plain) << known;
    }
}

}  // namespace korvel::assets_test
