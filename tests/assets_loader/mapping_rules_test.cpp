// What a successful load installs: identifiers, key-order rules per table,
// the companion files, the Java-edition type fix-up and the defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_folder.hpp"

namespace korvel::assets_test {
namespace {

using Type = BlockStatePropertyType;

// Gives a state with no properties and version 0. Since the name is stored exactly as passed,
// tests that compare whole states must spell out the namespace.
BlockState plain(std::string name) { return BlockState{std::move(name), {}, 0}; }

// GoogleTest builds a new fixture object for each test, so identifiers and tables start fresh
// every time. Tests that load twice do so on purpose, to see what the second load keeps or
// replaces.
class MappingRules : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, so
    // the calling test still runs its remaining lines. Companion files have to be written before
    // this call, since the load picks them up from the folder.
    void load(const std::string& members) {
        folder.write_mapping_members(members);
        const Result<void> loaded = registry.load_block_mappings(folder.mapping_file());
        ASSERT_TRUE(loaded.ok) << loaded.error;
    }

    AssetFolder folder;
    RuntimeRegistry registry;
};

TEST_F(MappingRules, IdentifiersDefaultToTheIndexAndNamesGetTheNamespace) {
    // A "states" member that is not an object is ignored, so this air has no properties.
    load(R"("palette": [{"name": "stone", "version": 4294967295}, {"name": "air", "states": [1]},
                        {"name": "minecraft:dirt", "version": 5}])");
    // None of the entries has a source_runtime_id, so position decides: stone is 0, air 1 and dirt
    // 2. The lookup uses the namespaced name although the palette says just "stone".
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:stone", {}), 0u);
    EXPECT_EQ(registry.find_block_state(0)->name, "minecraft:stone");
    EXPECT_EQ(registry.find_block_state(0)->version, -1);  // the 32 bits as they are
    EXPECT_EQ(registry.air_runtime_id, 1u);
    EXPECT_EQ(registry.find_block_state(2)->version, 5);
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:gold_block")), 3u);  // next is 3
}

TEST_F(MappingRules, ExplicitIdentifiersReadAsUint32) {
    // The numbers are converted rather than rejected: 7.9 is cut to 7, true becomes 1, and -2
    // wraps to 4294967296 - 2 = 4294967294.
    load(R"("palette": [{"name": "minecraft:air", "source_runtime_id": 40},
                        {"name": "minecraft:stone", "source_runtime_id": 7.9},
                        {"name": "minecraft:dirt", "source_runtime_id": true},
                        {"name": "minecraft:air", "source_runtime_id": 12},
                        {"name": "minecraft:sand", "source_runtime_id": -2}])");
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:stone", {}), 7u);
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:dirt", {}), 1u);
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:sand", {}), 4294967294u);
    EXPECT_EQ(registry.air_runtime_id, 12u);  // the later air entry wins
    // The largest identifier is 4294967294, so the next one is 4294967295.
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:gold_block")), 4294967295u);
}

TEST_F(MappingRules, PalettePropertiesAreTypedAndTheFirstKeyOfAStateWins) {
    load(small_palette_members());
    // The properties are listed in the order the registry stores them, because the comparison of
    // the states below is between vectors, element by element.
    const std::vector<BlockStateProperty> upper{{"upside_down_bit", Type::byte_value, "1"},
                                               {"weirdo_direction", Type::int_value, "1"}};
    // Identifiers 2 and 3 are both oak_stairs. Passing the properties picks 3, while the empty
    // list further down falls back to the name's default, 2.
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:oak_stairs", upper), 3u);
    EXPECT_EQ(registry.find_block_state(3)->states, upper);
    // The first state of a name with properties is its default.
    EXPECT_EQ(registry.find_runtime_id_by_name("oak_stairs", {}), 2u);
}

TEST_F(MappingRules, AJavaTextForAirMovesTheAirIdentifier) {
    // The palette alone puts air at 0. The Java text overrides that, so a change to
    // java_to_runtime can move air_runtime_id as well.
    load(small_palette_members(R"("java_to_runtime": {"minecraft:air": 1})"));
    EXPECT_EQ(registry.air_runtime_id, 1u);
}

TEST_F(MappingRules, JavaTextsThatCanonicaliseAlikeKeepTheLaterKey) {
    // "Minecraft:Stone" sorts before "minecraft:stone" (M < m), so the latter wins.
    load(small_palette_members(R"("java_to_runtime": {"minecraft:stone": 1, "Minecraft:Stone": 2})"));
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:stone"), 1u);
    // The text being looked up is canonicalised too: outer spaces go, letters are lower-cased and
    // the namespace is added, so " STONE " meets the same entry.
    EXPECT_EQ(registry.find_java_runtime_id(" STONE "), 1u);
}

TEST_F(MappingRules, JavaDefaultNamesKeepTheFirstKey) {
    // "Minecraft:Granite" sorts first and its 3 is kept. This is the opposite of java_to_runtime,
    // where the later key replaces the earlier one, so the two tables can't share one insertion
    // rule.
    load(small_palette_members(R"("java_default_runtime": {"minecraft:granite": 1, "Minecraft:Granite": 3})"));
    EXPECT_EQ(registry.resolve_runtime_id("minecraft:granite"), 3u);
}

TEST_F(MappingRules, JavaIdentifierOutsideThePaletteCopiesTheNameDefault) {
    load(small_palette_members(R"("java_to_runtime": {"minecraft:oak_stairs[facing=east]": 50,
                                                      "minecraft:fresh_block": 60})"));
    // The palette stops at 3, so 50 is new and gets a copy of state 2, the default of oak_stairs.
    // The facing=east of the Java text does not enter the copied state.
    EXPECT_EQ(registry.find_block_state(50), registry.find_block_state(2));
    // No palette entry has this name, so there is no default to copy. The state is made from the
    // bare name, and 60 then becomes the identifier found by that name.
    EXPECT_EQ(registry.find_block_state(60), plain("minecraft:fresh_block"));
    EXPECT_EQ(registry.find_runtime_id_by_name("fresh_block", {}), 60u);
}

TEST_F(MappingRules, JavaTextWithoutPropertiesBecomesTheNameDefault) {
    // Without this Java text the default would be 2, the first oak_stairs of the palette. A text
    // with no bracketed properties replaces it with 3.
    load(small_palette_members(R"("java_to_runtime": {"minecraft:oak_stairs": 3})"));
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:oak_stairs", {}), 3u);
}

TEST_F(MappingRules, SchematicTablesAndTheReverseFile) {
    // The first element is written apart from the loop so that each later one can bring its own
    // leading comma. Together they make 65536 entries, the exact length the loader demands.
    std::string indices = "7";
    // An entry sits at block * 256 + data, so block 35 with data 14 is index 35 * 256 + 14 = 8974.
    // It gets its own value to show that block and data are not swapped.
    for (int i = 1; i < 65536; ++i) indices += i == 35 * 256 + 14 ? ",2" : ",1";
    folder.write_file("schematic_reverse.json",
                      R"({"10": {"block": 1, "data": 0}, "+10": {"block": 2, "data": 0}, " 3": {"block": 53, "data": 4}})");
    load(small_palette_members("\"schematic_indices\": [" + indices + "]"));
    EXPECT_EQ(registry.find_schematic_runtime_id(0, 0), 7u);
    EXPECT_EQ(registry.find_schematic_runtime_id(35, 14), 2u);
    // 255 * 256 + 255 = 65535, the last entry of the table.
    EXPECT_EQ(registry.find_schematic_runtime_id(255, 255), 1u);
    // " 3" sorts first, "+10" before "10": the first key of one identifier wins.
    EXPECT_EQ(registry.find_schematic_block(10), (SchematicBlock{2, 0}));
    // The key " 3" has a leading space and still reads as identifier 3.
    EXPECT_EQ(registry.find_schematic_block(3), (SchematicBlock{53, 4}));
    EXPECT_FALSE(registry.find_schematic_block(4));
}

// Java texts are filed canonical, so a state spelled another way finds its pair.
TEST_F(MappingRules, SchematicPairsOfJavaTextsAreFoundByAnySpelling) {
    // The properties are deliberately out of alphabetical order here, and the lookup below gives
    // them the other way round and without the namespace.
    folder.write_file("schematic_java_reverse.json",
                      R"({"minecraft:piston[facing=up,extended=true]": {"block": 33, "data": 9}})");
    load(small_palette_members());
    EXPECT_EQ(registry.find_schematic_block_of_java("piston[extended=true,facing=up]"), (SchematicBlock{33, 9}));
    // A different property value is a miss: there is no fallback from the full state to the block
    // name.
    EXPECT_FALSE(registry.find_schematic_block_of_java("minecraft:piston[extended=false,facing=up]"));
}

TEST_F(MappingRules, BdxListIsKeptByALaterLoadWithoutOne) {
    // Fractions are cut off, so 2.5 is stored as 2. List order is kept, because the position in
    // the list is the index into the table.
    load(small_palette_members(R"("bdx_117_indices": [3, 2.5, 1])"));
    EXPECT_EQ(registry.bdx_runtime_table(117), (std::vector<std::uint32_t>{3, 2, 1}));
    // An empty list counts as no list, so the table of the first load stays in place instead of
    // being cleared.
    load(small_palette_members(R"("bdx_117_indices": [])"));
    EXPECT_EQ(registry.bdx_runtime_table(117), (std::vector<std::uint32_t>{3, 2, 1}));
    // A number with no table gives an empty vector rather than an error.
    EXPECT_TRUE(registry.bdx_runtime_table(5).empty());
}

TEST_F(MappingRules, ConversionOrderObjectsAddJavaTextsTheMappingLacks) {
    folder.write_file("java_conversion_order.json",
                      R"({"minecraft:stone": {"runtime": 3, "order": 0}, "minecraft:new_block": {"runtime": 2, "order": 4},
                          "minecraft:other": 9})");
    load(small_palette_members(R"("java_to_runtime": {"minecraft:stone": 1})"));
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:stone"), 1u);  // already mapped: kept
    // The text is absent from java_to_runtime, so the "runtime" value of the conversion order
    // supplies its identifier.
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:new_block"), 2u);
    EXPECT_FALSE(registry.find_java_runtime_id("minecraft:other"));  // a bare rank maps nothing
}

TEST_F(MappingRules, LegacyDataKeysFifteenAndPlusFifteenKeepTheFirst) {
    // "+15" sorts before "15".
    load(small_palette_members(R"("legacy_to_runtime": {"stone": {"15": 1, "+15": 2, "0": 3},
                                                        "bad": 4},
                                  "legacy_default_runtime": {"STONE": 0, "minecraft:stone": 2})"));
    // Both keys read as data 15, and the first in sort order is kept: "+" comes before "1", so the
    // answer is 2 and not 1.
    EXPECT_EQ(registry.find_legacy_runtime_id("minecraft:stone", 15), 2u);
    EXPECT_EQ(registry.find_legacy_runtime_id("Stone", 0), 3u);
    // An unknown data value falls back to the default; "STONE" sorts first and wins.
    EXPECT_EQ(registry.find_legacy_runtime_id("stone", 7), 0u);
    // The value of "bad" is a number, not an object of data keys. The entry is skipped and the
    // load still succeeds.
    EXPECT_FALSE(registry.find_legacy_runtime_id("bad", 0));
}

TEST_F(MappingRules, LegacyStateTextsAreStoredAsWrittenAndNamesMerge) {
    load(small_palette_members(R"("legacy_state_to_runtime": {"minecraft:stone": {"{stone_type:granite}": 3},
                                                              "STONE": {"{stone_type:granite}": 2, "{}": 1}},
                                  "legacy_state_order": {"stone": {"{}": 1e3}})"));
    const std::vector<BlockStateProperty> granite{{"stone_type", Type::string_value, "granite"}};
    // Both spellings become minecraft:stone and their entries are merged. "S" sorts before "m", so
    // the 2 given under "STONE" is kept and the later 3 is dropped.
    EXPECT_EQ(registry.find_legacy_state_runtime_id("stone", granite), 2u);  // "STONE" sorts first
    EXPECT_EQ(registry.find_legacy_state_runtime_id("stone", {}), 1u);
    // Only the name is canonicalised. The value keeps its leading space, so the state's text
    // differs from the stored one and no identifier is found.
    const std::vector<BlockStateProperty> spaced{{"stone_type", Type::string_value, " granite"}};
    EXPECT_FALSE(registry.find_legacy_state_runtime_id("stone", spaced));
}

TEST_F(MappingRules, JavaByteFlagsStayByteOnlyWithABooleanText) {
    folder.write_file("java_runtime_states.json", R"([
      {"runtime": 2, "name": "minecraft:oak_stairs",
       "states": {"waterlogged": {"type": "byte", "value": "0"}, "level": {"type": "byte", "value": "3"},
                  "facing": {"type": "string", "value": "east"}}},
      {"runtime": 2, "name": "minecraft:ignored", "states": {}},
      {"runtime": 3, "name": "Oak_Stairs", "states": {"waterlogged": {"type": "byte", "value": "1"}}}
    ])");
    load(small_palette_members(R"("java_to_runtime": {"minecraft:oak_stairs[facing=east,waterlogged=FALSE]": 2})"));
    // Two records claim identifier 2. The first is kept, so the name is oak_stairs and not
    // "ignored".
    const std::optional<BlockState> state = registry.find_java_block_state(2);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "minecraft:oak_stairs");
    EXPECT_EQ(state->version, 0);
    ASSERT_EQ(state->states.size(), 3u);
    // The properties come back ordered by name, not in the order of the file, which lists
    // waterlogged first.
    EXPECT_EQ(state->states[0], (BlockStateProperty{"facing", Type::string_value, "east"}));
    // No Java text gives level a true or false value, so its byte type is changed to int. For
    // waterlogged, the text FALSE counts as boolean in spite of its case, and the byte type stays.
    EXPECT_EQ(state->states[1], (BlockStateProperty{"level", Type::int_value, "3"}));
    EXPECT_EQ(state->states[2], (BlockStateProperty{"waterlogged", Type::byte_value, "0"}));
    // The name is namespaced but keeps its case; its flags are looked up lower-cased.
    EXPECT_EQ(registry.find_java_block_state(3)->name, "minecraft:Oak_Stairs");
    EXPECT_EQ(registry.find_java_block_state(3)->states[0].type, Type::byte_value);
    // The retyped state's text leads back to it.
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:oak_stairs[level=3,facing=east,waterlogged=false]"), 2u);
}

TEST_F(MappingRules, JavaStateTextOfTwoIdentifiersIsLeftOut) {
    // Identifiers 1, 3 and 0 all claim the same text. Once it is ambiguous it stays out, and the
    // third record must not bring it back.
    folder.write_file("java_runtime_states.json", R"([
      {"runtime": 1, "name": "minecraft:granite"},
      {"runtime": 3, "name": "minecraft:granite"},
      {"runtime": 0, "name": "minecraft:granite"},
      {"runtime": 2, "name": "minecraft:diorite"}
    ])");
    load(small_palette_members());
    EXPECT_FALSE(registry.find_java_runtime_id("minecraft:granite"));
    // A text claimed by a single identifier is mapped even though the mapping file has no
    // java_to_runtime entry for it.
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:diorite"), 2u);
}

TEST_F(MappingRules, MissingCompanionsAndTrailingTextAreIgnored) {
    folder.write_file("java_conversion_order.json", R"({"minecraft:stone": 1} this is never read)");
    // The text is written whole because the extra characters must come after the closing brace.
    // Reading ends with the first complete JSON value, in this file and in the companion above.
    folder.write_mapping_text("{\"schema\": 1, " + small_palette_members() + "} [\"trailing\"");
    // Calls the registry directly, since load() would overwrite the file just written.
    ASSERT_TRUE(registry.load_block_mappings(folder.mapping_file()).ok);
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:stone", {}), 1u);
}

TEST_F(MappingRules, OptionalMembersOfAnotherTypeAreIgnored) {
    // A member of the wrong JSON type is treated as absent. An array of the wrong length is
    // different: schematic_indices with three entries makes the load fail.
    load(small_palette_members(R"("schematic_indices": {}, "bdx_117_indices": 5, "java_to_runtime": [],
                                  "legacy_to_runtime": "x", "legacy_state_order": 1)"));
    EXPECT_FALSE(registry.find_schematic_runtime_id(0, 0));
    EXPECT_TRUE(registry.bdx_runtime_table(117).empty());
}

TEST_F(MappingRules, UpgradeSchemasApplyToLookupsButNotToThePalette) {
    folder.write_file("block_upgrade_schemas/0001_rename.json",
                      R"({"maxVersionMajor": 1, "maxVersionMinor": 16, "renamedIds": {"minecraft:rock": "minecraft:stone"}})");
    load(small_palette_members());
    // The rename turns rock into stone before the identifier is looked up, so the answer is
    // stone's identifier, 1.
    EXPECT_EQ(registry.find_runtime_id(plain("minecraft:rock")), 1u);
}

TEST_F(MappingRules, ASecondLoadRebuildsThePaletteAndReplacesTheTables) {
    load(small_palette_members(R"("java_to_runtime": {"minecraft:stone": 1})"));
    const std::uint32_t added = registry.get_or_assign_runtime_id(plain("minecraft:gold_block"));
    // The small palette uses 0 to 3, so the first identifier handed out at run time is 4.
    EXPECT_EQ(added, 4u);
    load(R"("palette": [{"name": "air"}, {"name": "minecraft:dirt"}])");
    // States added at run time do not survive a reload; only the new palette counts.
    EXPECT_FALSE(registry.find_runtime_id_by_name("minecraft:gold_block", {}));
    // The second mapping has no java_to_runtime, and the old table still goes. The BDX list is the
    // exception that outlives such a load.
    EXPECT_FALSE(registry.find_java_runtime_id("minecraft:stone"));
    // The counter starts again from the new palette: air is 0, dirt is 1, so the next identifier
    // is 2 and not 5.
    EXPECT_EQ(registry.get_or_assign_runtime_id(plain("minecraft:gold_block")), 2u);
}

TEST_F(MappingRules, FailureAfterThePaletteKeepsTheEarlierTables) {
    load(small_palette_members(R"("java_to_runtime": {"minecraft:stone": 1}, "bdx_117_indices": [9])"));
    // The palette is valid and the schematic table is too short, so the failure comes after the
    // palette has already been replaced.
    folder.write_mapping_members(R"("palette": [{"name": "air", "source_runtime_id": 5}, {"name": "minecraft:dirt"}],
                                    "schematic_indices": [1, 2, 3])");
    // load() asserts success, so the failing call has to be made directly.
    EXPECT_EQ(registry.load_block_mappings(folder.mapping_file()).error, "schematic 映射长度不是 65536");
    EXPECT_EQ(registry.air_runtime_id, 5u);
    // Dirt has no explicit identifier and takes its index 1, regardless of the 5 given to air
    // before it.
    EXPECT_EQ(registry.find_runtime_id_by_name("minecraft:dirt", {}), 1u);
    EXPECT_FALSE(registry.find_runtime_id_by_name("minecraft:stone", {}));
    // The Java table still gives 1, an identifier that the new palette uses for dirt. After this
    // failure, palette and tables come from two different files.
    EXPECT_EQ(registry.find_java_runtime_id("minecraft:stone"), 1u);
    EXPECT_EQ(registry.bdx_runtime_table(117), std::vector<std::uint32_t>{9});
}

}  // namespace
}  // namespace korvel::assets_test
