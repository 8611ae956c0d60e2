// Java-edition block entities in, the Bedrock compound out: each case's
// result is written as little-endian NBT, read back and compared with the
// compound the game would hold, both given as SNBT.
#include <gtest/gtest.h>

#include <string>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_entity_placement.hpp"
#include "world_storage/java_block_entity.hpp"
#include "world_storage/java_block_state_entity.hpp"
#include "world_storage/nbt_case_text.hpp"

namespace korvel {
namespace {

using testkit::read_back_le;
using testkit::snbt;

struct TranslationCase {
    // Printed with a failed check, because the framework merely numbers the rows.
    const char* kind;
    // Raw strings, since sign text is itself JSON full of quotes. The rows mix the spellings of
    // several save ages: an item count is Count:3b or count:64, a furnace timer is BurnTime or
    // lit_time_remaining, a sign line is a JSON string or a component. Each must end in the same
    // Bedrock field.
    const char* java;
    // Java fields that are not carried over are absent here, such as the chest's Lock or the
    // beehive's bees. Fields the Java side lacks appear with their defaults, such as BurnTime:0s
    // for a smoker without timers.
    const char* bedrock;
};

// Faces of a sign in the game's layout: text, ink, glow.
#define FACE(TEXT, COLOUR, GLOW) \
    "{Text:\"" TEXT "\",SignTextColor:" COLOUR ",IgnoreLighting:" GLOW "b,HideGlowOutline:0b,PersistFormatting:1b,TextOwner:\"\"}"
// The bits of -16777216 are 0xFF000000: full alpha and no red, green or blue. It is also what a
// sign side without a colour of its own gets. The quotes let FACE join it to the neighbouring
// literals.
#define BLACK "-16777216"
// An expected item in a slot; the type suffixes are added here, so callers pass bare numbers in
// quotes. Items outside a slot list, as in the jukebox and the lectern, have no Slot and are
// written out.
#define ITEM(NAME, COUNT, SLOT) "{Name:\"" NAME "\",Count:" COUNT "b,Damage:0s,WasPickedUp:0b,Slot:" SLOT "b}"

// Some expected values are computed. Sign lines are joined by line breaks and trailing empty ones
// dropped. Crafter slots 0, 4 and 8 set the bits 1 + 16 + 256 = 273, while 9 and -1 lie outside
// the nine slots. The brewing stand moves the ingredient from slot 3 to 0 and the bottle from 0 to
// 1, and leaves the fuel in 4. Skull Rot 4 is 4 of 16 steps, 4 x 22.5 = 90 degrees.
const TranslationCase kCases[] = {
    {"two-sided sign",
     R"({id:"minecraft:sign",is_waxed:1b,front_text:{messages:['{"extra":["2"],"text":""}','"hi"','{"text":""}','{"text":""}'],color:"red",has_glowing_text:1b},back_text:{messages:['""','""','{"text":"b","extra":[{"text":"ack"}]}','""'],color:"black",has_glowing_text:0b}})",
     "{id:\"Sign\",isMovable:1b,IsWaxed:1b,FrontText:" FACE("2\\nhi", "-5231066", "1") ",BackText:" FACE(
         "\\n\\nback", BLACK, "0") "}"},
    {"one-sided sign of older saves",
     R"({id:"minecraft:sign",Text1:'{"text":"always have"}',Text2:'"x"',Text3:'{"text":""}',Text4:'{"text":""}',Color:"blue",GlowingText:0b})",
     "{id:\"Sign\",isMovable:1b,IsWaxed:0b,FrontText:" FACE("always have\\nx", "-12827478", "0") ",BackText:" FACE(
         "", BLACK, "0") "}"},
    {"hanging sign, text as components (newer saves)",
     R"({id:"minecraft:hanging_sign",front_text:{messages:[{text:"a"},{text:"b"},{text:"",extra:["c"]},{text:""}]}})",
     "{id:\"HangingSign\",isMovable:1b,IsWaxed:0b,FrontText:" FACE("a\\nb\\nc", BLACK, "0") ",BackText:" FACE(
         "", BLACK, "0") "}"},
    {"chest with renamed items, a custom name and a lock",
     R"({id:"minecraft:chest",CustomName:'{"text":"Loot"}',Lock:"key",Items:[{Slot:0b,id:"minecraft:cobweb",Count:3b,tag:{Damage:0}},{Slot:26b,id:"stone",count:64}]})",
     "{id:\"Chest\",isMovable:1b,CustomName:\"Loot\",Findable:0b,Items:[" ITEM("minecraft:web", "3", "0") "," ITEM(
         "minecraft:stone", "64", "26") "]}"},
    {"trapped chest", R"({id:"minecraft:trapped_chest",Items:[]})", R"({id:"Chest",isMovable:1b,Findable:0b,Items:[]})"},
    {"barrel", R"({id:"minecraft:barrel",Items:[{Slot:4b,id:"minecraft:map",Count:1b}]})",
     "{id:\"Barrel\",isMovable:1b,Findable:0b,Items:[" ITEM("minecraft:empty_map", "1", "4") "]}"},
    {"shulker box", R"({id:"minecraft:shulker_box",Items:[{Slot:1b,id:"minecraft:spawner",count:2}]})",
     "{id:\"ShulkerBox\",isMovable:1b,Findable:0b,Items:[" ITEM("minecraft:mob_spawner", "2", "1") "]}"},
    {"crafter: disabled slots as one bit each, numbers out of range skipped",
     R"({id:"minecraft:crafter",disabled_slots:[I;0,4,8,9,-1],triggered:0,crafting_ticks_remaining:0})",
     R"({id:"Crafter",isMovable:1b,Items:[],disabled_slots:273s})"},
    {"crafter with every slot open", R"({id:"minecraft:crafter"})", R"({id:"Crafter",isMovable:1b,Items:[],disabled_slots:0s})"},
    {"hopper", R"({id:"minecraft:hopper",TransferCooldown:3,Items:[]})",
     R"({id:"Hopper",isMovable:1b,Items:[],TransferCooldown:3})"},
    {"dropper", R"({id:"minecraft:dropper",Items:[{Slot:8b,id:"minecraft:redstone",Count:5b}]})",
     "{id:\"Dropper\",isMovable:1b,Items:[" ITEM("minecraft:redstone", "5", "8") "]}"},
    {"dispenser", R"({id:"minecraft:dispenser"})", R"({id:"Dispenser",isMovable:1b,Items:[]})"},
    {"furnace of older saves", R"({id:"minecraft:furnace",BurnTime:40s,CookTime:10s,CookTimeTotal:200s,RecipesUsed:{}})",
     R"({id:"Furnace",isMovable:1b,Items:[],BurnTime:40s,CookTime:10s,BurnDuration:0s})"},
    {"blast furnace of newer saves",
     R"({id:"minecraft:blast_furnace",lit_time_remaining:30s,cooking_time_spent:5s,lit_total_time:1600s})",
     R"({id:"BlastFurnace",isMovable:1b,Items:[],BurnTime:30s,CookTime:5s,BurnDuration:1600s})"},
    {"smoker", R"({id:"minecraft:smoker"})", R"({id:"Smoker",isMovable:1b,Items:[],BurnTime:0s,CookTime:0s,BurnDuration:0s})"},
    {"brewing stand: bottles after the ingredient",
     R"({id:"minecraft:brewing_stand",BrewTime:100s,Fuel:7b,Items:[{Slot:0b,id:"minecraft:potion",Count:1b},{Slot:3b,id:"minecraft:nether_wart",Count:1b},{Slot:4b,id:"minecraft:blaze_powder",Count:1b}]})",
     "{id:\"BrewingStand\",isMovable:1b,CookTime:100s,FuelAmount:7s,FuelTotal:20s,Items:[" ITEM(
         "minecraft:potion", "1", "1") "," ITEM("minecraft:nether_wart", "1", "0") "," ITEM("minecraft:blaze_powder",
                                                                                               "1", "4") "]}"},
    {"banner of newer saves",
     R"({id:"minecraft:banner",patterns:[{color:"red",pattern:"minecraft:stripe_bottom"},{color:"white",pattern:"minecraft:creeper"}]})",
     R"({id:"Banner",isMovable:1b,Type:0,Patterns:[{Color:1,Pattern:"bs"},{Color:15,Pattern:"cre"}]})"},
    {"banner of saves before 1.13: dyes counted black 0 to white 15, as Bedrock counts them",
     R"({id:"minecraft:banner",Base:15,Patterns:[{Color:14,Pattern:"mc"}]})",
     R"({id:"Banner",isMovable:1b,Type:0,Base:15,Patterns:[{Color:14,Pattern:"mc"}]})"},
    {"banner of saves from 1.13 to 1.20.4: numbered pattern dyes counted white 0 to black 15",
     R"({id:"minecraft:banner",Patterns:[{Color:14,Pattern:"mc"},{Color:0,Pattern:"bs"}]})",
     R"({id:"Banner",isMovable:1b,Type:0,Patterns:[{Color:1,Pattern:"mc"},{Color:15,Pattern:"bs"}]})"},
    {"bed", R"({id:"minecraft:bed"})", R"({id:"Bed",isMovable:1b})"},
    {"skull of older saves", R"({id:"minecraft:skull",SkullType:4b,Rot:4b})",
     R"({id:"Skull",isMovable:1b,SkullType:4b,Rotation:90.0f,DoingAnimation:0b,MouthTickCount:0})"},
    {"player head: the owner rides along", R"({id:"minecraft:skull",profile:{name:"Steve"}})",
     R"({id:"Skull",isMovable:1b,SkullType:3b,Rotation:0.0f,DoingAnimation:0b,MouthTickCount:0,profile:{name:"Steve"}})"},
    {"player head of older saves", R"({id:"minecraft:skull",SkullType:3b,SkullOwner:{Name:"Alex"}})",
     R"({id:"Skull",isMovable:1b,SkullType:3b,Rotation:0.0f,DoingAnimation:0b,MouthTickCount:0,SkullOwner:{Name:"Alex"}})"},
    {"flower pot of older saves", R"({id:"minecraft:flower_pot",Item:"minecraft:cactus",Data:0})",
     R"({id:"FlowerPot",isMovable:1b,PlantBlock:{name:"minecraft:cactus",states:{}}})"},
    {"note block of older saves", R"({id:"minecraft:noteblock",note:12b,powered:0b})",
     R"({id:"Music",isMovable:1b,note:12b})"},
    {"command block",
     R"({id:"minecraft:command_block",Command:"say hi",auto:1b,powered:0b,conditionMet:1b,TrackOutput:1b,SuccessCount:2,LastOutput:'{"text":"done"}',UpdateLastExecution:1b})",
     R"({id:"CommandBlock",isMovable:1b,Command:"say hi",LastOutput:"done",TrackOutput:1b,SuccessCount:2,auto:1b,powered:0b,conditionMet:1b,LastExecution:0L,Version:33})"},
    {"comparator", R"({id:"minecraft:comparator",OutputSignal:9})", R"({id:"Comparator",isMovable:1b,OutputSignal:9})"},
    {"jukebox", R"({id:"minecraft:jukebox",RecordItem:{id:"minecraft:music_disc_cat",count:1},ticks_since_song_started:5L})",
     R"({id:"Jukebox",isMovable:1b,RecordItem:{Name:"minecraft:music_disc_cat",Count:1b,Damage:0s,WasPickedUp:0b}})"},
    {"lectern",
     R"({id:"minecraft:lectern",Page:1,Book:{id:"minecraft:written_book",count:1,components:{"minecraft:written_book_content":{pages:["a","b","c"]}}}})",
     R"({id:"Lectern",isMovable:1b,hasBook:1b,totalPages:3,page:1,book:{Name:"minecraft:written_book",Count:1b,Damage:0s,WasPickedUp:0b,tag:{pages:[{photoname:"",text:"a"},{photoname:"",text:"b"},{photoname:"",text:"c"}]}}})"},
    {"kind with no fields to carry", R"({id:"minecraft:beehive",bees:[{ticks_in_hive:3}],flower_pos:[I;1,2,3]})",
     R"({id:"Beehive",isMovable:1b})"},
    {"entity without id, told by its fields", R"({x:5,y:10,z:5,OutputSignal:1})",
     R"({id:"Comparator",isMovable:1b,OutputSignal:1})"},
};

class JavaBlockEntityTranslation : public ::testing::TestWithParam<TranslationCase> {};

// The banner rows show that a number can depend on the rest of the compound: pattern colour 14
// stays 14 in the row with a Base, but becomes 15 - 14 = 1 in the row without one, as the two save
// ages counted dyes in opposite directions. Named colours land on the Bedrock scale too, red at 1
// and white at 15.
TEST_P(JavaBlockEntityTranslation, GivesTheGamesCompound) {
    const TranslationCase& c = GetParam();
    const nbt::tag_compound java = snbt(c.java);
    // Holds for the last row as well, which has no id and is told by its OutputSignal field.
    ASSERT_TRUE(is_java_block_entity(java));
    std::optional<nbt::tag_compound> bedrock = block_entity_for_bedrock(java);
    ASSERT_TRUE(bedrock.has_value()) << c.kind;
    testkit::expect_compound(*bedrock, c.bedrock, c.kind);
}

// The prefix makes this suite Kinds/JavaBlockEntityTranslation. Without it the plain tests below,
// which use the same name with another fixture class, would clash with it.
INSTANTIATE_TEST_SUITE_P(Kinds, JavaBlockEntityTranslation, ::testing::ValuesIn(kCases));

// An id such as Chest, without a namespace, marks Bedrock data. It must come back equal, position
// and unfamiliar fields included, so a caller can pass either edition through the same function
// without loss.
TEST(JavaBlockEntityTranslation, BedrockCompoundsPassUnchanged) {
    for (const char* text : {R"({id:"Chest",Findable:0b,Items:[],x:1,y:2,z:3})",
                             R"({id:"Sign",FrontText:{Text:"a"},Custom:"kept"})"}) {
        const nbt::tag_compound bedrock = snbt(text);
        EXPECT_FALSE(is_java_block_entity(bedrock));
        EXPECT_EQ(block_entity_for_bedrock(bedrock), bedrock) << text;
    }
}

// Three ways to get nothing: a Java id without a Bedrock counterpart, a compound without id whose
// Items would fit several containers, and an empty one.
TEST(JavaBlockEntityTranslation, KindsWithoutBedrockFormAreDropped) {
    for (const char* text : {R"({id:"minecraft:test_block",mode:"log"})", R"({x:1,y:2,z:3,Items:[]})", R"({})"}) {
        EXPECT_FALSE(block_entity_for_bedrock(snbt(text)).has_value()) << text;
    }
}

// Wood, colour and wall variants fold into one id, with or without a namespace in the input. Two
// pairs need care: a hanging sign also ends in _sign but has its own id, and piston_head ends in
// _head but is no skull. A name that falls under no rule only gains the namespace, as spawner
// does.
TEST(JavaBlockEntityTranslation, BlockNamesGiveTheirEntityIds) {
    const std::pair<const char*, const char*> cases[] = {
        {"minecraft:oak_sign", "minecraft:sign"},
        {"spruce_wall_sign", "minecraft:sign"},
        {"minecraft:oak_wall_hanging_sign", "minecraft:hanging_sign"},
        {"minecraft:red_bed", "minecraft:bed"},
        {"white_wall_banner", "minecraft:banner"},
        {"minecraft:shulker_box", "minecraft:shulker_box"},
        {"lime_shulker_box", "minecraft:shulker_box"},
        {"zombie_wall_head", "minecraft:skull"},
        {"wither_skeleton_skull", "minecraft:skull"},
        {"piston_head", "minecraft:piston_head"},
        {"chain_command_block", "minecraft:command_block"},
        {"minecraft:chest", "minecraft:chest"},
        {"trial_spawner", "minecraft:trial_spawner"},
        {"spawner", "minecraft:spawner"},
    };
    for (const auto& [block, id] : cases) EXPECT_EQ(java_block_entity_id_of_block(block), id) << block;
}

struct BlockTextCase {
    const char* kind;
    // A block name with optional properties in brackets. The namespace may be missing, and so may
    // properties, which then take a default: a shulker box without facing is expected to open
    // upwards, facing 1.
    const char* block;
    const char* java;     // null: the file has no entity for the block
    const char* bedrock;  // null: no Bedrock entity
};

// Rotation is the block's rotation times 22.5, so 8 gives 180.0. Wall skulls have no such property
// and get 0.0, as does a value out of range such as 99. The type comes from the block name: 1
// wither skeleton, 2 zombie, 3 player, 4 creeper, 5 dragon.
#define SKULL(TYPE, ROTATION) "{id:\"Skull\",isMovable:1b,SkullType:" TYPE "b,Rotation:" ROTATION "f,DoingAnimation:0b,MouthTickCount:0}"
// One half of a double chest as if it stood at 0 0 0, which makes pairx and pairz the step to the
// partner. Facing north, the left half has its partner one block east, 1 and 0, and the right half
// one block west, -1 and 0. The right half leads. A single chest has none of these pair fields.
#define CHEST(LEAD, X, Z) \
    "{id:\"Chest\",isMovable:1b,Findable:0b,Items:[],pairlead:" LEAD "b,pairx:" X ",pairz:" Z ",x:0,y:0,z:0}"
// State and Progress each fill two fields, because a piston read from block text is not in motion:
// at rest it is 0 and 0.0, pushed out 2 and 1.0. Only the one at rest is movable.
#define PISTON(STICKY, STATE, PROGRESS, MOVABLE)                                                          \
    "{id:\"PistonArm\",isMovable:" MOVABLE "b,AttachedBlocks:[],BreakBlocks:[],LastProgress:" PROGRESS \
    "f,Progress:" PROGRESS "f,NewState:" STATE "b,State:" STATE "b,Sticky:" STICKY "b}"
// The same for an empty, water, lava or powder snow cauldron; the level in the block text does not
// show in the entity.
#define CAULDRON R"({id:"Cauldron",isMovable:1b,Items:[],PotionId:-1s,PotionType:-1s})"

// What the Java edition keeps in the block text and Bedrock in the entity.
const BlockTextCase kBlockTextCases[] = {
    {"bed without an entity", "minecraft:red_bed[facing=north,occupied=false,part=head]", nullptr,
     R"({id:"Bed",isMovable:1b,color:14b})"},
    {"bed with Litematica's id-less entity", "white_bed[facing=east,part=foot]", "{}", R"({id:"Bed",isMovable:1b,color:0b})"},
    {"standing banner without an entity", "minecraft:blue_banner[rotation=4]", nullptr,
     R"({id:"Banner",isMovable:1b,Type:0,Patterns:[],Base:4})"},
    {"wall banner with patterns", "minecraft:black_wall_banner[facing=south]",
     R"({id:"minecraft:banner",patterns:[{color:"white",pattern:"minecraft:creeper"}]})",
     R"({id:"Banner",isMovable:1b,Type:0,Patterns:[{Color:15,Pattern:"cre"}],Base:0})"},
    {"floor skull without an entity", "minecraft:creeper_head[powered=false,rotation=8]", nullptr,
     SKULL("4", "180.0")},
    {"wall skull: the block holds its direction", "minecraft:zombie_wall_head[facing=east]", nullptr, SKULL("2", "0.0")},
    {"wither skeleton skull", "wither_skeleton_skull[rotation=0]", nullptr, SKULL("1", "0.0")},
    {"player head with its profile", "minecraft:player_head[rotation=2]",
     R"({id:"minecraft:skull",profile:{name:"Steve"}})",
     R"({id:"Skull",isMovable:1b,SkullType:3b,Rotation:45.0f,DoingAnimation:0b,MouthTickCount:0,profile:{name:"Steve"}})"},
    {"rotation out of range is left out", "minecraft:dragon_head[rotation=99]", nullptr, SKULL("5", "0.0")},
    {"potted plant", "minecraft:potted_bamboo", nullptr,
     R"({id:"FlowerPot",isMovable:1b,PlantBlock:{name:"minecraft:bamboo",states:{}}})"},
    {"potted plant renamed by Bedrock", "minecraft:potted_dead_bush", nullptr,
     R"({id:"FlowerPot",isMovable:1b,PlantBlock:{name:"minecraft:deadbush",states:{}}})"},
    {"potted azalea", "potted_flowering_azalea_bush", nullptr,
     R"({id:"FlowerPot",isMovable:1b,PlantBlock:{name:"minecraft:flowering_azalea",states:{}}})"},
    {"empty pot: the entity holds no plant", "minecraft:flower_pot", nullptr, R"({id:"FlowerPot",isMovable:1b})"},
    {"single chest without an entity", "minecraft:chest[facing=north,type=single]", nullptr,
     R"({id:"Chest",isMovable:1b,Findable:0b,Items:[]})"},
    {"stone needs no entity", "minecraft:stone", nullptr, nullptr},
    {"note block: the pitch", "minecraft:note_block[instrument=harp,note=12,powered=false]", nullptr,
     R"({id:"Music",isMovable:1b,note:12b})"},
    {"note block of the lowest pitch", "note_block[note=0]", nullptr, R"({id:"Music",isMovable:1b,note:0b})"},
    {"note block with a pitch out of range", "minecraft:note_block[note=25]", nullptr, R"({id:"Music",isMovable:1b,note:0b})"},
    {"shulker box facing down", "minecraft:shulker_box[facing=down]",
     R"({id:"minecraft:shulker_box",Items:[]})", R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:0b})"},
    {"dyed shulker box facing east", "minecraft:red_shulker_box[facing=east]", nullptr,
     R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:5b})"},
    {"shulker box facing north", "minecraft:light_gray_shulker_box[facing=north]", nullptr,
     R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:2b})"},
    {"shulker box facing south", "minecraft:shulker_box[facing=south]", nullptr,
     R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:3b})"},
    {"shulker box facing west", "minecraft:shulker_box[facing=west]", nullptr,
     R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:4b})"},
    {"shulker box without a facing opens upwards", "minecraft:shulker_box", nullptr,
     R"({id:"ShulkerBox",isMovable:1b,Findable:0b,Items:[],facing:1b})"},
    {"left half of a chest facing north: partner to the east", "minecraft:chest[facing=north,type=left]",
     R"({id:"minecraft:chest",Items:[]})", CHEST("0", "1", "0")},
    {"right half of a chest facing north leads, partner to the west", "minecraft:chest[facing=north,type=right]",
     R"({id:"minecraft:chest",Items:[]})", CHEST("1", "-1", "0")},
    {"left half facing east: partner to the south", "minecraft:chest[facing=east,type=left]", nullptr,
     CHEST("0", "0", "1")},
    {"right half facing south: partner to the east", "minecraft:chest[facing=south,type=right]", nullptr,
     CHEST("1", "1", "0")},
    {"left half of a trapped chest facing west: partner to the north",
     "minecraft:trapped_chest[facing=west,type=left,waterlogged=false]", R"({id:"minecraft:trapped_chest"})",
     CHEST("0", "0", "-1")},
    {"piston at rest", "minecraft:piston[extended=false,facing=up]", nullptr, PISTON("0", "0", "0.0", "1")},
    {"sticky piston pushed out", "minecraft:sticky_piston[extended=true,facing=north]", nullptr,
     PISTON("1", "2", "1.0", "0")},
    {"empty cauldron", "minecraft:cauldron", nullptr, CAULDRON},
    {"water cauldron", "minecraft:water_cauldron[level=2]", nullptr, CAULDRON},
    {"lava cauldron", "minecraft:lava_cauldron", nullptr, CAULDRON},
    {"powder snow cauldron", "minecraft:powder_snow_cauldron[level=3]", nullptr, CAULDRON},
    {"lodestone", "minecraft:lodestone", nullptr, R"({id:"Lodestone",isMovable:1b})"},
    {"sign's id-less entity takes its id from the block", "minecraft:oak_wall_sign[facing=west]",
     R"({front_text:{messages:['"a"','""','""','""']}})",
     "{id:\"Sign\",isMovable:1b,IsWaxed:0b,FrontText:" FACE("a", BLACK, "0") ",BackText:" FACE("", BLACK, "0") "}"},
    {"an entity of another kind keeps its own fields", "minecraft:red_bed[part=head]", R"({id:"minecraft:chest"})",
     R"({id:"Chest",isMovable:1b,Findable:0b,Items:[]})"},
};

class JavaBlockTextTranslation : public ::testing::TestWithParam<BlockTextCase> {};

// Dye numbers run in opposite directions here: a bed counts white as 0 and red as 14, while a
// banner's Base counts black as 0 and blue as 4. Shulker facings are 0 down, 1 up, 2 north, 3
// south, 4 west, 5 east. A note of 25 is out of range and falls back to 0. Where the entity is of
// another kind than the block, as the chest on a bed, the entity wins and no bed colour is added.
TEST_P(JavaBlockTextTranslation, TakesTheBlocksPartFromItsText) {
    const BlockTextCase& c = GetParam();
    // Stays empty when the file has no entity, which is not the same as the empty compound some
    // rows give. It also owns the compound whose address is passed below.
    std::optional<nbt::tag_compound> java;
    if (c.java != nullptr) java = snbt(c.java);
    const std::optional<nbt::tag_compound> bedrock = bedrock_block_entity_of_java_block(c.block, java ? &*java : nullptr);
    ASSERT_EQ(bedrock.has_value(), c.bedrock != nullptr) << c.kind;
    // Asked only for rows without a Java entity: there the block text alone decides, and this
    // quick question must agree with the full translation.
    if (c.java == nullptr) EXPECT_EQ(java_block_needs_bedrock_entity(c.block), c.bedrock != nullptr) << c.kind;
    if (!bedrock) return;
    testkit::expect_compound(*bedrock, c.bedrock, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Blocks, JavaBlockTextTranslation, ::testing::ValuesIn(kBlockTextCases));

// The way back from Bedrock's PlantBlock to a Java block name. Prefixing potted_ is not enough:
// deadbush is spelled dead_bush in Java, and the azalea pot ends in _bush.
TEST(JavaBlockTextTranslation, PlantsGiveTheirJavaPots) {
    const std::pair<const char*, const char*> cases[] = {
        {"minecraft:bamboo", "minecraft:potted_bamboo"},
        {"minecraft:deadbush", "minecraft:potted_dead_bush"},
        {"minecraft:flowering_azalea", "minecraft:potted_flowering_azalea_bush"},
        {"cactus", "minecraft:potted_cactus"},
    };
    for (const auto& [plant, pot] : cases) EXPECT_EQ(java_potted_block_of_plant(plant), pot) << plant;
}

TEST(JavaBlockEntityTranslation, HostileFieldsAreSkippedNotFollowed) {
    // Wrong member types, out-of-range numbers and deeply nested text.
    const std::string deep = std::string(5000, '[') + "\"x\"" + std::string(5000, ']');
    // A string in place of the message list, a number for the colour name and a string for the
    // flag: each is passed over, and the sign is still translated.
    const nbt::tag_compound sign = snbt(
        R"({id:"minecraft:sign",front_text:{messages:"not a list",color:7},is_waxed:"yes"})");
    ASSERT_TRUE(block_entity_for_bedrock(sign).has_value());
    nbt::tag_compound nested = snbt(R"({id:"minecraft:sign"})");
    // Put in after parsing, so the 5000 brackets reach only the reader of sign text. Reading them
    // by unlimited recursion could exhaust the stack.
    nested.put("Text1", deep);
    ASSERT_TRUE(block_entity_for_bedrock(nested).has_value());
    // Three items, one of which survives: slot 200 is out of range, the second has no id, and the
    // third has its count cut from 100000 to 127, the largest signed byte.
    const nbt::tag_compound chest = snbt(
        R"({id:"minecraft:chest",Items:[{Slot:200,id:"minecraft:stone",Count:9b},{Slot:1b,Count:3b},{Slot:2b,id:"minecraft:dirt",Count:100000}]})");
    const std::optional<nbt::tag_compound> out = block_entity_for_bedrock(chest);
    ASSERT_TRUE(out.has_value());
    // Compared after a trip through the little-endian bytes, so the types that were written count
    // too.
    EXPECT_EQ(read_back_le(*out), snbt("{id:\"Chest\",isMovable:1b,Findable:0b,Items:[" ITEM("minecraft:dirt", "127", "2") "]}"));
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The offset is the new position minus the x, y and z stored in the compound. The first chest goes
// from x -55 and z 44 to 100 and 200, an offset of 155 and 156, so its partner moves from -56 and
// 44 to 99 and 200.
struct PlacementCase {
    const char* kind;
    // Without x, y and z there is no old position to measure from, so the cells named in the
    // compound stay as they are. At 0 0 0 the offset is the new position itself, which turns the
    // pair steps of a translated Java chest into real coordinates.
    const char* before;
    BlockPos at;
    const char* after;  // null: dropped
};

// Entities placed at a new position: the cells they name move by the same
// offset; x, y and z are the caller's to write.
const PlacementCase kPlacementCases[] = {
    {"Bedrock chest pair moved with its chest", R"({id:"Chest",Findable:0b,pairlead:1b,pairx:-56,pairz:44,x:-55,y:14,z:44})",
     {100, -3, 200}, R"({id:"Chest",Findable:0b,pairlead:1b,pairx:99,pairz:200,x:-55,y:14,z:44})"},
    {"moving block keeps its piston beside it",
     R"({id:"MovingBlock",isMovable:1b,pistonPosX:10,pistonPosY:6,pistonPosZ:20,x:10,y:5,z:20})", {0, 0, 0},
     R"({id:"MovingBlock",isMovable:1b,pistonPosX:0,pistonPosY:1,pistonPosZ:0,x:10,y:5,z:20})"},
    {"piston arm's attached and broken cells as x y z triples",
     R"({id:"PistonArm",AttachedBlocks:[11,5,20,12,5,20],BreakBlocks:[13,6,21],x:10,y:5,z:20})", {-10, 64, 5},
     R"({id:"PistonArm",AttachedBlocks:[-9,64,5,-8,64,5],BreakBlocks:[-7,65,6],x:10,y:5,z:20})"},
    {"Java chest half written at 0 0 0 goes with its partner", R"({id:"Chest",pairlead:0b,pairx:1,pairz:0,x:0,y:0,z:0})",
     {7, 8, -9}, R"({id:"Chest",pairlead:0b,pairx:8,pairz:-9,x:0,y:0,z:0})"},
    {"entity without a position keeps the cells it names", R"({id:"Chest",pairlead:0b,pairx:40,pairz:2})", {7, 8, -9},
     R"({id:"Chest",pairlead:0b,pairx:40,pairz:2})"},
    {"Java compound translated", R"({id:"minecraft:dropper",x:1,y:2,z:3})", {4, 5, 6},
     R"({id:"Dropper",isMovable:1b,Items:[]})"},
    {"entity placed where it stood is unchanged", R"({id:"Chest",pairx:3,pairz:4,x:2,y:0,z:4})", {2, 0, 4},
     R"({id:"Chest",pairx:3,pairz:4,x:2,y:0,z:4})"},
    {"fields of other types are left alone", R"({id:"Chest",pairx:"far",pairz:4L,x:2,y:0,z:4})", {3, 0, 4},
     R"({id:"Chest",pairx:"far",pairz:4,x:2,y:0,z:4})"},
    {"Java kind without a Bedrock form is dropped", R"({id:"minecraft:test_block"})", {0, 0, 0}, nullptr},
};

class BlockEntityPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The piston arm's lists are flat, so the offset for x, y and z repeats every three numbers: from
// 10 5 20 to -10 64 5 it is -20, 59, -15, and the cell 11 5 20 becomes -9 64 5. A Java compound is
// translated on the way, so callers need not convert it first.
TEST_P(BlockEntityPlacement, MovesTheCellsItNames) {
    const PlacementCase& c = GetParam();
    const std::optional<nbt::tag_compound> placed = placed_block_entity(snbt(c.before), c.at);
    ASSERT_EQ(placed.has_value(), c.after != nullptr) << c.kind;
    // A dropped entity has been checked by the line above and leaves nothing to compare.
    if (!placed) return;
    testkit::expect_compound(*placed, c.after, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Entities, BlockEntityPlacement, ::testing::ValuesIn(kPlacementCases));

}  // namespace
}  // namespace korvel
