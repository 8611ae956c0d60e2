/*
 * Holds the cases where a block entity, water or an inexact Bedrock state decides which Java state
 * is written, and turns them into a row of cells for EntityRowStructure. Each case names its
 * starting block as text, which is resolved to a runtime id in the given registry. Cells follow
 * the order of the cases, so the cell at x belongs to the case with that index.
 */
#include "support/java_choice_cases.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "blocks/block_text_resolver.hpp"
#include "blocks/state_text.hpp"

namespace korvel::testkit {
namespace {

constexpr std::string_view kUnknownName = "minecraft:unknown";
constexpr std::int32_t kBlockVersion = 18168865;

// A block in the compound form a flower pot's PlantBlock holds, without any states.
nbt::tag_compound bedrock_block(const char* name) {
    return nbt::tag_compound{{"name", name}, {"states", nbt::tag_compound{}}, {"version", kBlockVersion}};
}

// A Java text names its Bedrock state; a text no Java state has is a Bedrock
// state text, which must name the state exactly as written.
std::optional<std::uint32_t> runtime_id_of(RuntimeRegistry& registry, std::string_view text) {
    // The unknown block is registered directly, without states, and so gets an id even if the
    // registry did not hold it yet.
    if (text == kUnknownName) return registry.get_or_assign_runtime_id(BlockState{std::string(text), {}, 0});
    if (const std::optional<std::uint32_t> id = registry.find_java_runtime_id(text)) return id;
    const std::optional<std::uint32_t> id = resolve_bedrock_block_text(registry, text);
    // Reading the state back as text shows that the resolver changed nothing; otherwise the case
    // would start from another state than the one it names. A mismatch fails the test but the id
    // is still returned.
    if (id) EXPECT_EQ(java_state_text(*registry.find_block_state(*id)), text);
    return id;
}

}  // namespace

// Each case gives a label, the text of the block in the cell, its entity, whether it stands in
// water, and the Java state expected from a writer. An empty compound means no entity, which
// differs from an entity that holds only its id, as in the empty pot.
const std::vector<JavaChoiceCase>& java_choice_cases() {
    // Colour numbers depend on the entity: blue is 11 for a bed but 4 for a banner's Base. A
    // skull's Rotation is in degrees and the Java rotation in sixteenths of a turn, so 90 / 22.5
    // gives 4. The red bed is the case where the entity agrees with the block and nothing changes.
    static const std::vector<JavaChoiceCase> cases = {
        {"red bed", "minecraft:red_bed[facing=south,occupied=false,part=head]",
         nbt::tag_compound{{"id", "Bed"}, {"color", std::int8_t{14}}}, false,
         "minecraft:red_bed[facing=south,occupied=false,part=head]"},
        {"blue bed", "minecraft:red_bed[facing=south,occupied=false,part=foot]",
         nbt::tag_compound{{"id", "Bed"}, {"color", std::int8_t{11}}}, false,
         "minecraft:blue_bed[facing=south,occupied=false,part=foot]"},
        {"banner base colour", "minecraft:white_banner[rotation=0]",
         nbt::tag_compound{{"id", "Banner"}, {"Base", std::int32_t{4}}, {"Type", std::int32_t{0}}}, false,
         "minecraft:blue_banner[rotation=0]"},
        {"potted bamboo", "minecraft:flower_pot",
         nbt::tag_compound{{"id", "FlowerPot"}, {"PlantBlock", bedrock_block("minecraft:bamboo")}}, false,
         "minecraft:potted_bamboo"},
        {"empty pot", "minecraft:flower_pot", nbt::tag_compound{{"id", "FlowerPot"}}, false, "minecraft:flower_pot"},
        {"pot without an entity", "minecraft:flower_pot", {}, false, "minecraft:flower_pot"},
        {"skull rotation", "minecraft:creeper_head[powered=false,rotation=0]",
         nbt::tag_compound{{"id", "Skull"}, {"SkullType", std::int8_t{4}}, {"Rotation", 90.0f}}, false,
         "minecraft:creeper_head[powered=false,rotation=4]"},
        {"stairs in water", "minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]", {}, true,
         "minecraft:oak_stairs[facing=east,half=top,shape=straight,waterlogged=true]"},
        // Bedrock states no Java state reads as: what Java can hold is kept,
        // the rest takes the Java block's defaults.
        {"persistent leaves with the update bit", "minecraft:birch_leaves[persistent_bit=true,update_bit=true]", {}, false,
         "minecraft:birch_leaves[distance=7,persistent=true,waterlogged=false]"},
        // A natural leaf is written nearer than the decay distance, which the
        // Java game would remove it at; persistent ones keep their default.
        {"natural leaves", "minecraft:oak_leaves[distance=7,persistent=false,waterlogged=false]", {}, false,
         "minecraft:oak_leaves[distance=1,persistent=false,waterlogged=false]"},
        {"natural leaves with the update bit", "minecraft:spruce_leaves[persistent_bit=false,update_bit=true]", {}, false,
         "minecraft:spruce_leaves[distance=1,persistent=false,waterlogged=false]"},
        {"persistent leaves", "minecraft:jungle_leaves[distance=3,persistent=true,waterlogged=false]", {}, false,
         "minecraft:jungle_leaves[distance=7,persistent=true,waterlogged=false]"},
        {"beetroot growth 6", "minecraft:beetroot[growth=6]", {}, false, "minecraft:beetroots[age=3]"},
        {"attached trip wire on the ground",
         "minecraft:trip_wire[attached_bit=true,disarmed_bit=false,powered_bit=true,suspended_bit=false]", {}, false,
         "minecraft:tripwire[attached=true,disarmed=false,east=false,north=false,powered=true,south=false,west=false]"},
        {"unknown block", "minecraft:unknown", {}, false, "minecraft:air"},
    };
    return cases;
}

// The registry is not const because resolving the unknown block may add it.
std::vector<EntityRowCell> java_choice_cells(RuntimeRegistry& registry) {
    const std::uint32_t air = registry.air_runtime_id;
    // Without this check a registry lacking water would put air in the second layer, and the water
    // case would run dry without saying why.
    const std::uint32_t water = registry.find_java_runtime_id("minecraft:water[level=0]").value_or(air);
    EXPECT_NE(water, air);
    std::vector<EntityRowCell> cells;
    for (const JavaChoiceCase& known : java_choice_cases()) {
        const std::optional<std::uint32_t> id = runtime_id_of(registry, known.bedrock_of);
        EXPECT_TRUE(id) << known.label;
        // A text that does not resolve has already failed the test; air takes its place so that
        // later cells keep their index.
        EntityRowCell cell{id.value_or(air), known.in_water ? water : air, std::nullopt};
        // The cell's entity stays unset for an empty compound, so EntityRowStructure lists no
        // block entity there.
        if (known.entity.size() != 0) cell.entity = known.entity;
        cells.push_back(std::move(cell));
    }
    return cells;
}

}  // namespace korvel::testkit
