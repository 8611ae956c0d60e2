/*
 * Checks three steps from a BlockState to a Java palette: finding the state of a runtime id,
 * writing it as a Name and Properties tag, and reducing it to a key for comparison. The registry
 * is filled by hand, so no generated assets are needed. The tests share one door state that has
 * every property type, in unsorted order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "formats/nbt_structures/java_palette_entry.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

using Type = BlockStatePropertyType;

// Tests below pick properties by index (0 open, 2 facing, 3 age, 4 distance), so reordering them
// changes what those tests alter.
BlockState door() {
    return BlockState{"minecraft:oak_door",
                      {{"open", Type::byte_value, "1"},
                       {"powered", Type::byte_value, "0"},
                       {"facing", Type::string_value, "north"},
                       {"age", Type::int_value, "3"},
                       {"distance", Type::long_value, "-7"},
                       {"level", Type::short_value, "12"}},
                      0};
}

TEST(JavaPaletteEntry, StateOfRuntimeIdAddsNamespaceAndFallsBackToAir) {
    RuntimeRegistry registry;
    RegistryTables tables;
    tables.java_states_by_id[5] = BlockState{"stone", {}, 0};
    tables.java_states_by_id[6] = door();
    // An empty name still counts as found: it gets the bare prefix, and only an id missing from
    // the table, such as 99, becomes air.
    tables.java_states_by_id[7] = BlockState{"", {}, 0};
    tables.java_states_by_id[8] = BlockState{"mod:thing", {{"axis", Type::string_value, "x"}}, 3};
    registry.install_tables(std::move(tables));
    EXPECT_EQ(java_block_state_for(registry, 5), (BlockState{"minecraft:stone", {}, 0}));
    EXPECT_EQ(java_block_state_for(registry, 6), door());
    EXPECT_EQ(java_block_state_for(registry, 7).name, "minecraft:");
    EXPECT_EQ(java_block_state_for(registry, 8), (BlockState{"mod:thing", {{"axis", Type::string_value, "x"}}, 3}));
    EXPECT_EQ(java_block_state_for(registry, 99), (BlockState{"minecraft:air", {}, 0}));
}

TEST(JavaPaletteEntry, EntryTagHoldsPropertiesAsJavaTexts) {
    const nbt::tag_compound entry = palette_entry_tag(door());
    // Only bytes turn into true or false; the int, long and short values keep their decimal text.
    const nbt::tag_compound expected_properties{{"open", "true"},  {"powered", "false"}, {"facing", "north"},
                                                {"age", "3"},      {"distance", "-7"},   {"level", "12"}};
    EXPECT_EQ(entry, (nbt::tag_compound{{"Name", "minecraft:oak_door"}, {"Properties", nbt::tag_compound(expected_properties)}}));
    EXPECT_EQ(palette_entry_tag(BlockState{"minecraft:stone", {}, 0}), (nbt::tag_compound{{"Name", "minecraft:stone"}}));
}

TEST(JavaPaletteEntry, KeyIgnoresPropertyOrderButNotTypesOrValues) {
    BlockState reordered = door();
    std::swap(reordered.states[0], reordered.states[4]);
    EXPECT_EQ(palette_key(reordered), palette_key(door()));
    BlockState retyped = door();
    // The value stays "3", so the type alone must change the key.
    retyped.states[3].type = Type::short_value;
    EXPECT_NE(palette_key(retyped), palette_key(door()));
    BlockState other_value = door();
    other_value.states[2].value = "south";
    EXPECT_NE(palette_key(other_value), palette_key(door()));
    // The separators keep a name and a property apart.
    EXPECT_NE(palette_key(BlockState{"a", {{"b", Type::string_value, "c"}}, 0}),
              palette_key(BlockState{"ab", {}, 0}));
    EXPECT_EQ(palette_key(BlockState{"minecraft:stone", {}, 0}), "minecraft:stone");
    // The length is given because the key holds zero bytes, which would end a plain C string after
    // "x". The literal is split since \01 would read as one octal escape.
    EXPECT_EQ(palette_key(BlockState{"x", {{"k", Type::byte_value, "1"}}, 0}), std::string("x\0k\0" "1", 5));
}

}  // namespace
}  // namespace korvel
