// Block entities of BDX files: the compounds built from command-block and
// chest records and raw NBT, container ids, replacement and erasure, limits,
// the bounds pass's NBT checks and the chunk frame of get_block_entities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_block_entity_store.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "nbt/tag_primitive.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;

// Little-endian NBT written byte by byte.
class LeNbt {
public:
    // Each writer returns the object itself, so a compound can be written as one chain that reads
    // in the order of its bytes.
    LeNbt& u8(std::uint8_t v) {
        bytes_.push_back(static_cast<char>(v));
        return *this;
    }
    // The low byte goes first: -20 becomes EC FF, and i32 writes its low half before its high
    // half, so there it becomes EC FF FF FF.
    LeNbt& i16(std::int16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    LeNbt& i32(std::int32_t v) {
        return i16(static_cast<std::int16_t>(v)).i16(static_cast<std::int16_t>(v >> 16));
    }
    // A string is a two-byte length and then its bytes, with no terminator: "id" is 02 00 69 64.
    // It serves both for names and for string values.
    LeNbt& text(const std::string& v) {
        i16(static_cast<std::int16_t>(v.size()));
        bytes_ += v;
        return *this;
    }
    // Writes the header of a named tag; the value must follow. Elements of a list have no header,
    // which is why the tests write a chest item's fields straight after the list's type and count.
    LeNbt& tag(std::uint8_t type, const std::string& name) { return u8(type).text(name); }
    // Closes the innermost open compound. The root needs one as well, so a chain has one end for
    // each compound it opened, list elements included.
    LeNbt& end() { return u8(0); }
    const std::string& bytes() const { return bytes_; }
    std::vector<std::uint8_t> vector() const { return {bytes_.begin(), bytes_.end()}; }

private:
    std::string bytes_;
};

// Writes the part that the command-block commands share: mode, command, name, last output, delay
// and four flags. The caller writes the command byte and any block fields first. The delay -20
// goes in as its unsigned bit pattern and has to come back signed.
BdxStream& command_block_record(BdxStream& s, std::uint32_t mode, std::uint8_t execute, std::uint8_t track,
                                std::uint8_t conditional, std::uint8_t redstone) {
    return s.u32(mode).text("say hi").text("Named").text("out").u32(static_cast<std::uint32_t>(-20)).u8(execute)
        .u8(track).u8(conditional).u8(redstone);
}

// The compound expected for such a record. Tags stand in byte order of their names, capitals
// before lower case, because the tests compare whole byte vectors. The mode has no tag, and the
// record's redstone flag shows up inverted as auto: 0 gives 1, and 1 gives 0.
std::vector<std::uint8_t> command_block_nbt(std::uint8_t execute, std::uint8_t track, std::uint8_t conditional,
                                            std::uint8_t automatic) {
    LeNbt nbt;
    nbt.tag(10, "")
        .tag(8, "Command").text("say hi")
        .tag(8, "CustomName").text("Named")
        .tag(1, "ExecuteOnFirstTick").u8(execute)
        .tag(8, "LastOutput").text("out")
        .tag(3, "TickDelay").i32(-20)
        .tag(1, "TrackOutput").u8(track)
        .tag(1, "auto").u8(automatic)
        .tag(1, "conditionalMode").u8(conditional)
        .tag(8, "id").text("CommandBlock")
        .end();
    return nbt.vector();
}

// Each test has its own registry, directory and structure. read must come before entities, which
// looks at the structure of the latest read. Members are destroyed in reverse order, so the
// structure goes before the registry it was built on.
class BdxBlockEntityTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_bdx_registry();
    testkit::TempDir dir;
    std::unique_ptr<BdxStructure> structure;

    Result<void> read(const BdxStream& s, bool bounds_only = false, bool keep = true) {
        const auto file = dir / "t.bdx";
        write_bdx(file, s.bytes());
        // A new structure replaces the previous one on each call, so a test can read several
        // streams in turn without entities or an offset carrying over. The file itself is
        // overwritten.
        structure = std::make_unique<BdxStructure>(*registry);
        // Both switches are set before read, since they decide what the read checks and stores.
        structure->set_bounds_only(bounds_only);
        structure->set_keep_block_entities(keep);
        return structure->read(file);
    }

    // Block entities of chunk (0, 0) by position within it.
    std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> entities(ChunkPos chunk = {0, 0}) {
        const auto found = structure->get_block_entities(std::span(&chunk, 1));
        EXPECT_TRUE(found.ok) << found.error;
        std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> out;
        // A requested chunk has an entry even when it holds no entities, so at does not throw for
        // it and the result is just empty.
        for (const BlockEntity& entity : found.value.at(chunk)) {
            // Positions have x and z within the chunk, and y starting at -64 for structure y 0.
            out[{entity.position.x, entity.position.y, entity.position.z}] = entity.nbt;
        }
        return out;
    }
};

TEST_F(BdxBlockEntityTest, ChestRecordsBecomeItemsInFileOrder) {
    auto s = stream().constant("minecraft:chest").constant("minecraft:stone");
    // The first field picks the block by its place among the constants, so 0 is the chest and 1
    // the stone. The last one is the number of items that follow.
    s.u8(40).u16(0).u16(0).u8(2);
    // The item's damage is unsigned in the record and signed in NBT, so 0xffff is expected as -1.
    s.text("minecraft:apple").u8(200).u16(0xffff).u8(3);
    s.text("minecraft:stick").u8(1).u16(7).u8(0);
    s.u8(14).u8(40).u16(1).u16(0).u8(0);  // an empty chest record on stone: no id
    s.end();
    ASSERT_TRUE(read(s).ok);
    LeNbt chest;
    // The item in slot 3 stays ahead of the one in slot 0: the list follows the file and is not
    // sorted by slot.
    chest.tag(10, "").tag(9, "Items").u8(10).i32(2);
    chest.tag(1, "Count").u8(200).tag(2, "Damage").i16(-1).tag(8, "Name").text("minecraft:apple").tag(1, "Slot").u8(3).end();
    chest.tag(1, "Count").u8(1).tag(2, "Damage").i16(7).tag(8, "Name").text("minecraft:stick").tag(1, "Slot").u8(0).end();
    chest.tag(8, "id").text("Chest").end();
    LeNbt empty;
    // The Items list is written even when it is empty, with element type 10 and count 0.
    empty.tag(10, "").tag(9, "Items").u8(10).i32(0).end();
    const auto found = entities();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at({0, -64, 0}), chest.vector());
    EXPECT_EQ(found.at({1, -64, 0}), empty.vector());
}

TEST_F(BdxBlockEntityTest, CommandBlockFlagsAndKinds) {
    auto s = stream().constant("minecraft:stone").u8(31).u8(117);
    command_block_record(s.u8(36).u16(0), 1, 1, 0, 1, 0).u8(14);   // repeating, auto 1
    command_block_record(s.u8(34).u16(0), 5, 0, 1, 0, 1).u8(14);   // pool block, mode 5 carried
    command_block_record(s.u8(35).u32(1), 5, 0, 0, 0, 0).u8(14);
    command_block_record(s.u8(27).u16(0).u16(0), 5, 0, 0, 0, 0).u8(14);
    // The cursor has moved to x 4 by now. This record adds an entity there but no block, which is
    // why the test counts four blocks and five entities.
    command_block_record(s.u8(26), 5, 1, 1, 1, 1);                 // entity only, no block
    s.end();
    std::vector<std::uint32_t> placed;
    ASSERT_TRUE(read(s).ok);
    EXPECT_EQ(structure->count_non_air_blocks().value, 4u);
    const auto found = entities();
    ASSERT_EQ(found.size(), 5u);
    // The arguments are execute, track, conditional and auto. This record had redstone 0, so auto
    // is 1; the block at x 1 had redstone 1 and gets 0.
    EXPECT_EQ(found.at({0, -64, 0}), command_block_nbt(1, 0, 1, 1));
    EXPECT_EQ(found.at({1, -64, 0}), command_block_nbt(0, 1, 0, 0));
    EXPECT_EQ(found.at({2, -64, 0}), command_block_nbt(0, 0, 0, 1));
    EXPECT_EQ(found.at({4, -64, 0}), command_block_nbt(1, 1, 1, 0));
}

TEST_F(BdxBlockEntityTest, PlacementsReplaceAndEraseEntities) {
    auto s = stream().constant("minecraft:chest");
    // A record at a position that already has an entity replaces it whole: item "a" is gone after
    // the next record, not joined with "b".
    s.u8(40).u16(0).u16(0).u8(1).text("a").u8(1).u16(0).u8(0);
    s.u8(40).u16(0).u16(0).u8(1).text("b").u8(1).u16(0).u8(0);  // replaces
    s.u8(14).u8(40).u16(0).u16(0).u8(0).place(0, 0);           // erased by a plain placement
    s.u8(14);
    // The entity is written first and the plain block placed on the same cell afterwards. With the
    // two swapped, the entity would stay.
    command_block_record(s.u8(26), 0, 0, 0, 0, 0).place(0, 0);  // erased too
    s.end();
    ASSERT_TRUE(read(s).ok);
    const auto found = entities();
    ASSERT_EQ(found.size(), 1u);
    LeNbt chest;
    chest.tag(10, "").tag(9, "Items").u8(10).i32(1);
    chest.tag(1, "Count").u8(1).tag(2, "Damage").i16(0).tag(8, "Name").text("b").tag(1, "Slot").u8(0).end();
    chest.tag(8, "id").text("Chest").end();
    EXPECT_EQ(found.at({0, -64, 0}), chest.vector());
}

TEST_F(BdxBlockEntityTest, RunsEraseEntitiesAlongTheirLength) {
    // Four entities are stored with no extras and fourteen with ten, against a run of five blocks,
    // so the map is smaller than the run in one pass and larger in the other. The outcome must be
    // the same.
    for (const int extra : {0, 10}) {
        auto s = stream().constant("minecraft:chest").constant("minecraft:stone");
        // Entities at z = 0..2 and, off the run's column, at x = 1; with extra ones the map outgrows the run.
        for (int z = 0; z < 3; ++z) s.u8(40).u16(0).u16(0).u8(0).u8(18);
        // The cursor stands at z 3 after the loop. This steps to x 1, stores an entity there and
        // steps back to x 0, so a run that erased by z alone would wrongly remove it.
        s.u8(14).u8(40).u16(0).u16(0).u8(0).u8(15);
        // Each extra entity sits one block higher in the same column, at y 1 to 10 and z 3. The
        // run passes beneath them, so they must survive.
        for (int i = 0; i < extra; ++i) s.u8(16).u8(40).u16(0).u16(0).u8(0);
        // Goes back down by the height just climbed and back by two in z, so the run starts at z
        // 1.
        s.u8(23).u32(static_cast<std::uint32_t>(-extra)).u8(12).u32(static_cast<std::uint32_t>(-2));
        for (int k = 0; k < 5; ++k) s.place(1, 1).u8(18);  // z = 1..5
        s.end();
        ASSERT_TRUE(read(s).ok) << extra;
        const auto found = entities();
        // The run erases z 1 and 2. What remains is the entity at z 0, the one at x 1 and the
        // extras, hence 2 + extra.
        EXPECT_EQ(found.size(), 2u + extra) << extra;
        EXPECT_TRUE(found.contains({0, -64, 0}));
        EXPECT_TRUE(found.contains({1, -64, 3}));
    }
}

TEST_F(BdxBlockEntityTest, RawNbtKeepsItsIdUnlessItsBlockIsAContainer) {
    LeNbt sign;
    // The root has a name on purpose: the stored form is written with an empty one.
    sign.tag(10, "root name").tag(8, "id").text("Sign").tag(3, "n").i32(5).end();
    auto s = stream().constant("minecraft:stone").constant("minecraft:barrel");
    s.u8(41).u16(0).u16(0).u16(0).raw(sign.bytes()).u8(14);
    // The same payload on a barrel, the second constant, gets the block's own id in place of
    // "Sign".
    s.u8(41).u16(1).u16(0).u16(9).raw(sign.bytes()).end();
    ASSERT_TRUE(read(s).ok);
    const auto found = entities();
    LeNbt kept;
    kept.tag(10, "").tag(8, "id").text("Sign").tag(3, "n").i32(5).end();
    LeNbt barrel;
    // Only the id changes; the other tag, n, is carried over as it was.
    barrel.tag(10, "").tag(8, "id").text("Barrel").tag(3, "n").i32(5).end();
    EXPECT_EQ(found.at({0, -64, 0}), kept.vector());
    EXPECT_EQ(found.at({1, -64, 0}), barrel.vector());
}

TEST_F(BdxBlockEntityTest, RawNbtUpToTheSizeLimit) {
    // One byte array: 12 bytes of framing around the data once stored.
    const auto payload = [](std::size_t data_bytes) {
        // The stored form has 3 bytes for the unnamed root, 4 for the header of "a", 4 for the
        // array's length and 1 for the end: 12 in all. The long root name is not among them, so
        // the limit is seen to apply to the stored bytes and not to those in the file.
        LeNbt nbt;
        nbt.tag(10, "a long root name").tag(7, "a").i32(static_cast<std::int32_t>(data_bytes));
        return nbt.bytes() + std::string(data_bytes, 'x') + std::string(1, '\0');
    };
    const auto command = [&](std::size_t data_bytes) {
        return stream().constant("minecraft:stone").u8(41).u16(0).u16(0).u16(0).raw(payload(data_bytes)).end();
    };
    ASSERT_TRUE(read(command(4194304 - 12)).ok);
    // Exactly 4,194,304 bytes are still accepted. One more data byte makes 4,194,305 and is
    // refused.
    EXPECT_EQ(entities().at({0, -64, 0}).size(), 4194304u);
    EXPECT_EQ(read(command(4194304 - 11)).error, "解析 BDX 失败: command #2 decoded offset 22: BDX 方块实体 NBT 超过大小限制");
    // Far past the limit the payload is refused before it is read whole.
    EXPECT_EQ(read(command(std::size_t{8} << 20)).error,
              "解析 BDX 失败: command #2 decoded offset 22: BDX 方块实体 NBT 超过大小限制");
    // With bounds only, the same payload passes: the size limit belongs to reads that build the
    // entity.
    EXPECT_TRUE(read(command(std::size_t{8} << 20), true).ok);
}

// A file of a million and one empty chests (7 bytes each in the program) is
// refused at a small budget by the bytes its entities take; the store's test
// below keeps as many at the default one.
TEST_F(BdxBlockEntityTest, AMillionChestsAreRefusedByTheBudget) {
    constexpr std::uint32_t kChests = 1000001;
    constexpr std::uint16_t kRow = 1000;
    auto s = stream().constant("minecraft:chest");
    // Chests lie in rows of 1000 along z, each at a new position. Repeated positions would replace
    // one another and never fill the budget.
    for (std::uint32_t i = 0; i < kChests; ++i) {
        // After a row the cursor is at z 1000, so it steps one in x and 1000 back in z. The
        // negative step is written as its unsigned 16-bit pattern.
        if (i > 0 && i % kRow == 0) s.u8(14).u8(24).u16(static_cast<std::uint16_t>(-kRow));  // the next row
        s.u8(40).u16(0).u16(0).u8(0).u8(18);
    }
    const auto file = dir / "chests.bdx";
    write_bdx(file, s.end().bytes());
    constexpr std::uint64_t kSmallBudget = 4 << 20;
    BdxStructure refused(*registry);
    // The budget has to be set before the read, so this test builds its own structure instead of
    // using the fixture's read.
    refused.set_soft_memory_budget(kSmallBudget);
    // Only the end of the message is compared. The command at which the budget runs out depends on
    // what an entry costs, so the front of the message is left open.
    EXPECT_THAT(refused.read(file).error,
                ::testing::EndsWith("BDX block entities exceed soft_memory_budget (4194304 bytes)"));
}

TEST_F(BdxBlockEntityTest, MalformedNbtInEachMode) {
    const auto with_payload = [](const std::string& nbt) {
        return stream().constant("minecraft:stone").u8(41).u16(0).u16(0).u16(0).raw(nbt).end();
    };
    // Builds a root with the given number of compounds nested inside it, each named "a", and
    // closes them all, which takes depth + 1 end bytes.
    const auto nested = [](int depth) {
        LeNbt nbt;
        nbt.tag(10, "");
        for (int i = 0; i < depth; ++i) nbt.tag(10, "a");
        for (int i = 0; i <= depth; ++i) nbt.end();
        return nbt.bytes();
    };
    LeNbt string_root;
    string_root.tag(8, "").text("x");
    // A list of type 0 that claims one element: there is no way to read that element, so it is
    // invalid. The same type with a count of 0 is an ordinary empty list and must pass.
    LeNbt untyped_list;
    untyped_list.tag(10, "").tag(9, "l").u8(0).i32(1).end();
    LeNbt empty_untyped_list;
    empty_untyped_list.tag(10, "").tag(9, "l").u8(0).i32(0).end();
    LeNbt bad_type;
    bad_type.tag(10, "").tag(13, "x").end();
    // The position is that of the command and not of the bad byte, so one prefix serves for all
    // payloads here.
    const std::string prefix = "解析 BDX 失败: command #2 decoded offset 22: ";

    // The two modes check NBT with different code and word the same fault differently, so each
    // message is tied to its mode.
    EXPECT_EQ(read(with_payload(string_root.bytes()), true).error, prefix + "BDX NBT root is not compound");
    EXPECT_EQ(read(with_payload(string_root.bytes())).error, prefix + "Tag is not a compound");
    EXPECT_EQ(read(with_payload(untyped_list.bytes()), true).error, prefix + "BDX NBT type invalid: 0");
    EXPECT_TRUE(read(with_payload(empty_untyped_list.bytes()), true).ok);
    EXPECT_EQ(read(with_payload(bad_type.bytes()), true).error, prefix + "BDX NBT type invalid: 13");
    EXPECT_EQ(read(with_payload(bad_type.bytes())).error, prefix + "Invalid tag type: 13");
    EXPECT_TRUE(read(with_payload(nested(128)), true).ok);
    // The nesting limit is part of the bounds pass: 128 levels below the root pass and 129 do not,
    // while the full read takes 129.
    EXPECT_EQ(read(with_payload(nested(129)), true).error, prefix + "BDX NBT nesting too deep");
    EXPECT_TRUE(read(with_payload(nested(129))).ok);
    // Ten bytes are the root's 3, the first child's 4 and 3 of the second child's header, so the
    // cut falls just before its one-letter name.
    EXPECT_EQ(read(with_payload(nested(3).substr(0, 10)), true).error, prefix + "NBT compound type truncated");
}

TEST_F(BdxBlockEntityTest, WithoutKeepingPayloadsAreCheckedButNotStored) {
    auto s = stream().constant("minecraft:chest");
    s.u8(40).u16(0).u16(0).u8(1).text("a").u8(1).u16(0).u8(0).end();
    ASSERT_TRUE(read(s, false, false).ok);
    // Nothing was kept, yet the chunk asked for is still in the result, with an empty list.
    EXPECT_TRUE(entities().empty());
    auto cut = stream().constant("minecraft:chest");
    // The record stops after the item's count. The error shows that items are parsed to their end
    // even when they are not stored.
    cut.u8(40).u16(0).u16(0).u8(1).text("a").u8(1);
    EXPECT_EQ(read(cut, false, false).error, "解析 BDX 失败: command #2 decoded offset 22: chest item damage truncated");
}

TEST_F(BdxBlockEntityTest, PositionsInTheChunkFrameFollowTheOffset) {
    // Entities at file (0,0,0) and (17,2,-1): min corner (0,0,-1), so structure (0,0,1) and (17,2,0).
    auto s = stream().constant("minecraft:chest");
    s.u8(40).u16(0).u16(0).u8(0);
    s.u8(20).u16(17).u8(22).u16(2).u8(19).u8(40).u16(0).u16(0).u8(0).end();
    ASSERT_TRUE(read(s).ok);
    // Blocks span x 0 to 17, y 0 to 2 and z -1 to 0, which gives 18 by 3 by 2.
    EXPECT_EQ(structure->size(), (Size{18, 3, 2}));
    // Chunk (5, 5) lies outside the structure; it must come back as an empty list and not be
    // missing or fail.
    const std::array<ChunkPos, 3> chunks{ChunkPos{0, 0}, ChunkPos{1, 0}, ChunkPos{5, 5}};
    auto found = structure->get_block_entities(chunks);
    ASSERT_TRUE(found.ok);
    ASSERT_EQ(found.value.size(), 3u);
    ASSERT_EQ(found.value.at({0, 0}).size(), 1u);
    EXPECT_EQ(found.value.at({0, 0})[0].position, (BlockPos{0, -64, 1}));
    ASSERT_EQ(found.value.at({1, 0}).size(), 1u);
    // x 17 is 1 in chunk 1, and y 2 becomes -64 + 2 = -62.
    EXPECT_EQ(found.value.at({1, 0})[0].position, (BlockPos{1, -62, 0}));
    EXPECT_TRUE(found.value.at({5, 5}).empty());

    structure->set_offset({-5, 1, 20});
    EXPECT_EQ(structure->size(), (Size{23, 4, 22}));
    const std::array<ChunkPos, 2> moved{ChunkPos{-1, 1}, ChunkPos{0, 1}};
    found = structure->get_block_entities(moved);
    ASSERT_TRUE(found.ok);
    ASSERT_EQ(found.value.at({-1, 1}).size(), 1u);
    // With the offset, x 0 - 5 = -5 is 11 in chunk -1, y is -64 + 1 = -63, and z 1 + 20 = 21 is 5
    // in chunk 1.
    EXPECT_EQ(found.value.at({-1, 1})[0].position, (BlockPos{11, -63, 5}));
    ASSERT_EQ(found.value.at({0, 1}).size(), 1u);
    // The second entity goes to x 17 - 5 = 12, y -64 + 2 + 1 = -61 and z 0 + 20 = 20, which is 4
    // in chunk 1.
    EXPECT_EQ(found.value.at({0, 1})[0].position, (BlockPos{12, -61, 4}));

    // The entity at y 0 would land at -3. Entities below structure y 0 are left out of the result
    // and not moved up.
    structure->set_offset({0, -3, 0});  // everything below structure y 0
    EXPECT_TRUE(structure->get_block_entities(std::span(chunks).first(2)).value.at({0, 0}).empty());
    structure->set_offset({2147483647, 0, 0});
    // 18 + 2,147,483,647 would overflow, so the size stops at the int32 maximum.
    EXPECT_EQ(structure->size().x, 2147483647);
}

// An entity costs what the heap gives it: its node (link, position and
// vector), its bucket slot and its bytes' block at their capacity.
TEST(BdxBlockEntityStore, AnEntityCountsItsNodeSlotAndBytes) {
    // One pointer is the node's link and the other its bucket slot. It is a lower bound, so the
    // test uses GE and leaves room for what the heap adds.
    constexpr std::uint64_t kNodeAndSlotAtLeast =
        2 * sizeof(void*) + sizeof(BlockPos) + sizeof(std::vector<std::uint8_t>);
    for (const std::size_t size : {0, 1, 29, 1000}) {
        std::vector<std::uint8_t> bytes(size);
        EXPECT_GE(kept_block_entity_bytes(bytes), kNodeAndSlotAtLeast + size) << size;
        // Capacity now exceeds size, and the cost must follow it, since the heap block is as large
        // as the capacity.
        bytes.reserve(4 * size + 64);
        EXPECT_GE(kept_block_entity_bytes(bytes), kNodeAndSlotAtLeast + bytes.capacity()) << size;
    }
}

// No count bounds the store: past a million entities (the map filled
// directly, as a file's chests would fill it) one more is kept at the
// default budget.
TEST(BdxBlockEntityStore, KeepsAMillionAndOneAtTheDefaultBudget) {
    auto registry = make_bdx_registry();
    constexpr std::int32_t kFilled = 1000000;
    const nbt::tag_compound compound{{"n", std::int32_t(1)}};
    // The bytes that storing the compound as a chest gives: the id is added by the store, as the
    // compound itself only has n.
    const std::vector<std::uint8_t> bytes = LeNbt().tag(10, "").tag(8, "id").text("Chest").tag(3, "n").i32(1).end().vector();
    BdxBlockEntityMap map;
    map.reserve(kFilled + 1);
    for (std::int32_t x = 0; x < kFilled; ++x) map.try_emplace({x, 0, 0}, bytes);
    KeptBytes kept("BDX block entities");
    kept.set_limit(kDefaultSoftMemoryBudget);
    // The map was filled without the store, so its cost is entered by hand. The held total must
    // match the map for the final check to hold.
    kept.add(kFilled * kept_block_entity_bytes(bytes));
    // x -1 is outside the filled range 0 to 999,999, so this adds an entry and does not replace
    // one.
    store_block_entity({map, kept, true, *registry}, {-1, 0, 0}, compound, kChest);
    EXPECT_EQ(map.size(), static_cast<std::size_t>(kFilled) + 1);
    EXPECT_EQ(map.at({-1, 0, 0}), bytes);
    EXPECT_EQ(kept.held(), (kFilled + 1) * kept_block_entity_bytes(bytes));
}

// Rebasing moves each entry's node to its new position: the entity stays
// where it was in memory, so no second copy of the map is ever made.
TEST(BdxBlockEntityStore, RebasingMovesEntriesInPlace) {
    BdxBlockEntityMap map;
    map.try_emplace({5, -3, 7}, std::vector<std::uint8_t>{1});
    map.try_emplace({6, 10, -2}, std::vector<std::uint8_t>{2, 2});
    // The addresses are taken before rebasing; comparing them afterwards tells a moved node from a
    // copied vector, which equal contents could not.
    const std::vector<std::uint8_t>* first = &map.at({5, -3, 7});
    const std::vector<std::uint8_t>* second = &map.at({6, 10, -2});
    // The given corner is subtracted from each position: (5, -3, 7) becomes (0, 0, 9), and (6, 10,
    // -2) becomes (1, 13, 0).
    rebase_block_entities(map, {5, -3, -2});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(&map.at({0, 0, 9}), first);
    EXPECT_EQ(&map.at({1, 13, 0}), second);
    EXPECT_EQ(map.at({1, 13, 0}), (std::vector<std::uint8_t>{2, 2}));
}

// Entities stored again at one position cost one entry; new positions count
// until the budget, and erasing gives their bytes back.
TEST(BdxBlockEntityStore, KeptBytesStayWithinTheBudget) {
    auto registry = make_bdx_registry();
    BdxBlockEntityMap map;
    KeptBytes kept("BDX block entities");
    const nbt::tag_compound compound{{"n", std::int32_t(1)}};
    const std::uint64_t entry =
        kept_block_entity_bytes(LeNbt().tag(10, "").tag(8, "id").text("Chest").tag(3, "n").i32(1).end().vector());
    // Room for exactly three entries: a total equal to the limit is still allowed, and the fourth
    // position is the first to be refused.
    kept.set_limit(3 * entry);
    const BdxBlockEntityTarget target{map, kept, true, *registry};
    // Each new store has to give back the cost of the entry it replaces. Otherwise the fourth
    // round would already go over the budget.
    for (int i = 0; i < 1000; ++i) store_block_entity(target, {0, 0, 0}, compound, kChest);
    store_block_entity(target, {0, 0, 1}, compound, kChest);
    store_block_entity(target, {0, 0, 2}, compound, kChest);
    EXPECT_EQ(kept.held(), 3 * entry);
    // The inner try checks the message and throws again, because EXPECT_THROW checks only the type
    // and must still see the exception.
    EXPECT_THROW(
        try { store_block_entity(target, {0, 0, 3}, compound, kChest); } catch (const std::length_error& error) {
            EXPECT_STREQ(error.what(),
                         ("BDX block entities exceed soft_memory_budget (" + std::to_string(3 * entry) + " bytes)").c_str());
            throw;
        },
        std::length_error);
    // Starts at z 1 and covers two positions, so z 1 and 2 go, and z 0 is left for the single
    // erase.
    erase_block_entities_along_z(target, {0, 0, 1}, 2);
    erase_block_entity(target, {0, 0, 0});
    // Only the three accepted positions were erased, so an empty map also shows that the refused
    // store left no entry behind.
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(kept.held(), 0u);
}

}  // namespace
}  // namespace korvel
