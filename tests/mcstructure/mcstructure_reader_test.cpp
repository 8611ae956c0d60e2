// The MCStructure reader on documents built byte by byte: the walk's order of
// checks and its messages, the block layers, palette resolution, block
// position data and hostile input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/nbt_structures/mcstructure_block_index_layer.hpp"
#include "formats/nbt_structures/mcstructure_structure.hpp"
#include "mcstructure/mcstructure_test_support.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_string.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace mcstructure_test;

// Tests in this fixture build a document, pass it through read() and look at the result through
// block_at() and entities_of(). Those two helpers use whatever structure the last read() left
// behind, so a read has to come first.
class McStructureReaderTest : public ::testing::Test {
protected:
    void SetUp() override { registry = make_small_registry(); }

    // Writes the bytes over the one file t.mcstructure and reads them into a new McStructure, so
    // no offset or block carries over from an earlier read in the same test. In
    // `ASSERT_TRUE(read(doc).ok) << read(doc).error` the second read runs only when the assertion
    // has failed.
    Result<void> read(const std::string& bytes) {
        write_bytes(dir / "t.mcstructure", bytes);
        structure = std::make_unique<McStructure>(*registry);
        return structure->read(dir / "t.mcstructure");
    }
    Result<void> read(const McDoc& doc) { return read(mcstructure_document(doc)); }

    // Layer 0 or 1 at structure position (x, y, z) with the offset applied, from get_chunks.
    std::uint32_t block_at(int x, int y, int z, int layer = 0) {
        // Floor division keeps negative positions in the right chunk: x 16 lies in chunk 1, and x
        // -1 in chunk -1 rather than 0.
        const ChunkPos pos{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))};
        auto chunks = structure->get_chunks(std::span(&pos, 1));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE(chunks.ok);
        const ChunkData& chunk = chunks.value.at(pos);
        // The caller counts y from the structure's floor, while subchunks are keyed by world
        // height: y 0 is world height -64, in subchunk -4, and y 20 is -44, in subchunk -3.
        const auto sub = chunk.subchunks.find(static_cast<std::int32_t>(floor_div16(y - kWorldFloorOffset)));
        // A subchunk absent from the map reads as air, so a test expecting kAir passes whether the
        // reader stored air or stored nothing there.
        if (sub == chunk.subchunks.end()) return kAir;
        // The local y can be taken without the floor offset because the floor at -64 is a multiple
        // of 16: 20 and -44 both give 4.
        return sub->second.layers[layer][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                           static_cast<std::uint32_t>(floor_mod16(y)),
                                                           static_cast<std::uint32_t>(floor_mod16(z)))];
    }

    // at() throws when the chunk has no entry, so the tests that expect an empty list here also
    // require the reader to return an entry for a requested chunk without block entities.
    std::vector<BlockEntity> entities_of(ChunkPos pos) {
        auto entities = structure->get_block_entities(std::span(&pos, 1));
        EXPECT_TRUE(entities.ok);
        return entities.value.at(pos);
    }

    // Declared before structure, which is built from a reference to it. Members are destroyed in
    // reverse order, so the registry outlives the structure.
    std::unique_ptr<RuntimeRegistry> registry;
    std::unique_ptr<McStructure> structure;
    testkit::TempDir dir;
};

// A world whose loads both fail with "none". When read_from_world answers with a different
// message, the failure did not come from loading this world.
struct NoWorld final : WorldSource {
    Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("none"); }
    Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
        return make_failure<std::vector<BlockEntity>>("none");
    }
};

// Writes one block_entity_data compound holding just an id. The single end() closes that compound
// and leaves the enclosing position entry open, so the code that opened the entry has to close it.
Part entity_with_id(const std::string& id) {
    return [id](LeNbt& n) { n.tag(10, "block_entity_data").tag(8, "id").text(id).end(); };
}

// Parses the entity's stored bytes again as a little-endian NBT compound, so a test that compares
// ids also checks that the bytes form a complete tag by themselves.
std::string entity_id(const BlockEntity& entity) {
    std::istringstream in(std::string(entity.nbt.begin(), entity.nbt.end()));
    auto [name, compound] = nbt::io::read_compound(in, endian::little);
    return compound->at("id").as<nbt::tag_string>().get();
}

TEST_F(McStructureReaderTest, ReadsBothLayersPaletteAndCount) {
    McDoc doc;
    doc.size = {2, 1, 1};
    doc.layer0 = {1, 2};
    // -1 means no block in that layer and reads back as air; 3 picks the fourth palette entry,
    // water.
    doc.layer1 = {-1, 3};
    doc.palette = {{"minecraft:air", {}},
                   {"minecraft:stone", {}},
                   {"minecraft:oak_stairs",
                    [](LeNbt& n) { n.tag(1, "upside_down_bit").u8(0).tag(3, "weirdo_direction").i32(1); }},
                   {"minecraft:water", [](LeNbt& n) { n.tag(3, "liquid_depth").i32(0); }}};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    EXPECT_EQ(structure->id(), 5);
    EXPECT_EQ(structure->name(), "MCStructure");
    EXPECT_EQ(structure->size(), (Size{2, 1, 1}));
    // Two, not three: the water in layer 1 shares its position with the stairs and adds nothing to
    // the count.
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
    EXPECT_EQ(block_at(0, 0, 0), kStone);
    EXPECT_EQ(block_at(1, 0, 0), kStairs);
    EXPECT_EQ(block_at(0, 0, 0, 1), kAir);
    EXPECT_EQ(block_at(1, 0, 0, 1), kWater);
    NoWorld world;
    EXPECT_EQ(structure->read_from_world(world, BlockBox{}, {}).error, "MCStructure 导出尚未迁移");
}

// The index is (x * sizeY + y) * sizeZ + z, so z runs fastest. In a 2x2x2 structure (0,1,0) is
// index 2 and (1,0,0) is index 4; unequal blocks at 1 and 4 would show up swapped if x and z were
// exchanged.
TEST_F(McStructureReaderTest, BlockOrderIsXThenYThenZ) {
    McDoc doc;
    doc.size = {2, 2, 2};
    doc.palette = {{"minecraft:air", {}}, {"minecraft:stone", {}}, {"minecraft:dirt", {}}};
    doc.layer0 = {0, 1, 0, 0, 2, 0, 0, 0};  // index 1 = (0,0,1), index 4 = (1,0,0)
    doc.layer1 = std::vector<std::int32_t>(8, -1);
    ASSERT_TRUE(read(doc).ok);
    EXPECT_EQ(block_at(0, 0, 1), kStone);
    EXPECT_EQ(block_at(1, 0, 0), kDirt);
    EXPECT_EQ(block_at(0, 1, 0), kAir);
}

// Each case changes one part of an otherwise default document and expects the exact message, which
// tells apart a wrong type, a wrong count and a missing tag.
TEST_F(McStructureReaderTest, StructuralFaultsInTheirOrder) {
    // The values are written as 32-bit words whatever element type is declared. That suits types 3
    // (int) and 5 (float) alike, since both take four bytes, so the bytes after the list stay
    // aligned and only the type is at fault.
    const auto list_part = [](const char* name, std::uint8_t element, std::vector<std::int32_t> values) -> Part {
        return [=](LeNbt& n) {
            n.tag(9, name).list(element, static_cast<std::int32_t>(values.size()));
            for (const auto v : values) n.i32(v);
        };
    };
    // Builds `count` layers of one entry each. With element 3 the layer count is the fault under
    // test; with element 5 the count of two is right and the element type is the fault.
    const auto layers = [](int count, std::uint8_t element) -> Part {
        return [=](LeNbt& n) {
            n.tag(9, "block_indices").list(9, count);
            for (int i = 0; i < count; ++i) n.list(element, 1).i32(0);
        };
    };
    struct Case {
        const char* label;
        std::function<void(McDoc&)> change;
        const char* message;
    } cases[] = {
        {"size of floats", [&](McDoc& d) { d.size_tag = list_part("size", 5, {1, 1, 1}); }, "MCStructure size 格式无效"},
        {"size of two", [&](McDoc& d) { d.size_tag = list_part("size", 3, {1, 1}); }, "MCStructure size 格式无效"},
        {"size of 1025",
         [&](McDoc& d) { d.size_tag = list_part("size", 3, std::vector<std::int32_t>(1025, 1)); },
         "MCStructure size 格式无效"},
        {"zero axis", [&](McDoc& d) { d.size = {1, 0, 1}; }, "MCStructure size 无效"},
        {"negative axis", [&](McDoc& d) { d.size = {-1, 1, 1}; }, "MCStructure size 无效"},
        {"indices of ints",
         [&](McDoc& d) { d.block_indices_tag = list_part("block_indices", 3, {0, 0}); },
         "MCStructure block_indices 格式无效"},
        {"one layer", [&](McDoc& d) { d.block_indices_tag = layers(1, 3); }, "MCStructure block_indices 层数无效"},
        {"three layers", [&](McDoc& d) { d.block_indices_tag = layers(3, 3); }, "MCStructure block_indices 层数无效"},
        {"layer of floats", [&](McDoc& d) { d.block_indices_tag = layers(2, 5); }, "MCStructure block index 不是整数列表"},
        {"layer of end tags",
         [&](McDoc& d) {
             // Both layers are empty lists of type 0 (end tags). Having no elements does not
             // excuse the type: the reader reports it as not an integer list.
             d.block_indices_tag = [](LeNbt& n) { n.tag(9, "block_indices").list(9, 2).list(0, 0).list(0, 0); };
         },
         "MCStructure block index 不是整数列表"},
        {"negative layer count",
         [&](McDoc& d) {
             // Two layers are announced but only one is written. The expected message is about the
             // negative count, so that check has to come before the reader goes on to the second
             // layer.
             d.block_indices_tag = [](LeNbt& n) { n.tag(9, "block_indices").list(9, 2).list(3, -1); };
         },
         "MCStructure block index 数量无效"},
        {"no structure palette", [&](McDoc& d) { d.palette_tag = [](LeNbt&) {}; },
         "MCStructure 缺少 size、structure、block_indices 或 palette"},
        {"no size", [&](McDoc& d) { d.size_tag = [](LeNbt&) {}; },
         "MCStructure 缺少 size、structure、block_indices 或 palette"},
        {"short layer", [&](McDoc& d) { d.size = {2, 1, 1}; }, "MCStructure block_indices 长度与 size 不一致"},
        {"long second layer", [&](McDoc& d) { d.layer1 = {-1, -1}; }, "MCStructure block_indices 长度与 size 不一致"},
        {"no default",
         [&](McDoc& d) { d.palette_tag = [](LeNbt& n) { n.tag(10, "palette").tag(10, "other").end().end(); }; },
         "MCStructure 缺少默认 palette"},
        {"default of ints first",
         [&](McDoc& d) {
             // The first "default" is an int and a proper compound of the same name follows. The
             // reader still reports the default palette as missing, so the later tag does not make
             // up for the earlier one.
             d.palette_tag = [](LeNbt& n) {
                 n.tag(10, "palette").tag(3, "default").i32(0).tag(10, "default");
                 n.tag(9, "block_palette").list(10, 0).end().end();
             };
         },
         "MCStructure 缺少默认 palette"},
        {"no block palette", [&](McDoc& d) { d.default_children = [](LeNbt&) {}; }, "MCStructure 缺少 block_palette"},
        {"negative block palette",
         [&](McDoc& d) { d.default_children = [](LeNbt& n) { n.tag(9, "block_palette").list(10, -1); }; },
         "MCStructure block_palette 数量无效"},
    };
    for (const Case& c : cases) {
        McDoc doc;
        c.change(doc);
        EXPECT_EQ(read(doc).error, c.message) << c.label;
    }
}

TEST_F(McStructureReaderTest, RootMustBeAnUnnamedCompound) {
    std::string named = mcstructure_document(McDoc{});
    // Byte 0 is the root's tag type and bytes 1 and 2 are its name length in little-endian order.
    // Replacing those two with 01 00 and an X gives the root a one-letter name and leaves the rest
    // of the document as it was.
    named.replace(1, 2, std::string("\x01\x00X", 3));
    EXPECT_EQ(read(named).error, "MCStructure 根标签名称必须为空");
    // A list as root has an empty name, yet gets the same message as a named compound, so the
    // message covers a wrong root type too.
    EXPECT_EQ(read(LeNbt().tag(9, "").list(3, 0).bytes()).error, "MCStructure 根标签名称必须为空");
    // Calls the structure directly because the helper would first write a file. The object exists
    // only because the reads above created it.
    EXPECT_EQ(structure->read(dir / "missing.mcstructure").error,
              "无法打开 MCStructure 文件: " + (dir / "missing.mcstructure").string());
}

TEST_F(McStructureReaderTest, SizeTakesFirstThreeIntegersOfAnyWidth) {
    McDoc four;
    // The fourth number is ignored, so a size list may be longer than three.
    four.size = {1, 1, 1, 7};
    ASSERT_TRUE(read(four).ok);
    EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
    McDoc longs;
    // Longs are cut to their low 32 bits: 0x100000001 becomes 1, which is why the size below is 1
    // on every axis.
    longs.size_tag = [](LeNbt& n) { n.tag(9, "size").list(4, 3).i64(0x100000001LL).i64(1).i64(1); };
    ASSERT_TRUE(read(longs).ok) << read(longs).error;
    EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
}

TEST_F(McStructureReaderTest, ByteLayersAndNoBlockEntries) {
    McDoc doc;
    doc.size = {3, 1, 1};
    doc.block_indices_tag = [](LeNbt& n) {
        // Layer 0 is a list of bytes and layer 1 a list of shorts, so the two need not share a
        // type. The byte 0xFF has to be sign-extended to -1, no block, and not read as index 255.
        n.tag(9, "block_indices").list(9, 2).list(1, 3).u8(1).u8(0xFF).u8(0).list(2, 3).i16(-1).i16(-1).i16(1);
    };
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    EXPECT_EQ(block_at(0, 0, 0), kStone);
    EXPECT_EQ(block_at(1, 0, 0), kAir);
    EXPECT_EQ(block_at(2, 0, 0, 1), kStone);
    // Only position 0 counts. Position 2 has stone in layer 1 but air in layer 0, which shows that
    // the count looks at layer 0 alone.
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
}

TEST(BlockIndexLayerTest, SwitchesToWideEntriesOnceForGood) {
    BlockIndexLayer layer;
    // 65534 still fits the narrow form together with -1, so a narrow layer has to keep those two
    // apart.
    for (const std::int32_t v : {5, -1, 65534}) layer.append(v);
    EXPECT_FALSE(layer.is_wide());
    // 70000 is above what 16 bits can hold. Widening has to carry over the three entries already
    // stored, including -1, as the reads below check.
    layer.append(70000);
    EXPECT_TRUE(layer.is_wide());
    EXPECT_EQ(layer.at(0), 5);
    EXPECT_EQ(layer.at(1), -1);
    EXPECT_EQ(layer.at(2), 65534);
    EXPECT_EQ(layer.at(3), 70000);
    layer.append(-7);
    EXPECT_EQ(layer.at(4), -7);
    // Clearing drops the entries but not the width: a small value appended afterwards still goes
    // into a wide layer.
    layer.clear();
    EXPECT_TRUE(layer.empty());
    layer.append(1);
    EXPECT_TRUE(layer.is_wide());
    EXPECT_EQ(layer.at(0), 1);
}

// A layer of one value (a second layer of no blocks) is kept as a count
// until another value comes; the values read back the same in every form.
TEST(BlockIndexLayerTest, RunOfOneValueReadsBackInEveryForm) {
    struct Case {
        std::int32_t repeated;
        std::int32_t next;
        bool wide;
    };
    // The cases cover a run broken by a small value, a run that goes on, a run broken by a value
    // that needs wide entries, and a run whose own value already needs them.
    for (const Case c : {Case{-1, 3, false}, Case{7, 7, false}, Case{-1, 70000, true}, Case{70000, -1, true}}) {
        BlockIndexLayer layer;
        for (int i = 0; i < 100000; ++i) layer.append(c.repeated);
        EXPECT_EQ(layer.size(), 100000u);
        EXPECT_EQ(layer.at(99999), c.repeated);
        layer.append(c.next);
        EXPECT_EQ(layer.is_wide(), c.wide);
        ASSERT_EQ(layer.size(), 100001u);
        EXPECT_EQ(layer.at(0), c.repeated);
        EXPECT_EQ(layer.at(50000), c.repeated);
        EXPECT_EQ(layer.at(100000), c.next);
    }
}

// A bad palette entry does not fail the read. Entries without a usable name become
// minecraft:unknown, a known name with unmatched states falls back to the block of that name, and
// an unregistered name is kept under that name.
TEST_F(McStructureReaderTest, PaletteEntriesThatDoNotResolve) {
    McDoc doc;
    doc.size = {5, 1, 1};
    doc.layer0 = {0, 1, 2, 3, 4};
    doc.layer1 = std::vector<std::int32_t>(5, -1);
    doc.default_children = [](LeNbt& n) {
        n.tag(9, "block_palette").list(10, 5);
        n.tag(8, "name").text("minecraft:air").end();                                 // 0 air
        n.tag(3, "version").i32(1).end();                                              // 1 no name
        n.tag(3, "name").i32(1).end();                                                 // 2 name not a string
        n.tag(8, "name").text("minecraft:stone").tag(10, "states").tag(3, "x").i32(1).end().end();  // 3 by name
        n.tag(8, "name").text("minecraft:nonesuch").end();                             // 4 kept by its name
    };
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    const std::uint32_t unknown = *registry->find_runtime_id_by_name("minecraft:unknown", {});
    EXPECT_EQ(block_at(0, 0, 0), kAir);
    EXPECT_EQ(block_at(1, 0, 0), unknown);
    EXPECT_EQ(block_at(2, 0, 0), unknown);
    EXPECT_EQ(block_at(3, 0, 0), kStone);
    EXPECT_EQ(registry->find_block_state(block_at(4, 0, 0)), (BlockState{"minecraft:nonesuch", {}, 0}));
    // Four of five: the two unknown blocks and the unregistered one count as non-air, and only
    // index 0 is air.
    EXPECT_EQ(structure->count_non_air_blocks().value, 4u);

    McDoc ints;
    // A block_palette of ints rather than compounds is accepted as well, and its entries resolve
    // to the unknown block.
    ints.default_children = [](LeNbt& n) { n.tag(9, "block_palette").list(3, 2).i32(0).i32(0); };
    ASSERT_TRUE(read(ints).ok);
    EXPECT_EQ(block_at(0, 0, 0), unknown);
}

TEST_F(McStructureReaderTest, LaterKeyWinsAndBadKeysAreIgnored) {
    McDoc doc;
    // With x and y of size 1 the block index equals z, so the valid keys are 0 to 7 and an
    // entity's z tells which key it came from.
    doc.size = {1, 1, 8};
    doc.layer0 = std::vector<std::int32_t>(8, 1);
    doc.layer1 = std::vector<std::int32_t>(8, -1);
    // "5" and "05" both parse to 5, and the later one wins. A sign, a trailing letter, an index
    // past the end (8 of 8 blocks) and a number above the 32-bit maximum are ignored, as is "7",
    // which has no block_entity_data. That leaves positions 5 and 3.
    doc.position_data = {{"5", entity_with_id("five")},
                         {"05", entity_with_id("oh-five")},
                         {"+6", entity_with_id("plus")},
                         {"6a", entity_with_id("letter")},
                         {"-1", entity_with_id("negative")},
                         {"8", entity_with_id("beyond")},
                         {"2147483648", entity_with_id("overflow")},
                         {"7", [](LeNbt& n) { n.tag(3, "other").i32(1); }},
                         {"3", [](LeNbt& n) {
                              n.tag(10, "block_entity_data").tag(8, "id").text("first").end();
                              // A repeated block_entity_data inside one entry follows the same
                              // rule as repeated keys: the second replaces the first.
                              n.tag(10, "block_entity_data").tag(8, "id").text("second").end();
                          }}};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    const auto entities = entities_of(ChunkPos{0, 0});
    ASSERT_EQ(entities.size(), 2u);
    for (const BlockEntity& entity : entities) {
        if (entity.position.z == 5) {
            EXPECT_EQ(entity_id(entity), "oh-five");
        } else {
            EXPECT_EQ(entity.position, (BlockPos{0, -64, 3}));
            EXPECT_EQ(entity_id(entity), "second");
        }
    }
}

TEST_F(McStructureReaderTest, LaterPaletteReplacesEarlierOne) {
    McDoc doc;
    doc.position_data = {{"0", entity_with_id("gone")}};
    doc.structure_extra = [](LeNbt& n) {
        n.tag(10, "palette").tag(10, "default").tag(9, "block_palette").list(10, 1);
        n.tag(8, "name").text("minecraft:dirt").end().end().end();
    };
    ASSERT_TRUE(read(doc).ok);
    EXPECT_EQ(entities_of(ChunkPos{0, 0}).size(), 1u);  // the document's own palette comes last
    McDoc dirt;
    // The roles are now swapped: the dirt palette comes last, and the one before it has no blocks
    // but holds an entity at index 0.
    dirt.palette_tag = doc.structure_extra;
    dirt.structure_extra = [](LeNbt& n) {
        n.tag(10, "palette").tag(10, "default").tag(9, "block_palette").list(10, 0);
        // The five ends close block_entity_data, "0", block_position_data, default and palette, in
        // that order. One too few would nest the tags that follow inside this palette.
        n.tag(10, "block_position_data").tag(10, "0").tag(10, "block_entity_data").end().end().end().end().end();
    };
    dirt.layer0 = {0};
    ASSERT_TRUE(read(dirt).ok);
    EXPECT_EQ(block_at(0, 0, 0), kDirt);
    // The entity belonged to the earlier palette and is gone, so a later palette replaces the
    // whole earlier one and is not merged with it.
    EXPECT_TRUE(entities_of(ChunkPos{0, 0}).empty());
}

TEST_F(McStructureReaderTest, LayersAndOffsets) {
    McDoc doc;
    doc.size = {14, 1, 1};
    doc.layer0 = std::vector<std::int32_t>(14, 0);
    doc.layer0[13] = 1;
    doc.layer1 = std::vector<std::int32_t>(14, -1);
    doc.position_data = {{"13", entity_with_id("chest")}};
    ASSERT_TRUE(read(doc).ok);
    const ChunkPos origin{0, 0};
    auto primary = structure->get_chunks_primary_layer(std::span(&origin, 1));
    // Structure height 0 lands at world height -64, hence subchunk -4.
    const SubChunkBlocks& sub = primary.value.at(origin).subchunks.at(-4);
    EXPECT_EQ(sub.layers[0][13], kStone);
    EXPECT_EQ(sub.layers[1][13], 0u);  // the primary-layer form leaves layer 1 unfilled
    EXPECT_EQ(entities_of(origin).at(0).position, (BlockPos{13, -64, 0}));

    // The block at x 13 moves to 16, across the border into chunk 1, and from height -64 to -44.
    // The size grows by the offset: 14 + 3 = 17 and 1 + 20 = 21.
    structure->set_offset(BlockPos{3, 20, 0});
    EXPECT_EQ(structure->size(), (Size{17, 21, 1}));
    EXPECT_EQ(block_at(16, 20, 0), kStone);
    const auto moved = entities_of(ChunkPos{1, 0});
    ASSERT_EQ(moved.size(), 1u);
    // An entity's x is local to its chunk (16 becomes 0), while y is the world height.
    EXPECT_EQ(moved[0].position, (BlockPos{0, -44, 0}));
    EXPECT_TRUE(entities_of(origin).empty());
    // A chunk the structure does not reach still gets an entry in the result, with no subchunks.
    const ChunkPos empty{5, 5};
    EXPECT_TRUE(structure->get_chunks(std::span(&empty, 1)).value.at(empty).subchunks.empty());

    // Reads again on the same object, not through the helper, to show that read() itself resets
    // the offset and the size.
    ASSERT_TRUE(structure->read(dir / "t.mcstructure").ok);
    EXPECT_EQ(structure->offset(), (BlockPos{}));
    EXPECT_EQ(structure->size(), (Size{14, 1, 1}));
}

TEST_F(McStructureReaderTest, SkipsUnknownTagsOfEveryType) {
    McDoc doc;
    // Skipping has to consume exactly the payload of every tag type, or the tags after it would be
    // misread. The float and the double are written as integers of the same width, since only
    // their length matters here.
    doc.root_extra = [](LeNbt& n) {
        n.tag(1, "b").u8(1).tag(2, "s").i16(2).tag(4, "l").i64(3).tag(5, "f").i32(0).tag(6, "d").i64(0);
        n.tag(7, "ba").i32(2).u8(1).u8(2).tag(11, "ia").i32(1).i32(5).tag(12, "la").i32(1).i64(5);
        n.tag(9, "entities").list(10, 1).tag(8, "identifier").text("minecraft:armor_stand").end();
        n.tag(9, "empty").list(0, 0);
    };
    doc.structure_extra = [](LeNbt& n) { n.tag(10, "nested").tag(10, "deeper").tag(8, "x").text("y").end().end(); };
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
}

TEST_F(McStructureReaderTest, EveryTruncationFailsWithAParseMessage) {
    McDoc doc;
    doc.position_data = {{"0", entity_with_id("chest")}};
    const std::string whole = mcstructure_document(doc);
    ASSERT_TRUE(read(whole).ok);
    // Cuts run from an empty file up to one that lacks just the last byte. The rfind from position
    // 0 checks that the message starts with the parse prefix, whatever the detail after it.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const Result<void> result = read(whole.substr(0, cut));
        EXPECT_EQ(result.error.rfind("解析 MCStructure 失败: ", 0), 0u) << cut << ": " << result.error;
    }
}

TEST_F(McStructureReaderTest, HostileCountsAndNesting) {
    const std::string prefix = "解析 MCStructure 失败: ";
    McDoc huge_layer;
    // The list claims 2147483647 ints, about 8 GB, in a file of a few bytes. The reader has to
    // report that the payload ran out.
    huge_layer.block_indices_tag = [](LeNbt& n) { n.tag(9, "block_indices").list(9, 2).list(3, 2147483647).i32(0); };
    EXPECT_EQ(read(huge_layer).error, prefix + "Unexpected end of MCStructure NBT payload");
    McDoc huge_palette;
    huge_palette.default_children = [](LeNbt& n) { n.tag(9, "block_palette").list(10, 2147483647); };
    // The bytes after the list header are taken as palette entries until the stream ends where a
    // tag type is due, hence a different message from the layer case.
    EXPECT_EQ(read(huge_palette).error, prefix + "Error reading tag type");
    McDoc end_palette;
    end_palette.default_children = [](LeNbt& n) { n.tag(9, "block_palette").list(0, 1); };
    EXPECT_EQ(read(end_palette).error, prefix + "Invalid MCStructure NBT payload type");

    // These tags sit under a root child the reader has no use for, so lengths and types are
    // checked in skipped data too. Type 13 is refused even with a count of zero.
    const std::pair<Part, std::string> skipped[] = {
        {[](LeNbt& n) { n.tag(9, "x").list(10, -1); }, "Invalid MCStructure list length"},
        {[](LeNbt& n) { n.tag(7, "x").i32(-1); }, "Invalid MCStructure NBT payload length"},
        {[](LeNbt& n) { n.tag(11, "x").i32(1000); }, "Unexpected end of MCStructure NBT payload"},
        {[](LeNbt& n) { n.tag(9, "x").list(13, 0); }, "Invalid tag type: 13"},
    };
    for (const auto& [part, message] : skipped) {
        McDoc doc;
        doc.root_extra = part;
        EXPECT_EQ(read(doc).error, prefix + message);
    }
}

// A compound at nesting level `levels` (the root is level 1) under a skipped root child.
std::string nested_document(int levels) {
    McDoc doc;
    doc.root_extra = [levels](LeNbt& n) {
        // Starting at 2 accounts for the root as level 1: for 1024 levels this opens 1023
        // compounds, and the second loop closes as many.
        for (int level = 2; level <= levels; ++level) n.tag(10, "n");
        for (int level = 2; level <= levels; ++level) n.end();
    };
    return mcstructure_document(doc);
}

TEST_F(McStructureReaderTest, NestingIsBoundedAsInTheNbtLibrary) {
    EXPECT_TRUE(read(nested_document(1024)).ok);
    EXPECT_EQ(read(nested_document(1025)).error, "解析 MCStructure 失败: Too deeply nested");
    McDoc deep_entity;
    deep_entity.position_data = {{"0", [](LeNbt& n) {
                                      n.tag(10, "block_entity_data");
                                      // The entity compound and 1024 more inside it make 1025
                                      // levels even when counted from the entity alone, so the
                                      // limit of 1024 is passed whether depth is counted from
                                      // there or from the root.
                                      for (int i = 0; i < 1024; ++i) n.tag(10, "n");
                                      for (int i = 0; i < 1025; ++i) n.end();
                                  }}};
    EXPECT_EQ(read(deep_entity).error, "解析 MCStructure 失败: Too deeply nested");
}

}  // namespace
}  // namespace korvel
