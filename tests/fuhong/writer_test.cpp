/*
 * Builds small structures in memory, writes them with write_fuhong into a temporary directory and
 * compares the files byte for byte. Version 4 output is checked against literal JSON, and version
 * 5 by deciphering it and comparing it with the version 4 text of the same structure. Refusals are
 * checked by their exact message and by what is left on disk. The structures and the writer must
 * share the fixture's registry, since blocks are stored as runtime ids that only have meaning
 * there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/fuhong_output.hpp"
#include "formats/fuhong_gangban/fuhong_structure.hpp"
#include "formats/fuhong_gangban/fuhong_writer.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using fuhong_test::StoreStructure;

// Takes the palette as ready JSON text, already quoted and separated by commas, so a test spells
// out the exact order and escaping it expects. The text stops inside the "block" array, where the
// entries follow.
std::string prefix_of(const std::string& blocks_list) { return "{\"BlocksList\":[" + blocks_list + "],\"Build_Info\":{},\"FuHongBuild\":[{\"block\":["; }
// The start stays at 0, 0 even when blocks lie in several chunks, because the entries hold
// coordinates of the whole structure: a block at x 17 is written as 17, not as 1 within its chunk.
const std::string kSuffix = "],\"startX\":0,\"startZ\":0}],\"TimeUsed\":\"0ms\"}";

class FuHongWriterTest : public ::testing::Test {
protected:
    Result<void> write(const IStructure& structure, StructureId target, const std::string& name,
                       std::uint64_t budget = kDefaultSoftMemoryBudget) {
        ConversionOptions options;
        options.limits.soft_memory_budget = budget;
        return write_fuhong(structure, blocks.registry, target, dir / name, options);
    }
    std::string text_of(const std::string& name) {
        const auto bytes = testkit::read_file_bytes(dir / name);
        return std::string(bytes.begin(), bytes.end());
    }

    fuhong_test::SmallRegistry blocks;
    testkit::TempDir dir;
};

TEST_F(FuHongWriterTest, SingleStoneDocument) {
    StoreStructure structure(blocks.registry, {1, 1, 1});
    structure.store.set_block({0, 0, 0}, blocks.stone);
    ASSERT_TRUE(write(structure, kFuHongV4Id, "one.json").ok);
    // An entry is palette index, aux, then parallel lists of x, y and z. Air holds index 0 though
    // no air is written, so the first real block gets index 1.
    EXPECT_EQ(text_of("one.json"), prefix_of(R"("minecraft:air","minecraft:stone")") + "[1,0,[0],[0],[0]]" + kSuffix);
}

TEST_F(FuHongWriterTest, GroupsAndOrder) {
    // Granite is stone with aux 1: one palette name, two entries; an unknown id is "minecraft:unknown".
    StoreStructure structure(blocks.registry, {20, 2, 20});
    structure.store.set_block({17, 0, 0}, blocks.stone);  // chunk (1, 0)
    structure.store.set_block({0, 0, 17}, blocks.stone);  // chunk (0, 1)
    structure.store.set_block({1, 1, 0}, blocks.stone);   // chunk (0, 0), y 1
    structure.store.set_block({2, 0, 0}, blocks.stone);   // chunk (0, 0), y 0
    structure.store.set_block({3, 0, 0}, blocks.granite);
    structure.store.set_block({4, 0, 0}, 999);
    structure.store.set_block({5, 0, 0}, blocks.slab_top);
    // Stone shows the walk: chunk (0, 0) first, with y 0 before y 1 although its x is larger, then
    // chunk (0, 1), then (1, 0). Palette indices follow the first meeting, but entries need not:
    // the slab, index 3, comes before the unknown block, index 2.
    ASSERT_TRUE(write(structure, kFuHongV4Id, "groups.json").ok);
    EXPECT_EQ(text_of("groups.json"),
              prefix_of(R"("minecraft:air","minecraft:stone","minecraft:unknown",)"
                        R"("minecraft:stone_slab[stone_slab_type=stone,top_slot_bit=true]")") +
                  "[1,0,[2,1,0,17],[0,1,0,0],[0,0,17,0]],[1,1,[3],[0],[0]],"
                  "[3,0,[5],[0],[0]],[2,0,[4],[0],[0]]" +
                  kSuffix);
}

TEST_F(FuHongWriterTest, ExtrasOfCommandBlocksContainersAndSigns) {
    const std::uint32_t sign = blocks.registry.get_or_assign_runtime_id(BlockState{"minecraft:oak_sign", {}, 0});
    const std::uint32_t wire = blocks.registry.get_or_assign_runtime_id(BlockState{
        "minecraft:redstone_wire", {{"redstone_signal", BlockStatePropertyType::int_value, "3"}}, 0});
    StoreStructure structure(blocks.registry, {8, 1, 1});
    // Two blocks of each kind, of which only the first gets a block entity below. The second shows
    // the default that keeps the extra list in step with the coordinates: ["",0,0,""] for a
    // command block, [] for a chest and "" for a sign.
    for (std::int32_t x = 0; x < 2; ++x) {
        structure.store.set_block({x, 0, 0}, blocks.command_block);
        structure.store.set_block({x + 2, 0, 0}, blocks.chest);
        structure.store.set_block({x + 4, 0, 0}, sign);
    }
    structure.store.set_block({6, 0, 0}, wire);
    // Becomes ["say hi",3,1,"n"]: command, delay, auto flag and name. Any nonzero auto is not
    // copied as it stands; the 5 here comes out as 1.
    nbt::tag_compound command{{"Command", "say hi"}, {"TickDelay", std::int32_t{3}}, {"auto", std::int8_t{5}},
                              {"CustomName", "n"}};
    nbt::tag_list items(nbt::tag_type::Compound);
    // Written as ["minecraft:apple",0,2,4], that is name, damage, count and slot, whatever the
    // order of the tags.
    items.push_back(nbt::tag_compound{{"Name", "minecraft:apple"}, {"Count", std::int8_t{2}},
                                      {"Damage", std::int16_t{0}}, {"Slot", std::int8_t{4}}});
    // An item with no name, or with an empty one as in the next, is left out of the list instead
    // of being written with blanks.
    items.push_back(nbt::tag_compound{{"Count", std::int8_t{1}}});
    items.push_back(nbt::tag_compound{{"Name", ""}});
    nbt::tag_compound chest;
    chest.put("Items", std::move(items));
    nbt::tag_compound sign_data{{"FrontText", nbt::tag_compound{{"Text", "hello"}}}};
    structure.store.set_block_entity({0, 0, 0}, nbt_to_le_bytes(command));
    structure.store.set_block_entity({2, 0, 0}, nbt_to_le_bytes(chest));
    structure.store.set_block_entity({4, 0, 0}, nbt_to_le_bytes(sign_data));
    ASSERT_TRUE(write(structure, kFuHongV4Id, "extras.json").ok);
    // The wire's state list mentions a signal: it is no sign and has no extra element.
    EXPECT_EQ(text_of("extras.json"),
              prefix_of(R"("minecraft:air","minecraft:command_block","minecraft:chest","minecraft:oak_sign",)"
                        R"("minecraft:redstone_wire[redstone_signal=3]")") +
                  R"([2,0,[2,3],[0,0],[0,0],[[["minecraft:apple",0,2,4]],[]]],)"
                  R"([1,0,[0,1],[0,0],[0,0],[["say hi",3,1,"n"],["",0,0,""]]],)"
                  R"([3,0,[4,5],[0,0],[0,0],["hello",""]],[4,0,[6],[0],[0]])" +
                  kSuffix);
}

TEST_F(FuHongWriterTest, VersionFiveIsTheEncipheredVersionFourText) {
    StoreStructure structure(blocks.registry, {40, 3, 40});
    // The diagonal reaches both ends of x and z and all three layers, so the size read back can
    // equal the source size even if it is taken from the blocks alone. Even steps are chests and
    // odd ones stone, hence the two positions checked below.
    for (std::int32_t i = 0; i < 40; ++i) structure.store.set_block({i, i % 3, 39 - i}, i % 2 ? blocks.stone : blocks.chest);
    ASSERT_TRUE(write(structure, kFuHongV4Id, "twin.json").ok);
    ASSERT_TRUE(write(structure, kFuHongV5Id, "twin.fhbuild").ok);
    EXPECT_EQ(fuhong_test::decipher_v5_file(dir / "twin.fhbuild"), text_of("twin.json"));
    // And both read back to the same blocks.
    for (const auto& [id, name] : {std::pair{kFuHongV4Id, "twin.json"}, std::pair{kFuHongV5Id, "twin.fhbuild"}}) {
        FuHongStructure read(blocks.registry, id);
        ASSERT_TRUE(read.read(dir / name).ok);
        EXPECT_EQ(read.size(), (Size{40, 3, 40}));
        EXPECT_EQ(fuhong_test::block_at(read, 0, 0, 39), blocks.chest);
        EXPECT_EQ(fuhong_test::block_at(read, 1, 1, 38), blocks.stone);
    }
}

TEST_F(FuHongWriterTest, Failures) {
    StoreStructure air(blocks.registry, {2, 2, 2});
    // One cell is set to air explicitly and the other seven are never set; neither kind counts as
    // an exported block.
    air.store.set_block({0, 0, 0}, blocks.registry.air_runtime_id);
    EXPECT_EQ(write(air, kFuHongV4Id, "air.json").error, "FuHong 未导出任何方块");
    // The same air structure would also fail for having no blocks, so this message, like the
    // budget one below, shows that those arguments are refused first.
    EXPECT_EQ(write(air, kFuHongV3Id, "v3.json").error, "FuHong writer 收到不支持的版本");
    EXPECT_EQ(write(StoreStructure(blocks.registry, {0, 1, 1}), kFuHongV4Id, "empty.json").error, "FuHong 输出尺寸无效");
    EXPECT_EQ(write(air, kFuHongV4Id, "budget.json", 65535).error, "FuHong writer soft_memory_budget 至少需要 64 KiB");

    // 65536 / 32 = 2048 blocks at most, also when the source cannot count them.
    StoreStructure many(blocks.registry, {64, 1, 33});
    for (std::int32_t x = 0; x < 64; ++x)
        for (std::int32_t z = 0; z < 33; ++z) many.store.set_block({x, 0, z}, blocks.stone);
    const std::string budget = "FuHong writer 的 JSON 坐标数组超过 soft_memory_budget；当前协议不支持安全 spool";
    EXPECT_EQ(write(many, kFuHongV4Id, "many.json", 65536).error, budget);
    many.count_fails = true;
    EXPECT_EQ(write(many, kFuHongV4Id, "many.json", 65536).error, budget);
    EXPECT_FALSE(std::filesystem::exists(dir / "many.json"));
}

// A row of `count` chests along x, each holding `items` named items, or,
// with `empty_items`, that many empty compounds.
std::unique_ptr<StoreStructure> chests(const fuhong_test::SmallRegistry& blocks, std::int32_t count, int items,
                                       bool empty_items = false) {
    auto structure = std::make_unique<StoreStructure>(blocks.registry, Size{count, 1, 1});
    for (std::int32_t x = 0; x < count; ++x) {
        nbt::tag_list list(nbt::tag_type::Compound);
        for (int slot = 0; slot < items; ++slot) {
            if (empty_items) {
                // Inside an NBT list an empty compound is a single end byte, so the serialized
                // form stays tiny while the parsed tree needs a whole object for each.
                list.push_back(nbt::tag_compound{});
                continue;
            }
            // The cast keeps only the low eight bits, so slots repeat in the 3,000-item case; that
            // test depends on the amount of data, not on distinct slots.
            list.push_back(nbt::tag_compound{{"Name", "minecraft:apple"}, {"Count", std::int8_t{1}},
                                             {"Damage", std::int16_t{0}}, {"Slot", static_cast<std::int8_t>(slot)}});
        }
        nbt::tag_compound chest;
        chest.put("Items", std::move(list));
        structure->store.set_block({x, 0, 0}, blocks.chest);
        structure->store.set_block_entity({x, 0, 0}, nbt_to_le_bytes(chest));
    }
    return structure;
}

// What the writers keep of block entities counts in the budget beside the
// coordinates: the extra elements' text, the walked column's entity bytes and
// a tree while it is read. Past it they refuse; what fits is written as at
// the default budget. At 64 KiB, 1,000 chests' coordinates (32 KB) fit alone.
TEST_F(FuHongWriterTest, BlockEntitiesCountInTheBudget) {
    constexpr std::uint64_t kBudget = 65536;
    const std::string refusal = "FuHong writer 的方块实体超过 soft_memory_budget；当前协议不支持安全 spool";
    struct Case {
        const char* what;
        std::unique_ptr<StoreStructure> structure;
        bool refused;
    };
    std::vector<Case> cases;
    // Some 50 bytes of text a chest: 50 KB beside them.
    cases.push_back({"text of many chests", chests(blocks, 1000, 2), true});
    // 3,000 items, 150 KB of entity bytes in one column.
    cases.push_back({"one full column", chests(blocks, 1, 3000), true});
    // 20 KB of bytes, over a megabyte of tree.
    cases.push_back({"empty compounds", chests(blocks, 1, 20000, true), true});
    // 100 chests need about 3 KB of coordinates and 5 KB of text, well inside 64 KiB. Keep this
    // case last: it leaves a file named "small" behind, and the refused cases check that no such
    // file exists.
    cases.push_back({"chests that fit", chests(blocks, 100, 2), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const StructureId target : {kFuHongV4Id, kFuHongV5Id}) {
            const Result<void> written = write(*c.structure, target, "small", kBudget);
            if (c.refused) {
                EXPECT_EQ(written.error, refusal);
                EXPECT_FALSE(std::filesystem::exists(dir / "small"));
                continue;
            }
            ASSERT_TRUE(written.ok) << written.error;
            ASSERT_TRUE(write(*c.structure, target, "default").ok);
            // For version 5 this compares the enciphered bytes, so the budget may decide whether a
            // file is written but must not change its contents.
            EXPECT_EQ(text_of("small"), text_of("default"));
        }
    }
}

std::string cipher_failure(std::string_view text) {
    try {
        encipher_fuhong_v5(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

TEST_F(FuHongWriterTest, CipherFailureLeavesTheTargetUntouched) {
    // U+D790 at rune 1 becomes (0xD790 ^ K[1]) + 1 = 0xD800, a surrogate.
    EXPECT_EQ(cipher_failure("a\xED\x9E\x90"), "FuHongV5 加密 rune 越界");
    // A follower byte where a lead is due is invalid, while a sequence that the text's end cuts
    // short is reported as truncated. In the last call the third byte is present but is no
    // follower, so that one is invalid again.
    EXPECT_EQ(cipher_failure("a\x80"), "FuHongV5 输入包含无效 UTF-8");
    EXPECT_EQ(cipher_failure("a\xE4\xB8"), "FuHongV5 输入 UTF-8 截断");
    EXPECT_EQ(cipher_failure("\xE4\xB8\x41"), "FuHongV5 输入包含无效 UTF-8");
    // In a document the name's third rune is rune 34, which has the same key byte and shift as rune 1.
    const std::uint32_t odd = blocks.registry.get_or_assign_runtime_id(BlockState{"a:\xED\x9E\x90", {}, 0});
    StoreStructure structure(blocks.registry, {1, 1, 1});
    structure.store.set_block({0, 0, 0}, odd);
    // The old file must survive a failure that comes only once text is being enciphered, so the
    // writer cannot open the target for writing up front.
    testkit::write_file_text(dir / "kept.fhbuild", "old");
    EXPECT_EQ(write(structure, kFuHongV5Id, "kept.fhbuild").error, "序列化 FuHong 失败: FuHongV5 加密 rune 越界");
    EXPECT_EQ(text_of("kept.fhbuild"), "old");
    // One entry means that only the kept file is there and no temporary output stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace korvel
