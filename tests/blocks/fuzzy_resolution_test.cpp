/*
 * Resolves block texts to runtime identifiers from small hand-made tables, where the expected
 * winner can be worked out by hand. An exact entry is taken first. Otherwise the entries of the
 * same block name compete by how well their properties agree, then by conversion rank, then by the
 * smaller identifier. Legacy state texts are ranked in a similar way after being parsed into key
 * and value pairs. Each test has to install its tables before it asks, because the candidates come
 * from the installed texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "blocks/runtime_registry.hpp"

namespace korvel {
namespace {

// Gives each test its own registry, so tables and cached candidates do not carry over between
// tests.
class FuzzyResolution : public ::testing::Test {
protected:
    void install(RegistryTables tables) { registry.install_tables(std::move(tables)); }
    RuntimeRegistry registry;
};

TEST_F(FuzzyResolution, ExactEntriesWinWithoutScoring) {
    RegistryTables tables;
    tables.java_ids["minecraft:oak_stairs[facing=east,half=top]"] = 10;
    tables.java_ids["minecraft:oak_stairs[facing=east,half=bottom]"] = 11;
    tables.java_state_ids["minecraft:oak_stairs[facing=west,half=top]"] = 12;
    install(std::move(tables));
    // The order of properties does not matter for an exact match: this text names entry 10 with
    // its two properties swapped.
    EXPECT_EQ(registry.resolve_runtime_id("oak_stairs[half=top,facing=east]"), 10u);
    // Entry 12 stands in the second table. Entry 10 agrees on half=top alone, so it must not be
    // chosen.
    EXPECT_EQ(registry.resolve_runtime_id("minecraft:oak_stairs[facing=west,half=top]"), 12u);
}

TEST_F(FuzzyResolution, BareNameUsesJavaDefault) {
    RegistryTables tables;
    tables.java_default_ids["minecraft:stone"] = 5;
    tables.java_ids["minecraft:stone[variant=x]"] = 6;
    install(std::move(tables));
    // The name is lowercased and given its namespace, and the default 5 is preferred to the listed
    // state 6.
    EXPECT_EQ(registry.resolve_runtime_id("Stone"), 5u);
}

struct RankCase {
    const char* text;
    std::uint32_t expected;
};

TEST_F(FuzzyResolution, JavaCandidateRanking) {
    RegistryTables tables;
    tables.java_ids["minecraft:oak_stairs[facing=east,half=top]"] = 20;
    tables.java_ids["minecraft:oak_stairs[facing=north,half=bottom]"] = 21;
    tables.java_ids["minecraft:furnace[lit=1]"] = 30;
    tables.java_ids["minecraft:furnace[lit=0]"] = 31;
    tables.java_ids["minecraft:lamp[lit=true]"] = 32;
    tables.java_ids["minecraft:lamp[lit=false]"] = 33;
    tables.java_ids["minecraft:wheat[age=7]"] = 40;
    tables.java_ids["minecraft:wheat[age=6]"] = 41;
    tables.java_ids["minecraft:slab[type=top]"] = 50;
    tables.java_ids["minecraft:slab[type=top,waterlogged=false]"] = 49;
    install(std::move(tables));
    // Flags match across spellings: TRUE meets 1 and 0b meets false. Numbers match by value, so 07
    // meets 7. For the slab, 49 is the smaller identifier but carries a property the text lacks,
    // so 50 wins; agreement is weighed before the identifier.
    const RankCase cases[] = {
        {"Minecraft:Oak_Stairs[facing=East]", 20},        // values compare ignoring case
        {"oak_stairs[FACING=east,half=bottom]", 21},       // keys compare exactly: only half matches
        {"furnace[lit=TRUE]", 30},
        {"lamp[lit=TRUE]", 32},
        {"lamp[lit=0b]", 33},
        {"wheat[age=07]", 40},
        {"slab[type=top]", 50},                             // an extra property loses
        {"furnace[lit=maybe]", 30},                         // all mismatch: the smaller identifier
    };
    for (const auto& c : cases) EXPECT_EQ(registry.resolve_runtime_id(c.text), c.expected) << c.text;
}

TEST_F(FuzzyResolution, ConversionRankBreaksTies) {
    RegistryTables tables;
    tables.java_ids["minecraft:log[axis=x]"] = 10;
    tables.java_ids["minecraft:log[axis=y]"] = 11;
    tables.java_ids["minecraft:log[axis=z]"] = 12;
    tables.java_ids["minecraft:plank[kind=a]"] = 20;
    tables.java_ids["minecraft:plank[kind=b]"] = 19;
    // The lower rank wins and an entry without a rank comes after the ranked ones. For axis=q
    // nothing matches, so z with rank 2 beats y with rank 3, and x loses although 10 is the
    // smallest identifier. The planks have no ranks, so 19 beats 20.
    tables.conversion_orders["minecraft:log[axis=y]"] = 3;
    tables.conversion_orders["minecraft:log[axis=z]"] = 2;
    install(std::move(tables));
    for (int repeat = 0; repeat < 2; ++repeat) {  // the second round reads the cached ranks
        EXPECT_EQ(registry.resolve_runtime_id("log[axis=q]"), 12u);
        EXPECT_EQ(registry.resolve_runtime_id("log"), 12u);
        EXPECT_EQ(registry.resolve_runtime_id("plank[kind=c]"), 19u);
    }
}

// The candidates are built on the first loose text after an installation:
// threads asking at once share one build, and a later installation replaces them.
TEST_F(FuzzyResolution, CandidatesFollowTheInstalledTexts) {
    RegistryTables first;
    first.java_ids["minecraft:log[axis=x]"] = 10;
    first.java_ids["minecraft:log[axis=y]"] = 11;
    install(std::move(first));
    std::vector<std::optional<std::uint32_t>> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // The extra property keeps the text from matching exactly, which forces the candidates to
        // be built. Each thread writes its own element and takes its index by value, because the
        // loop variable changes while threads run.
        threads.emplace_back([&, i] { answers[i] = registry.resolve_runtime_id("log[axis=y,extra=1]"); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, 11u);

    RegistryTables second;
    second.java_ids["minecraft:log[axis=z]"] = 30;
    install(std::move(second));
    // Entry 11 is gone with the first tables. The one remaining log answers even though its axis
    // differs, since a known name always has a best candidate.
    EXPECT_EQ(registry.resolve_runtime_id("log[axis=y,extra=1]"), 30u);
    // A name without candidates gives no answer, not a neighbouring block.
    EXPECT_FALSE(registry.resolve_runtime_id("minecraft:stone[a=1]"));
}

TEST_F(FuzzyResolution, LegacyStateRanking) {
    RegistryTables tables;
    tables.legacy_state_ids["minecraft:wool"]["{color:red}"] = 70;
    tables.legacy_state_ids["minecraft:wool"]["{color:blue}"] = 71;
    tables.legacy_state_ids["minecraft:torch"]["facing:up"] = 80;
    tables.legacy_state_ids["minecraft:torch"]["{facing:down,extra:1b}"] = 81;
    tables.legacy_state_ids["minecraft:bit"]["{open:1b}"] = 90;
    tables.legacy_state_ids["minecraft:bit"]["{open:0b}"] = 91;
    tables.legacy_state_ids["minecraft:ranked"]["{a:1}"] = 95;
    tables.legacy_state_ids["minecraft:ranked"]["{a:2}"] = 96;
    // The rank sits on a:2, so a text matching neither entry resolves to 96 instead of the smaller
    // 95.
    tables.legacy_state_orders["minecraft:ranked"]["{a:2}"] = 1;
    install(std::move(tables));
    // Stored states may have braces or not, and 1b and 0b match true and false in either case. The
    // second torch still wins on facing=down despite its additional property.
    const RankCase cases[] = {
        {"minecraft:wool[color=blue]", 71}, {"wool[color=red]", 70},   {"torch[facing=up]", 80},
        {"torch[facing=down]", 81},         {"bit[open=true]", 90},    {"bit[open=FALSE]", 91},
        {"ranked[a=3]", 96},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.resolve_runtime_id(c.text), c.expected) << c.text;
    EXPECT_FALSE(registry.resolve_runtime_id("minecraft:nothing[a=1]"));
    EXPECT_FALSE(registry.resolve_runtime_id("nothing"));
}

TEST(ParseLegacyStateMap, Forms) {
    using Map = std::unordered_map<std::string, std::string>;
    EXPECT_EQ(parse_legacy_state_map("{color:red}"), (Map{{"color", "red"}}));
    EXPECT_EQ(parse_legacy_state_map("color:red"), (Map{{"color", "red"}}));
    // The first value of a repeated key stays, a piece without a colon and an empty piece are
    // dropped, and the split is at the first colon, so c keeps "x:y".
    EXPECT_EQ(parse_legacy_state_map("{a:1,a:2,b,,c:x:y}"), (Map{{"a", "1"}, {"c", "x:y"}}));
    // A lone opening brace must give an empty map without reading past the end of the text.
    EXPECT_EQ(parse_legacy_state_map("{"), Map{});
    EXPECT_EQ(parse_legacy_state_map("{}"), Map{});
}

}  // namespace
}  // namespace korvel
