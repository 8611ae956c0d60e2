// What a context's last conversion or placement left out, as a host reads it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "boundary/chest_box.hpp"
#include "boundary/chest_with_foreign_item.hpp"
#include "boundary/stocked_entity_census.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A real Sponge file of 889 non-air blocks, many of them too new for the
// numeric Schematic ids, and 6 signs (counted with prismarine-nbt), which
// these targets do not keep.
constexpr const char* kNewerBlocksFile = "schem/worldedit-v3-small.schem";
constexpr std::uint64_t kSpongeSigns = 6;

// Nine layers of chests filling one chunk column: 2,304 cells whose block
// gives an entity, one layer past those whose list (16 bytes a cell, grown
// by doubling) fits in 64 KiB, the least budget the Schematic writer takes.
// A target keeping none of them leaves out every chest at that budget as at
// any other.
constexpr std::int16_t kChestBoxSide = 16, kChestBoxLayers = 9;
constexpr std::uint64_t kChestBoxChests = std::uint64_t{kChestBoxSide} * kChestBoxLayers * kChestBoxSide;
constexpr std::uint64_t kLeastSchematicBudget = 64 * 1024;

// A record filled with a pattern, so that untouched bytes show.
kr_left_out patterned_left_out() {
    kr_left_out record;
    std::memset(&record, 0xAB, sizeof record);
    return record;
}

bool left_out_all_zero(const kr_left_out& record) {
    return record.non_air_blocks == 0 && record.unnamed_blocks == 0 && record.left_out_item_data == 0 &&
           record.left_out_block_entities == 0;
}

TEST(LeftOut, Layout) {
    EXPECT_EQ(sizeof(kr_left_out), 32u);
    EXPECT_EQ(offsetof(kr_left_out, non_air_blocks), 0u);
    EXPECT_EQ(offsetof(kr_left_out, unnamed_blocks), 8u);
    EXPECT_EQ(offsetof(kr_left_out, left_out_item_data), 16u);
    EXPECT_EQ(offsetof(kr_left_out, left_out_block_entities), 24u);
}

TEST(LeftOut, NullArgumentsAreRefusedUntouched) {
    kr_left_out record = patterned_left_out();
    EXPECT_EQ(kr_last_left_out(nullptr, &record), 0);
    const kr_left_out pattern = patterned_left_out();
    EXPECT_EQ(std::memcmp(&record, &pattern, sizeof record), 0);
    kr_context* context = kr_context_create(testkit::air_only_assets_dir().c_str());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(kr_last_left_out(context, nullptr), 0);
    EXPECT_EQ(kr_last_left_out(context, &record), 0) << "a new context has no record";
    EXPECT_TRUE(left_out_all_zero(record));
    kr_context_destroy(context);
}

// Each call forgets the record of the one before as it starts; a failed call
// leaves none, a successful one its own.
TEST(LeftOut, EachCallKeepsItsOwnCounts) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const fs::path sponge = testkit::fixtures_dir() / kNewerBlocksFile;
    KORVEL_REQUIRE_FIXTURE(sponge);
    testkit::TempDir dir;
    const fs::path chest = dir / "chest.schem";
    testkit::write_chest_with_foreign_item(chest);
    const std::string missing = (dir / "missing.schem").string();
    const fs::path chests = dir / "chests.schem";
    testkit::write_chest_box(chests, kChestBoxSide, kChestBoxLayers, kChestBoxSide);
    enum class Call { convert, convert_within_budget, convert_without_output, place };
    const struct {
        const char* name;
        Call call;
        std::string input;
        const char* target;
        const char* extension;
        int done;
        kr_left_out expected;
        std::uint64_t budget = 0;  // for convert_within_budget
    } calls[] = {
        {"blocks without Schematic ids", Call::convert, sponge.string(), "Schematic", ".schematic", 1,
         {889, 491, 0, kSpongeSigns}},
        {"a failed conversion", Call::convert, missing, "Schematic", ".schematic", 0, {}},
        {"item data the game lacks", Call::convert, chest.string(), "MCStructure", ".mcstructure", 1, {1, 0, 1, 0}},
        {"a null argument", Call::convert_without_output, sponge.string(), "Schematic", "", 0, {}},
        {"blocks every target holds", Call::convert, sponge.string(), "SchemV2", ".schem", 1,
         {889, 0, 0, kSpongeSigns}},
        {"a failed placement", Call::place, missing, nullptr, "", 0, {}},
        {"a placement", Call::place, sponge.string(), nullptr, "", 1, {}},
        {"item data placed", Call::place, chest.string(), nullptr, "", 1, {0, 0, 1, 0}},
        {"chests at the least budget", Call::convert_within_budget, chests.string(), "Schematic", ".schematic", 1,
         {kChestBoxChests, 0, 0, kChestBoxChests}, kLeastSchematicBudget},
        {"chests to commands at that budget", Call::convert_within_budget, chests.string(), "MCFunction",
         ".mcfunction", 1, {kChestBoxChests, 0, 0, kChestBoxChests}, kLeastSchematicBudget},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const std::string output = (dir / ("out_" + std::to_string(&call - calls) + call.extension)).string();
        int done = 0;
        switch (call.call) {
            case Call::convert: done = kr_convert(context, call.input.c_str(), call.target, output.c_str(), 0); break;
            case Call::convert_within_budget:
                done = kr_convert_ex3(context, call.input.c_str(), call.target, output.c_str(), 0, 1, 0, call.budget, 0, 0,
                                      1);
                break;
            case Call::convert_without_output:
                done = kr_convert(context, call.input.c_str(), call.target, nullptr, 0);
                break;
            case Call::place: done = kr_to_world(context, call.input.c_str(), output.c_str(), 0, 0, 0); break;
        }
        ASSERT_EQ(done, call.done) << kr_last_error(context);
        kr_left_out record = patterned_left_out();
        EXPECT_EQ(kr_last_left_out(context, &record), call.done);
        EXPECT_EQ(record.non_air_blocks, call.expected.non_air_blocks);
        EXPECT_EQ(record.unnamed_blocks, call.expected.unnamed_blocks);
        EXPECT_EQ(record.left_out_item_data, call.expected.left_out_item_data);
        EXPECT_EQ(record.left_out_block_entities, call.expected.left_out_block_entities);
    }
}

using testkit::EntityCensus;
using testkit::census_of;
using testkit::total_of;

// The part of the census whose ids are kept: those in `kept`, or every one
// when `all` is set.
EntityCensus kept_part(const EntityCensus& census, const std::set<std::string>& kept, bool all) {
    EntityCensus part;
    for (const auto& [id, count] : census) {
        if (all || kept.contains(id)) part.emplace(id, count);
    }
    return part;
}

std::set<std::string> writable_format_names() {
    std::set<std::string> names;
    for (unsigned id = 1; id <= kr_format_count(); ++id) {
        if ((kr_format_capabilities(id) & 2u) != 0) names.insert(kr_format_name(id));
    }
    return names;
}

// Every target against an independent count of a small file's block
// entities: stocked chests, signs with text, a command block, a banner and a
// flower pot. A target leaves out those it does not keep; where its output
// brings block entities back (MCStructure, FuHong, IBImport), exactly the
// kept ones return. The other targets' readers make plain entities from the
// blocks alone, so for them the count is checked against the census only.
// The Java targets keep the banner's base colour and the pot's plant in the
// block.
TEST(LeftOut, BlockEntitiesATargetDoesNotKeep) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    testkit::TempDir dir;
    const fs::path stocked = dir / "stocked.mcstructure";
    if (!testkit::write_stocked_structure(stocked)) GTEST_SKIP() << "node or prismarine-nbt is missing";
    const EntityCensus source = census_of(stocked);
    ASSERT_EQ(total_of(source), 7u) << "the file holds what it was written with";
    const std::set<std::string> none, command_blocks{"CommandBlock"},
        extra_elements{"Chest", "Sign", "HangingSign", "CommandBlock"}, in_the_block{"Banner", "FlowerPot"};
    const struct {
        const char* target;
        const char* extension;
        const std::set<std::string>& kept;
        bool keeps_all;
        bool reads_back;  // the output's reader returns exactly the kept block entities
    } targets[] = {
        {"Schematic", ".schematic", none, false, false},
        {"SchemV1", ".schem", in_the_block, false, false},
        {"SchemV2", ".schem", in_the_block, false, false},
        {"Litematic", ".litematic", in_the_block, false, false},
        {"AxiomBP", ".bp", in_the_block, false, false},
        {"MCStructure", ".mcstructure", none, true, true},
        {"BDX", ".bdx", none, false, false},               {"MCFunction", ".mcfunction", none, false, false},
        {"IBImport", ".ibimport", command_blocks, false, true},
        {"FuHongV4", ".json", extra_elements, false, true}, {"FuHongV5", ".fhbuild", extra_elements, false, true},
    };
    std::set<std::string> covered;
    for (const auto& t : targets) {
        SCOPED_TRACE(t.target);
        covered.insert(t.target);
        const fs::path output = dir / (std::string("out_") + t.target + t.extension);
        ASSERT_EQ(kr_convert(context, stocked.c_str(), t.target, output.c_str(), 0), 1) << kr_last_error(context);
        kr_left_out record{};
        ASSERT_EQ(kr_last_left_out(context, &record), 1);
        const EntityCensus kept = kept_part(source, t.kept, t.keeps_all);
        EXPECT_EQ(record.left_out_block_entities, total_of(source) - total_of(kept));
        EXPECT_EQ(record.non_air_blocks, 7u);
        if (!t.reads_back) continue;
        const fs::path back = dir / (std::string("back_") + t.target + ".mcstructure");
        ASSERT_EQ(kr_convert(context, output.c_str(), "MCStructure", back.c_str(), 0), 1) << kr_last_error(context);
        EXPECT_EQ(census_of(back), kept);
    }
    EXPECT_EQ(covered, writable_format_names()) << "every target has its row";
}

// A file's own block-entity entries and those of them holding more than
// their block can (items, banner patterns, a name, a sign's text), counted
// by java_entity_build.js with prismarine-nbt.
struct JavaEntries {
    std::uint64_t entries = 0;
    std::uint64_t beyond_block = 0;
};

fs::path java_entity_build_script() { return testkit::source_dir() / "tests/boundary/java_entity_build.js"; }

JavaEntries java_entries_of(const fs::path& file) {
    std::string listing;
    testkit::run_node_script(java_entity_build_script(), "count '" + file.string() + "'", &listing);
    const nlohmann::json counted = nlohmann::json::parse(listing);
    return {counted.at("entries").get<std::uint64_t>(), counted.at("beyond_block").get<std::uint64_t>()};
}

// Java to Java, the entities the reader makes from block states (a note
// block's pitch, a chest's half, a bed's colour, a piston's arm...) are
// written back into the block, so what is left out is what the source's own
// entries hold beyond their block, never more than those entries: exactly
// that for a small build of such blocks, and within those bounds for a real
// Litematic island of chests, furnaces and signs.
TEST(LeftOut, JavaTargetsLeaveOutOnlyWhatTheirBlocksCannotHold) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    testkit::TempDir dir;
    const fs::path built = dir / "java_entities.schem";
    if (!testkit::run_node_script(java_entity_build_script(), "write '" + built.string() + "'")) {
        GTEST_SKIP() << "node or prismarine-nbt is missing";
    }
    const fs::path island = testkit::fixtures_dir() / "litematic/schematic4j-v5-island.litematic";
    const JavaEntries built_entries = java_entries_of(built);
    ASSERT_EQ(built_entries.entries, 12u) << "the file holds what it was written with";
    ASSERT_EQ(built_entries.beyond_block, 6u);
    const struct {
        const fs::path& source;
        const char* target;
        const char* extension;
        bool exact;  // left out exactly the entries beyond their block
    } cases[] = {
        {built, "SchemV1", ".schem", true},          {built, "SchemV2", ".schem", true},
        {built, "Litematic", ".litematic", true},    {built, "AxiomBP", ".bp", true},
        {island, "SchemV2", ".schem", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " to " + c.target);
        if (!fs::exists(c.source)) continue;  // the real file is optional
        const JavaEntries source = java_entries_of(c.source);
        const fs::path output = dir / (std::string("out_") + c.target + c.extension);
        ASSERT_EQ(kr_convert(context, c.source.c_str(), c.target, output.c_str(), 0), 1) << kr_last_error(context);
        kr_left_out record{};
        ASSERT_EQ(kr_last_left_out(context, &record), 1);
        EXPECT_LE(record.left_out_block_entities, source.entries);
        EXPECT_GE(record.left_out_block_entities, source.beyond_block);
        if (c.exact) EXPECT_EQ(record.left_out_block_entities, source.beyond_block);
    }
}

}  // namespace
}  // namespace korvel
