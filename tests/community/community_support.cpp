/*
 * Builds the registry that the community format tests read against, lists what a structure holds,
 * and checks a finished read against an expected outcome. The name listing and the outcome check
 * both go through the same id listing, so they share its coordinates, counted from the structure's
 * own corner and not from its offset. Running a helper script stands apart from the rest and
 * touches no structure.
 */
#include "community/community_support.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "blocks/state_text.hpp"
#include "support/structure_checks.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::community_test {

// One id can be reached by several texts but has a single state: kRedWool answers to
// "minecraft:red_wool", to the Java text with color=red and to legacy wool with data 14.
std::unique_ptr<RuntimeRegistry> make_small_registry(std::int32_t version) {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    wanted.states = {
        {kAir, plain_state("minecraft:air", version)},
        {kStone, plain_state("minecraft:stone", version)},
        {kGranite, BlockState{"minecraft:stone", {{"stone_type", BlockStatePropertyType::string_value, "granite"}}, version}},
        {kDiorite, BlockState{"minecraft:stone", {{"stone_type", BlockStatePropertyType::string_value, "diorite"}}, version}},
        {kDirt, plain_state("minecraft:dirt", version)},
        {kGlass, plain_state("minecraft:glass", version)},
        {kSand, plain_state("minecraft:sand", version)},
        {kWhiteWool, BlockState{"minecraft:wool", {{"color", BlockStatePropertyType::string_value, "white"}}, version}},
        {kRedWool, BlockState{"minecraft:wool", {{"color", BlockStatePropertyType::string_value, "red"}}, version}},
        {kUnknown, plain_state("minecraft:unknown", version)},
        {kStillWater, plain_state("minecraft:water", version)},
        {kOakStairs, plain_state("minecraft:oak_stairs", version)}};
    wanted.air = kAir;
    const std::pair<const char*, std::uint32_t> java[] = {
        {"minecraft:air", kAir},   {"minecraft:stone", kStone}, {"minecraft:dirt", kDirt},
        {"minecraft:glass", kGlass}, {"minecraft:sand", kSand},   {"minecraft:red_wool", kRedWool},
        {"minecraft:white_wool", kWhiteWool}};
    // Plain names enter both Java tables under the same id, while the texts with properties below
    // go into java_ids alone.
    for (const auto& [name, id] : java) {
        wanted.tables.java_ids.emplace(name, id);
        wanted.tables.java_default_ids.emplace(name, id);
    }
    // Keys with properties are stored in the form canonical_state_text gives them, not as they are
    // spelled here.
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:wool[color=red]"), kRedWool);
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:water[level=0]"), kStillWater);
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:oak_stairs[waterlogged=true]"), kOakStairs);
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:oak_stairs[waterlogged=false]"), kOakStairs);
    // Each pair is a legacy data value and its id, so stone with data 3 is diorite; data 2 has no
    // entry.
    wanted.tables.legacy_ids["minecraft:stone"] = {{0, kStone}, {1, kGranite}, {3, kDiorite}};
    wanted.tables.legacy_ids["minecraft:wool"] = {{0, kWhiteWool}, {14, kRedWool}};
    wanted.tables.legacy_default_ids.emplace("minecraft:stone", kStone);
    wanted.tables.legacy_default_ids.emplace("minecraft:wool", kWhiteWool);
    wanted.tables.legacy_default_ids.emplace("minecraft:dirt", kDirt);
    return testkit::build_small_registry(std::move(wanted));
}

std::map<Position, std::uint32_t> structure_blocks(const IStructure& structure, std::uint32_t air) {
    const BlockPos offset = structure.offset();
    std::map<Position, std::uint32_t> blocks;
    for (const auto& [pos, id] : testkit::structure_chunk_blocks(structure, air)) {
        // A block listed at (-3, 5, 0) under offset (-3, 5, 0) gets the key (0, 0, 0).
        blocks[{pos[0] - offset.x, pos[1] - offset.y, pos[2] - offset.z}] = id;
    }
    return blocks;
}

std::map<Position, std::string> structure_block_names(const IStructure& structure, const RuntimeRegistry& registry) {
    std::map<Position, std::string> names;
    for (const auto& [pos, id] : structure_blocks(structure, registry.air_runtime_id)) {
        const auto state = registry.find_block_state(id);
        // An id without a state is kept as "?" and its number, such as "?42", so a stray id shows
        // up in a comparison instead of vanishing.
        names[pos] = state ? state->name : "?" + std::to_string(id);
    }
    return names;
}

void expect_outcome(const IStructure& structure, const Result<void>& read, const ReadOutcome& expected,
                    std::uint32_t air) {
    // With an error expected, the other fields of the outcome are not looked at.
    if (!expected.error.empty()) {
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, expected.error);
        return;
    }
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(structure.size(), expected.size);
    EXPECT_EQ(structure.offset(), BlockPos{});
    // The count is compared apart from the listing because the two may differ: a reference can
    // count without placing a block.
    EXPECT_EQ(structure.count_non_air_blocks().value, expected.non_air);
    EXPECT_EQ(structure_blocks(structure, air), expected.blocks);
}

// The arguments are pasted in as they come, so the caller quotes its own paths. After a non-zero
// exit the output is still returned.
std::string run_script(const std::string& script, const std::string& arguments) {
    const auto path = testkit::source_dir() / "tests" / "community" / script;
    const bool is_node = path.extension() == ".js";
    const std::string command = is_node ? "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
                                              path.string() + "' " + arguments
                                        : "python3 '" + path.string() + "' " + arguments;
    std::string output;
    const int status = testkit::run_command(command, &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

}  // namespace korvel::community_test
