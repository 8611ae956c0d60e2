// Java item stacks in, in both of Java's forms (the "tag" compound of saves
// before 1.20.5, the "components" since), the item the game holds out: its
// name and data value from the context's item table, wear, enchantments by
// the game's ids, names, potions, book pages and shulker-box contents.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/java_item_stack.hpp"
#include "world_storage/java_item_table.hpp"
#include "world_storage/nbt_case_text.hpp"

namespace korvel {
namespace {

using testkit::snbt;

// One row of the conversion table below: the Java stack as SNBT text, the Bedrock stack expected
// from it, and the number of pieces the conversion must report as left out. The test builds a
// std::string from bedrock, so a row for a dropped stack holds "" and not a null pointer. A row
// that gives no count expects zero, so a piece lost without mention in the row fails it.
struct ItemCase {
    const char* kind;
    const char* java;
    const char* bedrock;        // empty: the stack is left out
    std::uint64_t left_out = 0;  // pieces counted as left out
};

// Joins adjacent string literals, so all three arguments must be literals themselves. The braces
// are left to the caller, which lets a row add a tag or a Slot behind the common fields:
// PLAIN("bed", "1", "14") gives Name:"minecraft:bed",Count:1b,Damage:14s,WasPickedUp:0b.
#define PLAIN(NAME, COUNT, DATA) "Name:\"minecraft:" NAME "\",Count:" COUNT "b,Damage:" DATA "s,WasPickedUp:0b"

// A piece that can't be converted is dropped and counted while the rest of the stack stays. In the
// worn pickaxe row efficiency becomes id 15, sweeping has no counterpart and counts as 1, and the
// wear of 37 goes into the tag while the outer Damage stays 0. Old numeric enchantment ids are
// mapped too: 16 becomes 9, and 99 is dropped and counted. In the second shulker row only the
// unknown item in slot 26 is lost, so the box keeps its bed in slot 0.
const ItemCase kItemCases[] = {
    {"renamed item", R"({id:"minecraft:oak_door",Count:2b})", "{" PLAIN("wooden_door", "2", "0") "}"},
    {"colour as data", R"({id:"minecraft:red_bed",count:1})", "{" PLAIN("bed", "1", "14") "}"},
    {"item the game lacks", R"({id:"minecraft:debug_thing",Count:1b})", "", 1},
    {"stack of newer saves", R"({id:"minecraft:stone",count:64})", "{" PLAIN("stone", "64", "0") "}"},
    // potions
    {"potion before components", R"({id:"minecraft:potion",Count:1b,tag:{Potion:"minecraft:strength"}})",
     "{" PLAIN("potion", "1", "31") "}"},
    {"potion after components", R"({id:"minecraft:splash_potion",count:1,components:{"minecraft:potion_contents":{potion:"minecraft:long_swiftness"}}})",
     "{" PLAIN("splash_potion", "1", "15") "}"},
    {"potion in the short component form", R"({id:"minecraft:potion",count:1,components:{"minecraft:potion_contents":"minecraft:strong_healing"}})",
     "{" PLAIN("potion", "1", "22") "}"},
    {"tipped arrow: potion id plus one", R"({id:"minecraft:tipped_arrow",Count:8b,tag:{Potion:"minecraft:poison"}})",
     "{" PLAIN("arrow", "8", "26") "}"},
    {"potion the game lacks", R"({id:"minecraft:potion",Count:1b,tag:{Potion:"minecraft:luck"}})",
     "{" PLAIN("potion", "1", "0") "}", 1},
    // wear and enchantments
    {"worn, enchanted tool before components",
     R"({id:"minecraft:diamond_pickaxe",Count:1b,tag:{Damage:37,RepairCost:3,Enchantments:[{id:"minecraft:efficiency",lvl:5s},{id:"minecraft:sweeping",lvl:3s}]}})",
     "{" PLAIN("diamond_pickaxe", "1", "0") ",tag:{Damage:37,ench:[{id:15s,lvl:5s}],RepairCost:3}}", 1},
    {"unworn tool keeps no wear", R"({id:"minecraft:diamond_pickaxe",Count:1b,tag:{Damage:0}})",
     "{" PLAIN("diamond_pickaxe", "1", "0") "}"},
    {"numbered enchantments of saves before 1.13",
     R"({id:"minecraft:diamond_sword",Count:1b,tag:{ench:[{id:16s,lvl:2s},{id:99s,lvl:1s}]}})",
     "{" PLAIN("diamond_sword", "1", "0") ",tag:{ench:[{id:9s,lvl:2s}]}}", 1},
    {"worn, enchanted tool after components",
     R"({id:"minecraft:diamond_sword",count:1,components:{"minecraft:damage":12,"minecraft:repair_cost":1,"minecraft:enchantments":{levels:{"minecraft:unbreaking":3,"minecraft:sweeping_edge":2},show_in_tooltip:1b}}})",
     "{" PLAIN("diamond_sword", "1", "0") ",tag:{Damage:12,ench:[{id:17s,lvl:3s}],RepairCost:1}}", 1},
    {"enchantments in the form of 1.21.5", R"({id:"minecraft:diamond_sword",count:1,components:{"minecraft:enchantments":{"minecraft:mending":1}}})",
     "{" PLAIN("diamond_sword", "1", "0") ",tag:{ench:[{id:26s,lvl:1s}]}}"},
    {"enchanted book before components",
     R"({id:"minecraft:enchanted_book",Count:1b,tag:{StoredEnchantments:[{id:"minecraft:protection",lvl:4s}]}})",
     "{" PLAIN("enchanted_book", "1", "0") ",tag:{ench:[{id:0s,lvl:4s}]}}"},
    {"enchanted book after components",
     R"({id:"minecraft:enchanted_book",count:1,components:{"minecraft:stored_enchantments":{levels:{"minecraft:feather_falling":4}}}})",
     "{" PLAIN("enchanted_book", "1", "0") ",tag:{ench:[{id:2s,lvl:4s}]}}"},
    // names
    {"custom name and lore before components",
     R"({id:"minecraft:stone",Count:1b,tag:{display:{Name:'{"text":"Hello","extra":[" there"]}',Lore:['{"text":"line"}']}}})",
     "{" PLAIN("stone", "1", "0") ",tag:{display:{Name:\"Hello there\",Lore:[\"line\"]}}}"},
    {"custom name as JSON after components", R"({id:"minecraft:stone",count:1,components:{"minecraft:custom_name":'"Quantity"'}})",
     "{" PLAIN("stone", "1", "0") ",tag:{display:{Name:\"Quantity\"}}}"},
    {"custom name and lore as NBT (1.21.5)",
     R"({id:"minecraft:stone",count:1,components:{"minecraft:custom_name":{text:"C",extra:["D"]},"minecraft:lore":[{text:"l1"},{text:"",extra:["l2"]}]}})",
     "{" PLAIN("stone", "1", "0") ",tag:{display:{Name:\"CD\",Lore:[\"l1\",\"l2\"]}}}"},
    // shulker boxes
    {"filled shulker box before components",
     R"({id:"minecraft:red_shulker_box",Count:1b,tag:{BlockEntityTag:{id:"minecraft:shulker_box",Items:[{Slot:3b,id:"minecraft:oak_door",Count:2b},{Slot:4b,id:"minecraft:potion",Count:1b,tag:{Potion:"minecraft:strength"}}]}}})",
     "{" PLAIN("red_shulker_box", "1", "0") ",tag:{Items:[{" PLAIN("wooden_door", "2", "0") ",Slot:3b},{" PLAIN(
         "potion", "1", "31") ",Slot:4b}]}}"},
    {"filled shulker box after components",
     R"({id:"minecraft:red_shulker_box",count:1,components:{"minecraft:container":[{slot:0,item:{id:"minecraft:red_bed",count:1}},{slot:26,item:{id:"minecraft:debug_thing",count:1}}]}})",
     "{" PLAIN("red_shulker_box", "1", "0") ",tag:{Items:[{" PLAIN("bed", "1", "14") ",Slot:0b}]}}", 1},
    // books
    {"writable book before components: pages as written",
     R"({id:"minecraft:writable_book",Count:1b,tag:{pages:["1) \"Fire\"\n+ Redstone","two"]}})",
     "{" PLAIN("writable_book", "1", "0") ",tag:{pages:[{photoname:\"\",text:\"1) \\\"Fire\\\"\\n+ Redstone\"},{photoname:\"\",text:\"two\"}]}}"},
    {"written book before components",
     R"({id:"minecraft:written_book",Count:1b,tag:{pages:['{"text":"p1"}','"p2"'],author:"Ann",title:"Tale",generation:1}})",
     "{" PLAIN("written_book", "1", "0") ",tag:{pages:[{photoname:\"\",text:\"p1\"},{photoname:\"\",text:\"p2\"}],author:\"Ann\",title:\"Tale\",generation:1}}"},
    {"writable book after components",
     R"({id:"minecraft:writable_book",count:1,components:{"minecraft:writable_book_content":{pages:[{raw:"a",filtered:"x"},{raw:"b"}]}}})",
     "{" PLAIN("writable_book", "1", "0") ",tag:{pages:[{photoname:\"\",text:\"a\"},{photoname:\"\",text:\"b\"}]}}"},
    {"written book after components",
     R"({id:"minecraft:written_book",count:1,components:{"minecraft:written_book_content":{title:{raw:"Tale"},author:"Bo",generation:0,pages:[{raw:'{"text":"x"}'},{raw:'"y"'}]}}})",
     "{" PLAIN("written_book", "1", "0") ",tag:{pages:[{photoname:\"\",text:\"x\"},{photoname:\"\",text:\"y\"}],author:\"Bo\",title:\"Tale\",generation:0}}"},
};

// Builds the item table the fixture installs. Keys are Java ids without their namespace, values
// are full Bedrock names with a data value. debug_thing is absent on purpose: the rows and tests
// that need an unknown item depend on that, so adding it here would break them.
std::shared_ptr<const JavaItemTable> small_item_table() {
    auto table = std::make_shared<JavaItemTable>();
    // These ids are the same on both sides and carry data value 0, so any other Damage a row
    // expects for them, such as 31 for a strength potion, comes from the conversion and not from
    // this table.
    for (const char* same : {"stone", "potion", "splash_potion", "diamond_pickaxe", "diamond_sword", "enchanted_book",
                             "red_shulker_box", "writable_book", "written_book"}) {
        table->add(same, {std::string("minecraft:") + same, 0});
    }
    table->add("oak_door", {"minecraft:wooden_door", 0});
    table->add("red_bed", {"minecraft:bed", 14});
    // The table gives the arrow data 0; the 26 expected for a poison arrow comes from its potion.
    table->add("tipped_arrow", {"minecraft:arrow", 0});
    return table;
}

// Each case converts under a context of its own, whose item table it sees.
class JavaItemStackTranslation : public ::testing::TestWithParam<ItemCase> {
protected:
    // The members are constructed before this body runs, so the table goes into a resolver that is
    // already bound. It has to be there before a test converts anything.
    JavaItemStackTranslation() { resolver_.item_conversion().install(small_item_table()); }
    // Reads the running count kept by this fixture's own resolver. GoogleTest builds a new fixture
    // for each test, so the count starts afresh for every row.
    std::uint64_t left_out() const { return resolver_.item_conversion().left_out(); }

    // Mutable because the const left_out() above calls item_conversion() on it.
    mutable Delvane::BlockResolverCache resolver_;
    // bedrock_item_stack takes only the stack, so the context reaches it through this binding. It
    // must stay declared after resolver_: it is constructed from it, and members are destroyed in
    // reverse order, which ends the binding first.
    Delvane::BoundBlockResolver bound_{resolver_};
};

TEST_P(JavaItemStackTranslation, GivesTheGamesItem) {
    const ItemCase& c = GetParam();
    const std::optional<nbt::tag_compound> bedrock = bedrock_item_stack(snbt(c.java));
    // Checked ahead of the early return, so that rows whose whole stack is dropped have their
    // count tested as well.
    EXPECT_EQ(left_out(), c.left_out) << c.kind;
    if (std::string(c.bedrock).empty()) {
        EXPECT_FALSE(bedrock.has_value()) << c.kind;
        return;
    }
    // ASSERT rather than EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(bedrock.has_value()) << c.kind;
    testkit::expect_compound(*bedrock, c.bedrock, c.kind);
}

// Makes one test per row, so a new row in kItemCases needs no other change to be run.
INSTANTIATE_TEST_SUITE_P(Items, JavaItemStackTranslation, ::testing::ValuesIn(kItemCases));

// Shulker boxes inside shulker boxes, far deeper than any save holds them:
// the conversion stops at a bound and counts what it left out.
TEST_F(JavaItemStackTranslation, DeepContainerNestingIsCutOffAndCounted) {
    constexpr int kLevels = 200;
    // The innermost item is plain stone, which the table knows, so nothing but the nesting can
    // cause a piece to be left out.
    nbt::tag_compound item = snbt(R"({id:"minecraft:stone",count:1})");
    // Each pass wraps the item built so far in one more shulker box, from the inside out, in the
    // components form: item goes into slot 0, the slot into a container list, the list into
    // components.
    for (int level = 0; level < kLevels; ++level) {
        nbt::tag_compound slot;
        slot.put("slot", 0);
        slot.put("item", std::move(item));
        nbt::tag_list container(nbt::tag_type::Compound);
        container.push_back(std::move(slot));
        nbt::tag_compound components;
        components.put("minecraft:container", std::move(container));
        // item was moved from above, so it is replaced by a new compound before the next box is
        // filled in.
        item = nbt::tag_compound();
        item.put("id", "minecraft:red_shulker_box");
        item.put("count", 1);
        item.put("components", std::move(components));
    }
    const std::optional<nbt::tag_compound> bedrock = bedrock_item_stack(item);
    ASSERT_TRUE(bedrock.has_value());
    int depth = 0;
    // Points into the converted stack, which has to outlive the walk; no compound is copied on the
    // way down.
    const nbt::tag_compound* level = &*bedrock;
    // Goes down through the first entry of Items until an item has no tag. That relies on the last
    // box kept having no tag at all, since a tag with an empty Items list would make the [0] below
    // read past its end.
    while (const nbt::tag_compound* tag = level->has_key("tag") ? &level->at("tag").as<nbt::tag_compound>() : nullptr) {
        level = &tag->at("Items").as<nbt::tag_list>()[0].as<nbt::tag_compound>();
        ++depth;
    }
    // The exact bound is not fixed here, only that some levels survive and not all 200 do.
    // Everything below the cut counts as one piece, however many boxes it holds.
    EXPECT_GT(depth, 0);
    EXPECT_LT(depth, kLevels);
    EXPECT_EQ(left_out(), 1u);
}

// A context whose assets hold no item table keeps the Java ids, with the
// block items the game renamed under their Bedrock names.
TEST(JavaItemStackWithoutTable, KeepsJavaIdsAndKnownRenames) {
    // No table is installed here, unlike in the fixture above.
    Delvane::BlockResolverCache resolver;
    Delvane::BoundBlockResolver bound(resolver);
    EXPECT_EQ(bedrock_item_name("minecraft:cobweb"), "minecraft:web");
    EXPECT_EQ(bedrock_item_name("minecraft:debug_thing"), "minecraft:debug_thing");
    // The same stack is dropped and counted when a table is installed that lacks its id. Without a
    // table an unknown id is no reason to drop it, so the count below stays 0.
    EXPECT_TRUE(bedrock_item_stack(snbt(R"({id:"minecraft:debug_thing",Count:1b})")).has_value());
    EXPECT_EQ(resolver.item_conversion().left_out(), 0u);
}

}  // namespace
}  // namespace korvel
