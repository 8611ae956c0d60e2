// Block-entity bytes, their type rules when stored, and reading records back.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "adapter_test_support.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tree_footprint.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::InstalledRegistry;

// Checks how block entities become little-endian NBT bytes, how those bytes are kept in a chunk's
// record, and how a record is read back into entities. The byte tests call nbt_to_le_bytes
// directly. The others install a registry, open a world in a temporary folder, and go through
// save_block_entities, save_chunks or load_block_entities. To feed the reader shapes the normal
// save would alter or refuse, they write raw records with adapter.world->saveNbt, mostly built by
// named_compound. Budget tests set soft_memory_budget on the adapter before a call, and the same
// adapter can then be used again with another budget.
struct RecordedWorld {
    // Declared before the adapter so that it is destroyed after it: members go in reverse order,
    // and the folder object must outlive the world opened inside it.
    testkit::TempDir temp;
    BedrockWorldAdapter adapter;
    RecordedWorld() {
        auto opened = BedrockWorldAdapter::open(temp / "world", testkit::writable_options(temp.path()));
        // ASSERT_ macros return from the function and cannot be used in a constructor, so a failed
        // open is only recorded here.
        EXPECT_TRUE(opened.ok) << opened.error;
        adapter = std::move(opened.value);
    }
    // Reads the record's raw bytes without parsing them, so a test can tell an untouched record
    // from a rewritten one. A chunk with no record gives empty bytes.
    Bytes stored_record(ChunkPos pos) {
        const auto record = adapter.world->loadNbt(pos);
        EXPECT_TRUE(record.ok) << record.error;
        return record.value;
    }
};

// One named little-endian compound, as a record holds it.
Bytes named_compound(const std::string& name, const nbt::tag_compound& compound) {
    std::ostringstream stream(std::ios::binary);
    // The byte order is named because the library writes big-endian by default.
    nbt::io::stream_writer(stream, endian::little).write_tag(name, compound);
    const std::string text = std::move(stream).str();
    return Bytes(text.begin(), text.end());
}

TEST(BlockEntityBytes, EmptyCompoundAndKeyOrder) {
    EXPECT_EQ(nbt_to_le_bytes(nbt::tag_compound{}), (Bytes{0x0A, 0x00, 0x00, 0x00}));
    // Listed with x first, though the bytes below start with id: the compound keeps its keys
    // sorted, so the order given here does not matter.
    const nbt::tag_compound compound{{"x", std::int32_t(1)}, {"id", std::string("A")}};
    const Bytes expected = {0x0A, 0x00, 0x00,                                // root compound, empty name
                            0x08, 0x02, 0x00, 'i', 'd', 0x01, 0x00, 'A',     // id first
                            0x03, 0x01, 0x00, 'x', 0x01, 0x00, 0x00, 0x00,  // then x, little-endian
                            0x00};
    EXPECT_EQ(nbt_to_le_bytes(compound), expected);
}

TEST(BlockEntityBytes, OverlongStringIsRefusedByTheLibrary) {
    // One byte past the largest length an NBT string's two-byte prefix can hold, 65535.
    nbt::tag_compound compound{{"Text", std::string(65536, 'a')}};
    // Caught by hand instead of with EXPECT_THROW because the message is compared as well as the
    // type.
    try {
        (void)nbt_to_le_bytes(compound);
        FAIL() << "no exception";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "String is too long for NBT (65536 > 65535)");
    }
}

TEST(BlockEntityBytes, MatchesAnIndependentWriter) {
    const std::string script = testkit::node_modules_dir().string() + "/prismarine-nbt";
    if (!std::filesystem::exists(script)) GTEST_SKIP() << "prismarine-nbt missing";
    // The values cover different widths and a negative number. 1 << 40 does not fit in 32 bits, so
    // a writer that dropped or swapped the upper half would show, and 1.5 is exact as a float.
    const nbt::tag_compound compound{{"id", std::string("Chest")},
                                     {"x", std::int32_t(-5)},
                                     {"y", std::int16_t(7)},
                                     {"z", std::int64_t(1) << 40},
                                     {"f", 1.5f}};
    const Bytes ours = nbt_to_le_bytes(compound);
    testkit::TempDir temp;
    // nbt.long takes the upper and then the lower 32-bit half: 256 * 2^32 is 2^40, the same number
    // as 1 << 40 above.
    testkit::write_file_text(
        temp / "write.js",
        "const nbt = require('" + script + "');\n"
        "const data = nbt.comp({id: nbt.string('Chest'), x: nbt.int(-5), y: nbt.short(7),"
        " z: nbt.long([256, 0]), f: nbt.float(1.5)}, '');\n"
        "process.stdout.write(nbt.writeUncompressed(data, 'little').toString('hex'));\n");
    std::string hex;
    ASSERT_EQ(testkit::run_command("node '" + (temp / "write.js").string() + "'", &hex), 0);
    // The independent writer keeps insertion order; compare as parsed trees and sizes.
    Bytes theirs;
    // Two hex digits make one byte. The bound i + 1 < size leaves out an odd last character, such
    // as a trailing newline.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) theirs.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    // Key order moves tags about but does not change their total length, so the sizes must agree
    // even where the bytes differ.
    EXPECT_EQ(theirs.size(), ours.size());
    EXPECT_EQ(testkit::parse_le_compound(theirs), testkit::parse_le_compound(ours));
}

// A counted tree's bytes: the same bytes, their block counted beside the
// tree and refused past the bound before it is made.
TEST(BlockEntityBytes, CountedBytesAreTheSameAndCountBesideTheTree) {
    const nbt::tag_compound compound{{"Text", std::string(1000, 'a')}, {"x", std::int32_t(1)}};
    const Bytes plain = nbt_to_le_bytes(compound);
    // Room for exactly one block of the result's size, so a second block or a larger one would be
    // refused.
    nbt::TreeAllowance fits(nbt::allocation_bytes(plain.size()));
    const Bytes counted = nbt_to_le_bytes(compound, fits);
    EXPECT_EQ(counted, plain);
    // Capacity equal to size shows that the block was made once at its final size; spare room from
    // growing would make the counted figure wrong.
    EXPECT_EQ(counted.capacity(), plain.size());
    EXPECT_EQ(fits.taken(), nbt::allocation_bytes(plain.size()));
    nbt::TreeAllowance short_by_one(nbt::allocation_bytes(plain.size()) - 1);
    EXPECT_THROW((void)nbt_to_le_bytes(compound, short_by_one), std::runtime_error);
    // With the largest possible bound the allowance cannot be the cause, so the library's own
    // length_error must come through. It is not a runtime_error, so the two refusals stay
    // distinct.
    nbt::TreeAllowance overlong(UINT64_MAX);
    EXPECT_THROW((void)nbt_to_le_bytes(nbt::tag_compound{{"Text", std::string(65536, 'a')}}, overlong),
                 std::length_error);
}

TEST(BlockEntityStore, EmptyInputLeavesTheRecordAndOneEntityReplacesIt) {
    InstalledRegistry registry;
    RecordedWorld world;
    // This chunk covers x 32 to 47 and z -48 to -33, so both entities below lie inside it.
    const ChunkPos pos{2, -3};
    const BlockEntity first{{33, 10, -47}, testkit::block_entity_bytes("Chest")};
    const BlockEntity second{{34, 11, -46}, testkit::block_entity_bytes("Sign")};
    ASSERT_TRUE(world.adapter.save_block_entities(pos, std::vector{first, second}).ok);
    const Bytes two = world.stored_record(pos);
    ASSERT_FALSE(two.empty());

    // An empty list means nothing to write, not a request to clear the record.
    ASSERT_TRUE(world.adapter.save_block_entities(pos, {}).ok);
    EXPECT_EQ(world.stored_record(pos), two);
    // An entity without NBT bytes counts as no entity, so this list of one behaves like the empty
    // list.
    ASSERT_TRUE(world.adapter.save_block_entities(pos, std::vector{BlockEntity{{1, 2, 3}, {}}}).ok);
    EXPECT_EQ(world.stored_record(pos), two);

    // The record is replaced as a whole here: Chest and Sign were stored, and after saving only
    // Sign, Chest is gone.
    ASSERT_TRUE(world.adapter.save_block_entities(pos, std::vector{second}).ok);
    const auto loaded = world.adapter.load_block_entities(pos);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.value.size(), 1u);
    EXPECT_EQ(loaded.value[0].position, second.position);
}

TEST(BlockEntityStore, PositionTagsKeepWiderTypesAndRefuseNarrowOnes) {
    InstalledRegistry registry;
    RecordedWorld world;
    const ChunkPos pos{0, 0};
    // The x of 99 disagrees with the entity's position on purpose: the position wins and 7 is
    // stored, but the tag stays a Long.
    const nbt::tag_compound with_long{{"id", std::string("Chest")}, {"x", std::int64_t(99)}};
    ASSERT_TRUE(world.adapter.save_block_entities(pos, std::vector{BlockEntity{{7, 8, 9}, nbt_to_le_bytes(with_long)}}).ok);
    const nbt::tag_compound stored = testkit::parse_le_compound(world.stored_record(pos));
    ASSERT_EQ(stored.at("x").get_type(), nbt::tag_type::Long);
    EXPECT_EQ(static_cast<std::int64_t>(stored.at("x")), 7);
    // The source had no y or z, so both are added, as Int.
    EXPECT_EQ(stored.at("y").get_type(), nbt::tag_type::Int);
    EXPECT_EQ(static_cast<std::int32_t>(stored.at("z")), 9);

    // A Short cannot take the 32-bit coordinate, so the save fails instead of changing the tag's
    // type.
    const nbt::tag_compound with_short{{"id", std::string("Chest")}, {"y", std::int16_t(1)}};
    const Result<void> refused =
        world.adapter.save_block_entities({4, -1}, std::vector{BlockEntity{{7, 8, 9}, nbt_to_le_bytes(with_short)}});
    EXPECT_FALSE(refused.ok);
    // rfind with position 0 matches only at the start, so this checks the message's prefix.
    EXPECT_EQ(refused.error.rfind("序列化区块方块实体 NBT (4, -1) 失败: ", 0), 0u) << refused.error;
    EXPECT_NE(refused.error.find("bad_cast"), std::string::npos) << refused.error;
    // The refusal comes before the write, so the chunk still has no record.
    EXPECT_TRUE(world.stored_record({4, -1}).empty());

    // These two bytes end inside the root name's length, so the entity cannot be parsed. The error
    // still has the save's prefix, not the one used for stored records.
    const Result<void> garbage = world.adapter.save_block_entities({5, 5}, std::vector{BlockEntity{{0, 0, 0}, {0x0A, 0x00}}});
    EXPECT_FALSE(garbage.ok);
    EXPECT_EQ(garbage.error.rfind("序列化区块方块实体 NBT (5, 5) 失败: ", 0), 0u) << garbage.error;
}

TEST(BlockEntityLoad, DefaultsOrderAndRootNames) {
    InstalledRegistry registry;
    RecordedWorld world;
    const ChunkPos pos{2, -3};
    // x is a Byte and must keep its sign. z is 2^32 + 5, of which only the low 32 bits are kept,
    // giving 5. The missing y becomes 0.
    const nbt::tag_compound without_y{{"id", std::string("A")}, {"x", std::int8_t(-3)}, {"z", std::int64_t(0x1'0000'0005)}};
    // Missing x and z fall back to the chunk's lowest corner: 2 * 16 = 32 and -3 * 16 = -48.
    const nbt::tag_compound without_xz{{"id", std::string("B")}, {"y", std::int16_t(70)}};
    Bytes record = named_compound("", without_y);
    const Bytes tail = named_compound("", without_xz);
    // A record is its compounds set end to end, with no count or separator, so joining the bytes
    // is enough.
    record.insert(record.end(), tail.begin(), tail.end());
    ASSERT_TRUE(world.adapter.world->saveNbt(pos, record).ok);
    const auto loaded = world.adapter.load_block_entities(pos);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.value.size(), 2u);
    EXPECT_EQ(loaded.value[0].position, (BlockPos{-3, 0, 5}));
    EXPECT_EQ(loaded.value[1].position, (BlockPos{32, 70, -48}));
    // The defaults go only into position; the entity's bytes gain no x or z tags.
    EXPECT_EQ(loaded.value[1].nbt, nbt_to_le_bytes(without_xz));

    ASSERT_TRUE(world.adapter.world->saveNbt({9, 9}, named_compound("a", without_y)).ok);
    const auto named = world.adapter.load_block_entities({9, 9});
    EXPECT_FALSE(named.ok);
    EXPECT_EQ(named.error, "区块方块实体 NBT 根名称不为空");

    Bytes truncated = named_compound("", without_y);
    // Keys are sorted, so z comes last: the cut takes the closing end tag and the top two bytes of
    // z.
    truncated.resize(truncated.size() - 3);
    ASSERT_TRUE(world.adapter.world->saveNbt({8, -8}, truncated).ok);
    const auto broken = world.adapter.load_block_entities({8, -8});
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.error.rfind("解析区块方块实体 NBT (8, -8) 失败: ", 0), 0u) << broken.error;

    // A chunk without a record is an empty success, not an error.
    const auto missing = world.adapter.load_block_entities({100, 100});
    ASSERT_TRUE(missing.ok);
    EXPECT_TRUE(missing.value.empty());
}

// A later compound at a cell takes the earlier one's place in the list.
TEST(BlockEntityLoad, OneEntityToACellTheLaterInTheEarliersPlace) {
    InstalledRegistry registry;
    RecordedWorld world;
    // n marks which compound survived, since those at one cell are otherwise alike.
    const auto chest = [](std::int32_t x, std::int32_t items) {
        return named_compound("", nbt::tag_compound{{"id", std::string("Chest")}, {"x", x}, {"y", std::int32_t(0)},
                                                    {"z", std::int32_t(0)}, {"n", items}});
    };
    Bytes record;
    // The cells come as 1, 2, 1, 3, 1. The third and fifth compounds overwrite the first slot, so
    // the list stays in the order 1, 2, 3 and cell 1 ends with n = 5.
    for (const Bytes& compound : {chest(1, 1), chest(2, 2), chest(1, 3), chest(3, 4), chest(1, 5)}) {
        record.insert(record.end(), compound.begin(), compound.end());
    }
    ASSERT_TRUE(world.adapter.world->saveNbt({0, 0}, record).ok);
    const auto loaded = world.adapter.load_block_entities({0, 0});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    std::vector<std::pair<std::int32_t, std::int32_t>> cells;
    for (const BlockEntity& entity : loaded.value) {
        cells.emplace_back(entity.position.x, static_cast<std::int32_t>(testkit::parse_le_compound(entity.nbt).at("n")));
    }
    EXPECT_EQ(cells, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 5}, {2, 2}, {3, 4}}));
}

TEST(BlockEntityLoad, DefaultsOfExtremeChunksWrapInsteadOfOverflowing) {
    InstalledRegistry registry;
    RecordedWorld world;
    // Taken modulo 2^32, INT32_MAX * 16 is -16 and INT32_MIN * 16 is 0. Done in signed 32-bit
    // arithmetic, both products would overflow, which is undefined behaviour.
    const ChunkPos pos{INT32_MAX, INT32_MIN};
    ASSERT_TRUE(world.adapter.world->saveNbt(pos, named_compound("", nbt::tag_compound{{"id", std::string("A")}})).ok);
    const auto loaded = world.adapter.load_block_entities(pos);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.value.size(), 1u);
    EXPECT_EQ(loaded.value[0].position.x, -16);
    EXPECT_EQ(loaded.value[0].position.z, 0);
}

// One entity whose Items list 20,000 empty compounds: 20 KB of bytes, some
// 1.4 MB of tag tree.
Bytes entity_of_empties() {
    constexpr std::uint32_t kEmpties = 20'000;
    // Opens an unnamed root and a list named Items whose elements are compounds (0x0A).
    Bytes record = {0x0A, 0, 0, 0x09, 5, 0, 'I', 't', 'e', 'm', 's', 0x0A};
    // The list's length as four bytes, lowest first: 20,000 is 0x4E20, so 0x20, 0x4E, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<std::uint8_t>(kEmpties >> shift));
    // List elements carry no type or name, so an empty compound is just its end tag, one zero
    // byte.
    record.resize(record.size() + kEmpties, 0);
    record.push_back(0);
    return record;
}

// Well above the entity's 20 KB of bytes and well below its tree, so a refusal shows that the tree
// is what gets counted.
constexpr std::uint64_t kSmallBudget = 256 * 1024;
constexpr const char* kSmallBudgetTree = "NBT tag tree exceeds soft_memory_budget (262144 bytes)";

// A stored record of that entity: reading the chunk as a source and keeping it
// under a placement both refuse it under a small budget and read it under the
// default.
TEST(BlockEntityLoad, StoredTreesStayWithinTheCallsBudget) {
    InstalledRegistry registry;
    RecordedWorld world;
    ASSERT_TRUE(world.adapter.world->saveNbt({2, 3}, entity_of_empties()).ok);
    world.adapter.new_world = false;
    // The box is one cell, the lowest corner of chunk 2, 3 (2 * 16 and 3 * 16). With new_world
    // false, the save must also read the stored record, which is how it meets the budget.
    world.adapter.placement_box = BlockBox{32, 0, 48, 32, 0, 48};
    const std::vector placed{BlockEntity{{32, 0, 48}, nbt_to_le_bytes(nbt::tag_compound{{"id", std::string("A")}})}};

    world.adapter.soft_memory_budget = kSmallBudget;
    const std::string refusal = std::string("解析区块方块实体 NBT (2, 3) 失败: ") + kSmallBudgetTree;
    const auto loaded = world.adapter.load_block_entities({2, 3});
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, refusal);
    const Result<void> kept = world.adapter.save_block_entities({2, 3}, placed);
    EXPECT_FALSE(kept.ok);
    // Searched for instead of compared whole, so the save may put its own words around the
    // reader's message.
    EXPECT_NE(kept.error.find(refusal), std::string::npos) << kept.error;

    world.adapter.soft_memory_budget = kDefaultSoftMemoryBudget;
    const auto read = world.adapter.load_block_entities({2, 3});
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value.size(), 1u);
    const Result<void> saved = world.adapter.save_block_entities({2, 3}, placed);
    EXPECT_TRUE(saved.ok) << saved.error;
}

// A record of 100 chests at distinct cells of the chunk, each named by 1,000 bytes.
Bytes named_chests(ChunkPos pos) {
    Bytes record;
    // Cells fill in rows of 16 along x: i = 99 lands at offset x 3, z 6, so no chest replaces
    // another.
    for (std::int32_t i = 0; i < 100; ++i) {
        const Bytes chest = named_compound("", nbt::tag_compound{{"id", std::string("Chest")},
                                                                 {"x", pos.x * 16 + i % 16},
                                                                 {"y", std::int32_t(0)},
                                                                 {"z", pos.z * 16 + i / 16},
                                                                 {"CustomName", std::string(1000, 'n')}});
        record.insert(record.end(), chest.begin(), chest.end());
    }
    return record;
}

// A batch that brings an entity to two chunks of such records builds each
// record just before it writes that chunk, so it holds one at a time: both
// are written where one fits the call's budget, and a budget short of one
// refuses it as the stored record is read.
TEST(BlockEntityLoad, RecordsOfABatchAreHeldOneAtATime) {
    InstalledRegistry registry;
    // Subchunk 6 spans y 96 to 111, the same heights as the placement box below, and the placed
    // entities at y 100 fall inside it.
    const ChunkData column = testkit::make_column({6}, {registry.id_of("minecraft:stone")}, registry.air(), 1);
    const auto placed = [](std::int32_t x) {
        return std::vector{BlockEntity{{x, 100, 0}, nbt_to_le_bytes(nbt::tag_compound{{"id", std::string("A")}})}};
    };
    const std::vector<BlockEntity> first = placed(0), second = placed(16);
    // Makes a fresh world for each call, so neither run sees records the other has rewritten.
    const auto save = [&](std::uint64_t budget, std::size_t chunks) {
        RecordedWorld world;
        for (const ChunkPos pos : {ChunkPos{0, 0}, ChunkPos{1, 0}}) {
            EXPECT_TRUE(world.adapter.world->saveNbt(pos, named_chests(pos)).ok);
        }
        world.adapter.new_world = false;
        // Covers both chunks in x but only y 96 to 111. The stored chests at y 0 lie outside it,
        // so they have to be read and kept.
        world.adapter.placement_box = BlockBox{0, 96, 0, 31, 111, 15};
        world.adapter.soft_memory_budget = budget;
        const ChunkWrite writes[] = {{{0, 0}, &column, first}, {{1, 0}, &column, second}};
        return world.adapter.save_chunks(std::span(writes).first(chunks));
    };
    // One such chunk's record takes some 330 KB at its height while it is built.
    constexpr std::uint64_t kOneRecordBudget = 400'000;
    // Two records held together would need some 660 KB, past the 400,000 bytes of the first
    // budget; this one is below even a single record's 330 KB.
    constexpr std::uint64_t kShortOfOneRecord = 200'000;
    const Result<void> two = save(kOneRecordBudget, 2);
    EXPECT_TRUE(two.ok) << two.error;
    const Result<void> short_of_one = save(kShortOfOneRecord, 1);
    ASSERT_FALSE(short_of_one.ok);
    // The prefix is the reader's and names the first chunk, so the refusal came while its stored
    // record was being parsed.
    EXPECT_EQ(short_of_one.error,
              "解析区块方块实体 NBT (0, 0) 失败: NBT tag tree exceeds soft_memory_budget (200000 bytes)");
}

// The same entity brought by a structure is read back into its tree within
// the call's budget too, not the default one.
TEST(BlockEntitySave, PlacedTreesStayWithinTheCallsBudget) {
    InstalledRegistry registry;
    RecordedWorld world;
    // The chunk has no stored record, so the placed entity's own tree is the one that meets the
    // budget.
    const std::vector placed{BlockEntity{{32, 0, 48}, entity_of_empties()}};

    world.adapter.soft_memory_budget = kSmallBudget;
    const Result<void> refused = world.adapter.save_block_entities({2, 3}, placed);
    EXPECT_FALSE(refused.ok);
    // The prefix for saving, unlike the reader's prefix for a stored record, tells which of the
    // two trees was refused.
    EXPECT_EQ(refused.error, std::string("序列化区块方块实体 NBT (2, 3) 失败: ") + kSmallBudgetTree);

    world.adapter.soft_memory_budget = kDefaultSoftMemoryBudget;
    const Result<void> saved = world.adapter.save_block_entities({2, 3}, placed);
    EXPECT_TRUE(saved.ok) << saved.error;
}

}  // namespace
}  // namespace korvel
