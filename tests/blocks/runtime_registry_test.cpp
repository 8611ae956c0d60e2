/*
 * Registers block states and looks them up by state, by name and through the installed side
 * tables. A state is first normalised, upgraded if an upgrade function is installed, and then
 * searched for with its version and without it; a new one takes the next identifier. Installing a
 * palette or tables changes what later lookups see, so the order of the calls matters in these
 * tests. The threaded tests check that equal states get one identifier and that the numbering has
 * no gaps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "blocks/runtime_registry.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;

// A state without properties, which can serve as the default of its name.
BlockState plain(std::string name, std::int32_t version = 0) { return BlockState{std::move(name), {}, version}; }

BlockState with_property(std::string name, std::string key, std::string value, std::int32_t version = 0) {
    return BlockState{std::move(name), {{std::move(key), Type::string_value, std::move(value)}}, version};
}

TEST(RuntimeRegistry, NewRegistryHoldsAirAsOne) {
    RuntimeRegistry registry;
    EXPECT_EQ(registry.air_runtime_id, 1u);
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:air", {}), 1u);
    EXPECT_EQ(registry.find_runtime_id_by_name("air", {}), 1u);
    // Air already holds 1, so new states count up from 2, and asking again for a known state uses
    // up no number.
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:stone")), 2u);
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:dirt")), 3u);
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:stone")), 2u);
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:grass")), 4u);  // nothing registered in between
}

TEST(RuntimeRegistry, NamesAreNormalisedOnRegistration) {
    RuntimeRegistry registry;
    const std::uint32_t stone = registry.get_or_assign_runtime_id(plain("stone"));
    EXPECT_EQ(registry.find_runtime_id(plain("minecraft:stone")), stone);
    EXPECT_EQ(registry.find_block_state(stone)->name, "minecraft:stone");
    const std::uint32_t unknown = registry.get_or_assign_runtime_id(plain(""));
    EXPECT_EQ(registry.find_block_state(unknown)->name, "minecraft:unknown");
    EXPECT_FALSE(registry.find_runtime_id(plain("Stone")));  // no change of case
    EXPECT_FALSE(registry.find_block_state(999));
}

TEST(RuntimeRegistry, VersionsWithoutUpgradeFunction) {
    RuntimeRegistry registry;
    const std::uint32_t v0 = registry.get_or_assign_runtime_id(with_property("x", "a", "1", 0));
    // Version 5 is not registered yet, so the search falls back to the key that leaves the version
    // out and finds version 0.
    EXPECT_EQ(registry.find_runtime_id(with_property("x", "a", "1", 5)), v0);  // through the state key
    // Registration is stricter than lookup: without an upgrade function a different version is a
    // state of its own, even though the lookup above accepted version 0 for it.
    const std::uint32_t v5 = registry.get_or_assign_runtime_id(with_property("x", "a", "1", 5));
    EXPECT_NE(v0, v5);
    EXPECT_EQ(registry.find_runtime_id(with_property("x", "a", "1", 5)), v5);
    EXPECT_EQ(registry.find_runtime_id(with_property("x", "a", "1", 9)), v0);  // the first keeps the state key
}

TEST(RuntimeRegistry, UpgradeFunctionAppliesAndSharesStateKey) {
    RuntimeRegistry registry;
    RegistryTables tables;
    // The function sees names as they are handed to it. Registration and lookup normalise first,
    // so "minecraft:old" is what it has to compare with.
    tables.upgrade = [](BlockState state) {
        if (state.name == "minecraft:old") state.name = "minecraft:new";
        return state;
    };
    registry.install_tables(std::move(tables));
    const std::uint32_t v0 = registry.get_or_assign_runtime_id(with_property("new", "a", "1", 0));
    // With an upgrade function installed, states that differ just in version share an identifier,
    // unlike in the test before.
    EXPECT_EQ(registry.get_or_assign_runtime_id(with_property("new", "a", "1", 5)), v0);
    EXPECT_EQ(registry.get_or_assign_runtime_id(with_property("minecraft:old", "a", "1", 0)), v0);
    EXPECT_EQ(registry.find_runtime_id(with_property("minecraft:old", "a", "1", 3)), v0);
    EXPECT_EQ(registry.upgrade_block_state(plain("minecraft:old")).name, "minecraft:new");
    EXPECT_EQ(registry.upgrade_block_state(plain("old")).name, "old");  // no normalisation here
    // Lookup by name does not run the upgrade, and the old name was never stored because its state
    // was renamed before being registered.
    EXPECT_FALSE(registry.find_runtime_id_by_name("minecraft:old", std::vector<BlockStateProperty>{
                                                                      {"a", Type::string_value, "1"}}));
}

TEST(RuntimeRegistry, NameDefaults) {
    RuntimeRegistry registry;
    // The first state of a name becomes its default, whatever its properties are.
    const std::uint32_t with_props = registry.get_or_assign_runtime_id(with_property("door", "open", "1"));
    EXPECT_EQ(registry.find_runtime_id_by_name("door", {}), with_props);
    // A bare state that was not registered itself is answered with the name's default.
    EXPECT_EQ(registry.find_runtime_id(plain("door")), with_props);
    const std::uint32_t second = registry.get_or_assign_runtime_id(with_property("door", "open", "0"));
    EXPECT_EQ(registry.find_runtime_id_by_name("door", {}), with_props);
    // A state without properties takes over as default from the first one, while the second state
    // with properties did not.
    const std::uint32_t bare = registry.get_or_assign_runtime_id(plain("door", 3));
    EXPECT_EQ(registry.find_runtime_id_by_name("door", {}), bare);
    EXPECT_NE(second, bare);
}

// Gives every table its own range of identifiers, so a wrong answer shows which table it came
// from.
RegistryTables side_tables() {
    RegistryTables tables;
    tables.schematic_ids[0] = 40;
    // Schematic entries are indexed by block number times 256 plus data: 35 * 256 + 14 is 8974.
    tables.schematic_ids[35 * 256 + 14] = 41;
    tables.schematic_loaded = true;
    tables.schematic_blocks[41] = SchematicBlock{35, 14};
    tables.bdx_117_ids = {7, 8, 9};
    tables.legacy_ids["minecraft:stone"][3] = 50;
    // Used when the data value has no entry: data 3 finds 50 above, and data 9 falls back to 51.
    tables.legacy_default_ids["minecraft:stone"] = 51;
    tables.legacy_state_ids["minecraft:stone"]["{stone_type:granite}"] = 52;
    tables.java_ids["minecraft:oak_log[axis=y]"] = 60;
    tables.java_ids["minecraft:oak_log"] = 61;
    tables.java_state_ids["minecraft:oak_log[axis=x]"] = 62;
    tables.java_states_by_id[62] = with_property("minecraft:oak_log", "axis", "x");
    return tables;
}

TEST(RuntimeRegistry, SideTableLookups) {
    RuntimeRegistry registry;
    // Before an installation there is no answer at all, which differs from the 0 a loaded table
    // gives for an empty pair.
    EXPECT_FALSE(registry.find_schematic_runtime_id(0, 0));
    EXPECT_TRUE(registry.bdx_runtime_table(117).empty());
    registry.install_tables(side_tables());
    EXPECT_EQ(registry.find_schematic_runtime_id(0, 0), 40u);
    EXPECT_EQ(registry.find_schematic_runtime_id(35, 14), 41u);
    EXPECT_EQ(registry.find_schematic_runtime_id(255, 255), 0u);  // a loaded table answers every pair
    EXPECT_EQ(registry.find_schematic_block(41), (SchematicBlock{35, 14}));
    EXPECT_FALSE(registry.find_schematic_block(40));
    EXPECT_EQ(registry.bdx_runtime_table(117), (std::vector<std::uint32_t>{7, 8, 9}));
    EXPECT_TRUE(registry.bdx_runtime_table(5).empty());
    EXPECT_EQ(registry.find_legacy_runtime_id("STONE", 3), 50u);
    EXPECT_EQ(registry.find_legacy_runtime_id("minecraft:Stone", 9), 51u);
    EXPECT_FALSE(registry.find_legacy_runtime_id("dirt", 0));
    // The namespace of a property key is left out when the state text is built, so this matches
    // the stored {stone_type:granite}.
    const BlockStateProperty granite[] = {{"minecraft:stone_type", Type::string_value, "granite"}};
    EXPECT_EQ(registry.find_legacy_state_runtime_id("Stone", granite), 52u);
    // Block names are matched ignoring case here, but property values are not.
    const BlockStateProperty spelled[] = {{"stone_type", Type::string_value, "Granite"}};
    EXPECT_FALSE(registry.find_legacy_state_runtime_id("stone", spelled));
    EXPECT_EQ(registry.find_java_runtime_id(" Oak_Log [ axis = y ]"), 60u);
    EXPECT_EQ(registry.find_java_runtime_id("oak_log[axis=x]"), 62u);
    // This lookup is exact after tidying case and spaces; it does not settle for the nearest axis.
    EXPECT_FALSE(registry.find_java_runtime_id("oak_log[axis=z]"));
    EXPECT_EQ(registry.find_java_block_state(62)->states[0].value, "x");
    // Identifier 60 has a Java text but no stored Java state, and the one does not supply the
    // other.
    EXPECT_FALSE(registry.find_java_block_state(60));
    // An empty BDX list keeps the installed one.
    registry.install_tables(RegistryTables{});
    EXPECT_EQ(registry.bdx_runtime_table(117).size(), 3u);
    // The other tables are replaced even by empty ones, so the schematic answer is gone.
    EXPECT_FALSE(registry.find_schematic_runtime_id(0, 0));
}

TEST(RuntimeRegistry, PaletteInstallationAndJavaIdentifiers) {
    RuntimeRegistry registry;
    PaletteInstall palette;
    palette.entries = {{0, plain("minecraft:air")},
                       {1, with_property("oak_log", "pillar_axis", "y")},
                       {2, with_property("oak_log", "pillar_axis", "x")},
                       {3, plain("stone")}};
    // Moves air from the 1 of a new registry to the palette's own identifier 0.
    palette.air_runtime_id = 0;
    // The first number for states outside the palette. It must lie above the entries, or new_block
    // would receive an identifier already in use.
    palette.next_runtime_id = 4;
    registry.install_palette(palette);
    EXPECT_EQ(registry.air_runtime_id, 0u);
    EXPECT_EQ(registry.find_runtime_id_by_name("stone", {}), 3u);
    // Two entries share this name, and the earlier one, with identifier 1, is its default.
    EXPECT_EQ(registry.find_runtime_id_by_name("oak_log", {}), 1u);
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("new_block")), 4u);

    RegistryTables tables;
    tables.java_ids["minecraft:oak_log[axis=z]"] = 20;  // unknown identifier: copies the name's default
    tables.java_ids["minecraft:oak_log"] = 2;           // a bare text becomes the name's default
    tables.java_ids["minecraft:air"] = 0;
    tables.java_ids["minecraft:glass"] = 21;
    registry.install_tables(std::move(tables));
    // The bare Java text pointed at 2, so the default moves there from 1.
    EXPECT_EQ(registry.find_runtime_id_by_name("oak_log", {}), 2u);
    const auto z = registry.find_block_state(20);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->name, "minecraft:oak_log");
    // The one property is copied from the palette's oak_log; the axis in the Java text is not
    // parsed into the state.
    EXPECT_EQ(z->states.size(), 1u);
    // No state of this name existed to copy, so a plain one is made from the name.
    EXPECT_EQ(registry.find_block_state(21), plain("minecraft:glass"));
    EXPECT_EQ(registry.find_runtime_id_by_name("glass", {}), 21u);
    EXPECT_EQ(registry.air_runtime_id, 0u);
}

TEST(RuntimeRegistry, ConcurrentRegistrationOfOneStateAgrees) {
    RuntimeRegistry registry;
    std::vector<std::uint32_t> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < ids.size(); ++t) {
        threads.emplace_back([&, t] {
            // The eight threads race to register the same 200 states, so nearly every call can
            // meet another thread adding the same one.
            for (int i = 0; i < 200; ++i) registry.get_or_assign_runtime_id(with_property("x", "i", std::to_string(i)));
            ids[t] = registry.get_or_assign_runtime_id(plain("shared"));
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::uint32_t id : ids) EXPECT_EQ(id, ids[0]);
    // Air takes 1, the 200 states and the shared one take 2 to 202 in some order, and the next is
    // 203. A number wasted in a race would push it higher.
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("last")), 203u);  // air, 200 states, shared
}

// An add-on's state is kept by its own name and states beside the tables:
// found again as itself, never by a table lookup, and threads agree on it.
TEST(RuntimeRegistry, UnmappedStatesAreKeptBesideTheTables) {
    RuntimeRegistry registry;
    const BlockState leaf = with_property("mike:palm_leave", "facing", "north", 18168865);
    std::vector<std::uint32_t> ids(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < ids.size(); ++t)
        threads.emplace_back([&, t] { ids[t] = registry.keep_unmapped_state(leaf).value_or(0); });
    for (auto& thread : threads) thread.join();
    for (std::uint32_t id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(registry.find_block_state(ids[0]), leaf);
    // The state can be read back by its identifier but is not entered in the tables' indexes, so
    // neither lookup by state nor by name reports it.
    EXPECT_FALSE(registry.find_runtime_id(leaf));
    EXPECT_FALSE(registry.find_runtime_id_by_name("mike:palm_leave", {}));
    // The same name with another property value is another state and gets its own identifier.
    EXPECT_NE(registry.keep_unmapped_state(with_property("mike:palm_leave", "facing", "east", 18168865)), ids[0]);
}

// A hostile source naming ever new states stops at the stated bound; what is
// kept stays found.
TEST(RuntimeRegistry, UnmappedStatesStopAtTheirBound) {
    RuntimeRegistry registry;
    // A name of 4005 bytes reaches the bound after few states, which keeps the loop short.
    const std::string long_name = "mike:" + std::string(4000, 'x');
    const std::uint32_t first = *registry.keep_unmapped_state(with_property(long_name, "i", "0"));
    std::uint64_t kept = 1;
    while (registry.keep_unmapped_state(with_property(long_name, "i", std::to_string(kept)))) ++kept;
    // Together the two limits say that a kept state uses up more than two and less than four times
    // its name's length of the bound.
    EXPECT_LT(kept * 2 * long_name.size(), kMaxUnmappedStateBytes);
    EXPECT_GT(kept * 4 * long_name.size(), kMaxUnmappedStateBytes);
    // A state already kept needs no new room, so it is still answered after the bound has been
    // reached.
    EXPECT_EQ(registry.keep_unmapped_state(with_property(long_name, "i", "0")), first);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The upgrade function runs outside the registry lock, so it may itself ask the registry.
TEST(RuntimeRegistry, UpgradeFunctionMayCallBackIntoRegistry) {
    RuntimeRegistry registry;
    RegistryTables tables;
    // Holds the registry by reference, which works because the registry owns the function and is
    // alive whenever it is called.
    tables.upgrade = [&registry](BlockState state) {
        if (registry.find_block_state(registry.air_runtime_id)) state.version = 1;
        return state;
    };
    registry.install_tables(std::move(tables));
    const std::uint32_t id = registry.get_or_assign_runtime_id(plain("x"));
    EXPECT_EQ(registry.find_block_state(id)->version, 1);
    // The lookup upgrades version 0 to 1 as registration did, so both arrive at the same state.
    EXPECT_EQ(registry.find_runtime_id(plain("x")), id);
    EXPECT_EQ(registry.upgrade_block_state(plain("y")).version, 1);
}

TEST(RuntimeRegistry, ReadersAndWritersRunTogether) {
    RuntimeRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The offset of 1000 per thread keeps the values apart: 0 to 299, 1000 to 1299 and
                // so on, so no two threads register the same state.
                const std::uint32_t id = registry.get_or_assign_runtime_id(with_property("w", "i", std::to_string(i + t * 1000)));
                EXPECT_EQ(registry.find_block_state(id)->states[0].value, std::to_string(i + t * 1000));
                EXPECT_EQ(registry.find_runtime_id_by_name("air", {}), 1u);
                // Thread 0 does register i=1, but text resolution reads the installed tables, and
                // none are installed here.
                EXPECT_FALSE(registry.resolve_runtime_id("w[i=1]"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads with 300 states each make 1200, and with air 1201, so the next identifier is
    // 1202.
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("end")), 1202u);
}

}  // namespace
}  // namespace korvel
