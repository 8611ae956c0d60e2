// The Litematic reader on documents built in the test: packing, region
// placement (one region as stored, several united), palette texts, tile
// entities, chunk frames, offsets and every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/nbt_structures/litematic_document.hpp"
#include "formats/nbt_structures/litematic_packing.hpp"
#include "litematic/litematic_test_support.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace litematic_test;
using testkit::gzip_bytes;

// The one 32-bit value whose absolute value does not fit in 32 bits, so a size of it cannot be
// turned into a length.
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Each test gets its own fixture and so an empty structure. The structure is built from the
// registry and must be declared after it: members are made in this order and destroyed in reverse,
// so the registry outlives it.
class LitematicReader : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    LitematicStructure structure{*registry};

    // Takes the whole path: the document becomes NBT bytes, is gzipped and is read into the
    // fixture's structure. Tests that stream read(doc).error into an assertion read a second time
    // only when that assertion has failed.
    Result<void> read(const LitematicDoc& doc) { return read_document(structure, gzip_bytes(litematic_document(doc))); }
    std::vector<std::uint32_t> blocks() const { return all_blocks(structure, kAir); }
    // Takes the value without looking at ok, so a failed count shows up only as a wrong number.
    std::size_t non_air() const { return structure.count_non_air_blocks().value; }
};

// Builds a region whose words agree with its palette. Indices run x fastest, then z, then y, and
// may point past the palette as long as they fit the entry width.
RegionDoc region_of(const std::string& name, std::array<std::int32_t, 3> position, std::array<std::int32_t, 3> size,
                    std::vector<Part> palette, const std::vector<std::uint32_t>& indices) {
    RegionDoc r;
    r.name = name;
    r.position = position;
    r.size = size;
    // The entry width comes from the palette's size, so this must run before the palette is moved
    // from. With 17 entries it packs at 5 bits; a moved-from palette could give a narrower width
    // and cut the indices.
    r.words = pack_bits(indices, litematic_bits_per_entry(palette.size()));
    r.palette = std::move(palette);
    return r;
}

// The width is that of the highest index, at least 2 bits, even for an empty palette. The cases
// sit on both sides of the powers of two: 4 entries end at index 3 and fit 2 bits, 5 need 3; 16
// need 4 and 17 need 5; 2^31 entries end at index 2^31 - 1 and fit 31.
TEST(LitematicPacking, BitsPerEntry) {
    const std::pair<std::uint64_t, unsigned> cases[] = {{0, 2},  {1, 2},  {2, 2},  {4, 2},  {5, 3},    {8, 3},
                                                        {9, 4},  {16, 4}, {17, 5}, {32, 5}, {33, 6},   {1281, 11},
                                                        {1u << 31, 31}};
    for (const auto& [palette, bits] : cases) EXPECT_EQ(litematic_bits_per_entry(palette), bits) << palette;
}

TEST(LitematicPacking, EntriesStraddleWordsBothWays) {
    std::vector<std::uint32_t> indices;
    // Since 7 and 17 share no factor, this runs through every value 0 to 16 in each 17 steps.
    // Value 16 is the one that needs the fifth bit.
    for (std::uint32_t i = 0; i < 40; ++i) indices.push_back((i * 7 + 3) % 17);
    const std::vector<std::uint64_t> words = pack_bits(indices, 5);
    // 40 entries of 5 bits are 200 bits: three words hold 192 and the last 8 spill into a fourth.
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(litematic_word_count(5, 40), 4u);
    EXPECT_EQ(litematic_word_count(5, 0), 0u);
    // 2^60 entries of 32 bits are 2^65 bits, more than a 64-bit count holds, so the answer is no
    // value instead of a wrapped small one.
    EXPECT_EQ(litematic_word_count(32, std::uint64_t{1} << 60), std::nullopt);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(unpack_litematic_entry(words, 5, i), indices[i]) << i;
    // The cursor gives the same entries from any start, and 0 past the last word.
    for (const std::uint64_t first : {0u, 7u, 12u, 38u}) {
        // Only three of the four words are passed, 192 bits. Entry 12 starts the cursor on a
        // straddling entry (bits 60 to 64), and entry 38 on one cut off by the end (bits 190 to
        // 194). The loop runs on to 44, past the words and past the 40 packed entries.
        LitematicEntryCursor cursor(std::span<const std::uint64_t>(words.data(), 3), 5, first);
        for (std::uint64_t i = first; i < 45; ++i)
            EXPECT_EQ(cursor.next(), unpack_litematic_entry(std::span<const std::uint64_t>(words.data(), 3), 5, i)) << i;
    }
    // Packed in place over the indices, for every width a palette can need.
    for (const unsigned bits : {2u, 5u, 11u, 31u, 32u}) {
        std::vector<std::uint32_t> wide;
        // The multiplication wraps at 32 bits and the shift keeps the top bits, so each value is
        // spread out yet below 2^bits. The widths tested keep the shift between 0 and 30, which is
        // defined for a 32-bit value.
        for (std::uint32_t i = 0; i < 41; ++i) wide.push_back((i * 2654435761u) >> (32 - bits));
        // 41 indices of 32 bits, two to a word, need 21 words with half of the last one spare.
        std::vector<std::uint64_t> buffer(21, 0);
        for (std::uint32_t i = 0; i < 41; ++i) set_litematic_index(buffer, i, wide[i]);
        // Packing returns the number of words still in use, and the rest must be cut off before
        // the comparison. At 5 bits, 205 bits leave 4 of the 21 words; at 32 bits all 21 stay.
        buffer.resize(pack_litematic_indices_in_place(buffer, 41, static_cast<std::uint8_t>(bits)));
        EXPECT_EQ(buffer, pack_bits(wide, bits)) << bits;
    }
    // Entry 12 takes bits 60..64: four in word 0, one in word 1.
    EXPECT_EQ(unpack_litematic_entry(std::vector<std::uint64_t>{0xFull << 60, 1}, 5, 12), 31u);
    EXPECT_EQ(unpack_litematic_entry(std::vector<std::uint64_t>{0xFull << 60}, 5, 12), 15u);  // no second word
    EXPECT_EQ(unpack_litematic_entry(std::vector<std::uint64_t>{~0ull}, 5, 13), 0u);           // past the words
}

TEST_F(LitematicReader, OneRegionWithNegativeSizeReadsOverItsAbsoluteSizeFromTheOrigin) {
    // 3 x 2 x 4, entries y, then z, x fastest; the position takes no part.
    std::vector<std::uint32_t> indices(24);
    for (std::uint32_t i = 0; i < 24; ++i) indices[i] = i % 3;
    LitematicDoc doc;
    // Neither the sign of a size nor the position may show in the result: -3 and -4 become 3 and
    // 4, and the block at index 0 stays at the origin though the region is placed at x 100.
    doc.regions = {region_of("only", {100, -7, 33}, {-3, 2, -4},
                             {entry("minecraft:air"), entry("minecraft:stone"), entry("minecraft:dirt")}, indices)};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    EXPECT_EQ(structure.size(), (Size{3, 2, 4}));
    EXPECT_EQ(structure.offset(), (BlockPos{0, 0, 0}));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i : indices) expected.push_back(i == 0 ? kAir : i == 1 ? kStone : kDirt);
    EXPECT_EQ(blocks(), expected);
    // Every third of the 24 cells is index 0, air, which leaves 16.
    EXPECT_EQ(non_air(), 16u);
}

TEST_F(LitematicReader, RegionsUniteInNameOrderAndLaterNonAirOverwrites) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:stone"), entry("minecraft:dirt")};
    LitematicDoc doc;
    // "b" comes first in the file but applies last; its size reaches towards lower x.
    doc.regions = {region_of("b", {3, 0, 0}, {-2, 1, 1}, palette, {2, 0}),   // x 2..3: dirt, air
                   region_of("a", {-1, 0, 0}, {4, 1, 1}, palette, {1, 1, 1, 1})};  // x -1..2: stone
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    // The union runs from a's x -1 to b's x 3, five cells. A size of -2 at position 3 covers x 2
    // and 3, not 3 and 4, because the position cell itself counts.
    EXPECT_EQ(structure.size(), (Size{5, 1, 1}));
    // Origin x = -1; b's dirt at x 2 overwrites a's stone, b's air at x 3 leaves nothing.
    EXPECT_EQ(blocks(), (std::vector<std::uint32_t>{kStone, kStone, kStone, kDirt, kAir}));
    // The cell at x 2 is filled by both regions but counts once: adding the regions up would give
    // 4 + 1 = 5.
    EXPECT_EQ(non_air(), 4u);
}

TEST_F(LitematicReader, RegionsApartKeepTheGapAsAirAndTheirTileEntitiesMoveWithThem) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:glass")};
    LitematicDoc doc;
    doc.regions = {region_of("a", {0, 10, 0}, {1, 1, 1}, palette, {1}),
                   region_of("c", {20, 12, -5}, {2, -2, 1}, palette, {1, 0, 0, 1})};
    // The entity's coordinates count from the region's lowest corner, not from its Position.
    // Region c has y 12 and height -2, so its lowest y is 11 and the entity's y 1 is 12 in the
    // file. Less the union's lowest corner (0, 10, -5) that makes (21, 2, 0).
    doc.regions[1].tile_entities = {[](NbtBytes& n) {
        n.tag(3, "x").i32(1).tag(3, "y").i32(1).tag(3, "z").i32(0).tag(8, "id").text("minecraft:chest");
    }};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    // Union: x 0..21, y 10..12 (c spans 11..12), z -5..0.
    EXPECT_EQ(structure.size(), (Size{22, 3, 6}));
    EXPECT_EQ(non_air(), 3u);
    const std::vector<std::uint32_t> all = blocks();
    // Looks up a cell of the 22 x 3 x 6 union in the flat list: x fastest, then z, then y.
    const auto at = [&](int x, int y, int z) { return all[static_cast<std::size_t>((y * 6 + z) * 22 + x)]; };
    EXPECT_EQ(at(0, 0, 5), kGlass);
    EXPECT_EQ(at(20, 1, 0), kGlass);
    EXPECT_EQ(at(21, 2, 0), kGlass);
    EXPECT_EQ(at(21, 1, 0), kAir);
    // x 21 lies in chunk 1 at local x 5. Entity positions use chunk-local x and z, and y counted
    // from the world floor.
    const ChunkPos chunk{1, 0};
    const Result<BlockEntityMap> entities = structure.get_block_entities(std::span(&chunk, 1));
    ASSERT_EQ(entities.value.at(chunk).size(), 1u);
    // (21, 2, 0) in the structure.
    EXPECT_EQ(entities.value.at(chunk)[0].position, (BlockPos{5, 2 - kWorldFloorOffset, 0}));
}

TEST_F(LitematicReader, TwoFarRegionsOccupyTheirColumnsOnly) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:glass")};
    LitematicDoc doc;
    // The union is over 2^30 cells long in x and z, far too many to walk, so the columns must come
    // from the regions themselves. 2^30 is 16 * 2^26, so b starts on a chunk border; its first 16
    // cells fill one column and the 17th opens the next.
    doc.regions = {region_of("a", {0, 0, 0}, {1, 1, 1}, palette, {1}),
                   region_of("b", {1 << 30, 0, 1 << 30}, {17, 1, 1}, palette, std::vector<std::uint32_t>(17, 1))};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    const std::vector<ChunkPos> occupied{{0, 0}, {1 << 26, 1 << 26}, {(1 << 26) + 1, 1 << 26}};
    EXPECT_EQ(structure.occupied_columns(3), occupied);
    // The argument is a limit: with three columns occupied, a limit of 2 gives no list at all, not
    // a shortened one.
    EXPECT_EQ(structure.occupied_columns(2), std::nullopt);
}

TEST_F(LitematicReader, EveryRegionMustBeWhole) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:stone")};
    LitematicDoc doc;
    doc.regions = {region_of("a", {0, 0, 0}, {1, 1, 1}, palette, {1}), region_of("b", {0, 0, 0}, {1, 1, 1}, palette, {1})};
    // An empty Part leaves the tag out of the file. Region a is complete and comes first by name,
    // yet the lack in b must fail the whole read.
    doc.regions[1].words_tag = Part{};
    EXPECT_EQ(read(doc).error, "Litematic Region 缺少 Position/Size/Palette/BlockStates");
    // After the failure nothing of region a remains in the structure.
    EXPECT_EQ(structure.size(), (Size{0, 0, 0}));
}

TEST_F(LitematicReader, UnionWiderThanInt32Fails) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:stone")};
    LitematicDoc doc;
    // Each region is valid alone, but together they span x -1 to 2^31 - 1, which is 2^31 + 1 cells
    // and more than a 32-bit size can hold.
    doc.regions = {region_of("a", {std::numeric_limits<std::int32_t>::max(), 0, 0}, {1, 1, 1}, palette, {1}),
                   region_of("b", {-1, 0, 0}, {1, 1, 1}, palette, {1})};
    EXPECT_EQ(read(doc).error, "Litematic Region 尺寸无效");
}

TEST_F(LitematicReader, PaletteIndicesPastThePaletteStayEmpty) {
    LitematicDoc doc;
    // Three palette entries are packed at 2 bits, which can also hold the value 3, one past the
    // last entry. Such a cell reads as air and is not counted as a block.
    doc.regions = {region_of("r", {0, 0, 0}, {3, 1, 1}, {entry("minecraft:air"), entry("minecraft:stone"), entry("minecraft:dirt")},
                             {3, 1, 3})};
    ASSERT_TRUE(read(doc).ok);
    EXPECT_EQ(blocks(), (std::vector<std::uint32_t>{kAir, kStone, kAir}));
    EXPECT_EQ(non_air(), 1u);
}

TEST_F(LitematicReader, SeventeenEntriesUseFiveBitsAcrossWords) {
    std::vector<Part> palette{entry("minecraft:air")};
    for (int n = 0; n < 16; ++n) palette.push_back(entry("minecraft:block_" + std::to_string(n)));
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < 30; ++i) indices.push_back((i * 5 + 1) % 17);
    LitematicDoc doc;
    doc.regions = {region_of("r", {0, 0, 0}, {5, 3, 2}, palette, indices)};
    // 30 entries of 5 bits are 150 bits, three words. Entries 12 (bits 60 to 64) and 25 (bits 125
    // to 129) cross the word borders.
    ASSERT_EQ(doc.regions[0].words.size(), 3u);
    ASSERT_TRUE(read(doc).ok);
    std::vector<std::uint32_t> expected;
    // Palette index 1 is block_0, hence the minus 1; the numbered blocks have consecutive ids from
    // kFirstNumbered on.
    for (std::uint32_t i : indices) expected.push_back(i == 0 ? kAir : kFirstNumbered + i - 1);
    EXPECT_EQ(blocks(), expected);
}

TEST_F(LitematicReader, WordCountMustCoverTheVolume) {
    LitematicDoc doc;
    doc.regions[0].size = {33, 1, 1};  // 66 bits: two words
    doc.regions[0].words = {0x5555555555555555ull};
    EXPECT_EQ(read(doc).error, "Litematic BlockStates 长度不足");
    // Each 0x5 nibble is two 2-bit entries of index 1, so the first word gives 32 blocks. The 33rd
    // is the low two bits of the second word, also 1.
    doc.regions[0].words = {0x5555555555555555ull, 1, 7, 7};  // surplus words are ignored
    ASSERT_TRUE(read(doc).ok);
    EXPECT_EQ(non_air(), 33u);
}

// One way to break a document that otherwise reads: change edits a default document, and message
// must equal the reader's error exactly.
struct StructureFailure {
    const char* label;
    std::function<void(LitematicDoc&)> change;
    const char* message;
};

TEST_F(LitematicReader, StructuralFailures) {
    const StructureFailure cases[] = {
        {"no Regions", [](LitematicDoc& d) { d.regions_tag = Part{}; }, "Litematic 缺少 Regions"},
        {"Regions a list",
         [](LitematicDoc& d) { d.regions_tag = Part([](NbtBytes& n) { n.tag(9, "Regions").u8(0).i32(0); }); },
         "Litematic 缺少 Regions"},
        {"no region", [](LitematicDoc& d) { d.regions.clear(); }, "Litematic 没有有效 Region"},
        {"smallest name a string",
         [](LitematicDoc& d) {
             // The name "a" is present but holds a string, so Regions is not empty and still has
             // no usable region.
             d.regions_tag = Part([](NbtBytes& n) {
                 n.tag(10, "Regions").tag(8, "a").text("no region").end();
             });
         },
         "Litematic 没有有效 Region"},
        {"no Position", [](LitematicDoc& d) { d.regions[0].position_tag = Part{}; },
         "Litematic Region 缺少 Position/Size/Palette/BlockStates"},
        {"Size a list", [](LitematicDoc& d) { d.regions[0].size_tag = Part([](NbtBytes& n) { n.tag(9, "Size").u8(3).i32(0); }); },
         "Litematic Region 缺少 Position/Size/Palette/BlockStates"},
        {"palette a compound",
         [](LitematicDoc& d) { d.regions[0].palette_tag = Part([](NbtBytes& n) { n.tag(10, "BlockStatePalette").end(); }); },
         "Litematic Region 缺少 Position/Size/Palette/BlockStates"},
        {"words an int array",
         [](LitematicDoc& d) { d.regions[0].words_tag = Part([](NbtBytes& n) { n.tag(11, "BlockStates").i32(0); }); },
         "Litematic Region 缺少 Position/Size/Palette/BlockStates"},
        {"size 0", [](LitematicDoc& d) { d.regions[0].size = {1, 0, 1}; }, "Litematic Region 尺寸无效"},
        {"size -2^31", [](LitematicDoc& d) { d.regions[0].size = {1, 1, kInt32Min}; }, "Litematic Region 尺寸无效"},
        {"empty palette of End elements",
         [](LitematicDoc& d) {
             // A list of End elements can state a length of 5 with no bytes behind it. The stated
             // length must not pass for five palette entries.
             d.regions[0].palette_tag = Part([](NbtBytes& n) { n.tag(9, "BlockStatePalette").u8(0).i32(5); });
         },
         "Litematic palette 为空"},
    };
    for (const StructureFailure& c : cases) {
        LitematicDoc doc;
        c.change(doc);
        // A new structure for each case keeps one failure from affecting the next.
        LitematicStructure fresh(*registry);
        EXPECT_EQ(read_document(fresh, gzip_bytes(litematic_document(doc))).error, c.message) << c.label;
    }
}

// The texts of a one-entry palette, as the document walk builds them.
std::string palette_text(const Part& palette_entry) {
    // Scans the uncompressed document directly, without gzip or a registry, so the text is seen
    // before it is resolved to a block. The region's palette holds indices into the document's
    // list of texts, hence the two lookups; at() throws if either entry is absent.
    LitematicDoc doc;
    doc.regions[0].palette = {palette_entry};
    std::istringstream in(litematic_document(doc), std::ios::binary);
    KeptBytes kept("block entities");
    kept.set_limit(kDefaultSoftMemoryBudget);
    const LitematicDocument document = scan_litematic_document(in, kept);
    return document.palette_texts.at(document.regions.at(0).palette.at(0));
}

TEST(LitematicPaletteText, NameAndSortedPropertiesOfEveryType) {
    EXPECT_EQ(palette_text([](NbtBytes& n) { n.tag(8, "Other").text("x"); }), "minecraft:unknown");
    // The first of two equal keys counts even when its type is wrong: the integer Name is taken,
    // and the string after it does not rescue the entry.
    EXPECT_EQ(palette_text([](NbtBytes& n) { n.tag(3, "Name").i32(1).tag(8, "Name").text("minecraft:stone"); }),
              "minecraft:unknown");
    EXPECT_EQ(palette_text([](NbtBytes& n) {
                  // The keys are given out of order and come out sorted. Bytes turn into true or
                  // false, while short, int and long are written as decimal numbers, the long one
                  // chosen beyond 32 bits. The float adds nothing to the text.
                  n.tag(8, "Name").text("minecraft:oak_door").tag(10, "Properties");
                  n.tag(1, "waterlogged").u8(1).tag(8, "facing").text("north").tag(1, "open").u8(0);
                  n.tag(2, "level").i16(-3).tag(3, "age").i32(70000).tag(4, "big").i64(-5000000000);
                  n.tag(8, "facing").text("south");  // a repeated key: the first wins
                  n.tag(5, "odd").i32(0);            // a float keeps its key without a value
                  n.end();
              }),
              "minecraft:oak_door[age=70000,big=-5000000000,facing=north,level=-3,open=false,waterlogged=true]");
    EXPECT_EQ(palette_text([](NbtBytes& n) {
                  // The brackets follow from the Properties compound being there, even when none
                  // of its entries gives any text.
                  n.tag(8, "Name").text("minecraft:x").tag(10, "Properties").tag(5, "odd").i32(0).end();
              }),
              "minecraft:x[]");
}

TEST_F(LitematicReader, ByteAndStringPropertiesResolveAlike) {
    LitematicDoc doc;
    // The same door is written twice, with string and with byte properties and in a different key
    // order; both must reach one runtime id.
    doc.regions = {region_of("r", {0, 0, 0}, {3, 1, 1},
                             {entry("minecraft:air"), entry("minecraft:oak_door", {{"facing", "north"}, {"open", "true"}, {"powered", "false"}}),
                              [](NbtBytes& n) {
                                  n.tag(8, "Name").text("minecraft:oak_door").tag(10, "Properties");
                                  n.tag(1, "open").u8(1).tag(1, "powered").u8(0).tag(8, "facing").text("north").end();
                              },
                              entry("minecraft:no_such_block")},
                             {1, 2, 3})};
    ASSERT_TRUE(read(doc).ok);
    const std::vector<std::uint32_t> all = blocks();
    EXPECT_EQ(all[0], kDoor);
    EXPECT_EQ(all[1], kDoor);
    // An unresolvable text takes "minecraft:unknown", registered on first need.
    const auto unknown = registry->find_runtime_id_by_name("minecraft:unknown", {});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(all[2], *unknown);
}

TEST_F(LitematicReader, TileEntitiesInTheChunkFrameAndWithOffset) {
    LitematicDoc doc;
    doc.regions[0].size = {20, 6, 4};
    // 20 x 6 x 4 is 480 cells, 960 bits at 2 bits each, which is exactly 15 words. All zero means
    // index 0 throughout.
    doc.regions[0].words = std::vector<std::uint64_t>(15, 0);
    // The three coordinates use int, short and long on purpose: each of these integer types must
    // be accepted.
    const auto tile = [](int x, int y, int z, bool with_y) {
        return Part([=](NbtBytes& n) {
            n.tag(3, "x").i32(x);
            if (with_y) n.tag(2, "y").i16(static_cast<std::int16_t>(y));
            n.tag(4, "z").i64(z);
        });
    };
    doc.regions[0].tile_entities = {tile(17, 5, 3, true), tile(1, 1, 1, false), tile(2, 0, 0, true)};
    ASSERT_TRUE(read(doc).ok);
    // Chunk (1, 0) is asked for twice, and its entity must still be listed once.
    const std::vector<ChunkPos> chunks{{1, 0}, {0, 0}, {1, 0}};
    Result<BlockEntityMap> entities = structure.get_block_entities(chunks);
    ASSERT_EQ(entities.value.size(), 2u);
    ASSERT_EQ(entities.value.at(ChunkPos{1, 0}).size(), 1u);
    // x 17 is local x 1 of chunk 1, and y 5 above the world floor at -64 is -59.
    EXPECT_EQ(entities.value.at(ChunkPos{1, 0})[0].position, (BlockPos{1, -59, 3}));
    ASSERT_EQ(entities.value.at(ChunkPos{0, 0}).size(), 1u);  // the one without y is dropped
    EXPECT_EQ(entities.value.at(ChunkPos{0, 0})[0].position, (BlockPos{2, -64, 0}));
    // The offset moves x 17 to 14, into chunk 0, and y from -59 to 5. The entity at x 2 goes to
    // -1, into chunk -1, which is not requested, so one entity is left in chunk 0.
    structure.set_offset(BlockPos{-3, 64, 0});
    entities = structure.get_block_entities(chunks);
    ASSERT_EQ(entities.value.at(ChunkPos{0, 0}).size(), 1u);
    EXPECT_EQ(entities.value.at(ChunkPos{0, 0})[0].position, (BlockPos{14, 5, 3}));
}

// One entity a cell: a region's tile entity over the one its block gives, a
// later region's over an earlier region's, listed by y, then z, then x; a
// count sees the same entities where the regions keep them.
TEST_F(LitematicReader, EachCellKeepsTheEntityThatAppliesLast) {
    // A bed needs no listed tile entity: its entity can come from the block alone, with the colour
    // taken from the block's name.
    const auto bed = [](const std::string& colour) {
        return entry("minecraft:" + colour + "_bed", {{"facing", "north"}, {"occupied", "false"}, {"part", "head"}});
    };
    const auto tile = [](int x, int z, const std::string& id, const std::string& name) {
        return Part([=](NbtBytes& n) {
            n.tag(3, "x").i32(x).tag(3, "y").i32(0).tag(3, "z").i32(z).tag(8, "id").text(id);
            if (!name.empty()) n.tag(8, "CustomName").text(name);
        });
    };
    LitematicDoc doc;
    // a: red beds at x 0 and 1, chests at x 2 and, a row on, at x 0; b, applied
    // later, a blue bed over a's chest at x 2.
    doc.regions = {region_of("a", {0, 0, 0}, {3, 1, 2}, {entry("minecraft:air"), bed("red"), entry("minecraft:chest")},
                             {1, 1, 2, 2, 0, 0}),
                   region_of("b", {2, 0, 0}, {2, 1, 1}, {entry("minecraft:air"), bed("blue")}, {1, 0})};
    // The listed bed at x 1 names no colour, so the 14 expected there must be filled in from the
    // red bed block. The chest "under" lies below b's blue bed and must vanish.
    doc.regions[0].tile_entities = {tile(2, 0, "minecraft:chest", "under"), tile(0, 1, "minecraft:chest", "kept"),
                                    tile(1, 0, "minecraft:bed", "")};
    ASSERT_TRUE(read(doc).ok) << read(doc).error;
    const ChunkPos chunk{0, 0};
    const Result<BlockEntityMap> entities = structure.get_block_entities(std::span(&chunk, 1));
    ASSERT_TRUE(entities.ok) << entities.error;
    const std::vector<BlockEntity>& listed = entities.value.at(chunk);
    // Bedrock's bed colours: red 14, blue 11; none for the chest.
    const struct {
        BlockPos at;
        std::string id;
        // -1 means no colour is checked, as an empty marker means no text is looked for.
        int colour;
        std::string marker;
    } expected[] = {{{0, -kWorldFloorOffset, 0}, "Bed", 14, ""},
                    {{1, -kWorldFloorOffset, 0}, "Bed", 14, ""},
                    {{2, -kWorldFloorOffset, 0}, "Bed", 11, ""},
                    {{0, -kWorldFloorOffset, 1}, "Chest", -1, "kept"}};
    ASSERT_EQ(listed.size(), std::size(expected));
    // A multiset, because "Bed" occurs three times and a plain set would hide a missing or doubled
    // one. It also leaves the visiting order open.
    std::multiset<std::string> ids;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].position, expected[i].at);
        std::istringstream input(std::string(listed[i].nbt.begin(), listed[i].nbt.end()), std::ios::binary);
        const auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
        EXPECT_EQ(compound->at("id").as<nbt::tag_string>().get(), expected[i].id);
        if (expected[i].colour >= 0) EXPECT_EQ(compound->at("color").as<nbt::tag_byte>().get(), expected[i].colour);
        // NBT keeps strings as plain bytes, so a custom name can be searched for without knowing
        // which tag carries it.
        const std::string text(listed[i].nbt.begin(), listed[i].nbt.end());
        EXPECT_EQ(text.find("under"), std::string::npos);
        if (!expected[i].marker.empty()) EXPECT_NE(text.find(expected[i].marker), std::string::npos);
        ids.insert(expected[i].id);
    }
    std::multiset<std::string> visited;
    const Result<void> seen = structure.visit_block_entities(
        std::span(&chunk, 1), [&](const HeldBlockEntity& entity) { visited.insert(std::string(entity.bedrock_id())); });
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(visited, ids);
}

// Where regions overlap, a cell's entity goes with the block kept there. Region
// "a" holds a chest at x 0 and, at x 1, the earlier block; "b", applied later,
// holds one cell at x 1.
struct OverlapCase {
    // One cell at x 1 covered by both regions. The chest "first" at x 0 lies outside the overlap
    // and must survive in every case.
    const char* name;
    std::uint32_t earlier;  // a's palette: air, a chest, a red bed
    bool earlier_tile;      // a lists a chest named "under" at x 1
    // Five palette entries take 3 bits, so 7 is the largest index that can be packed and still
    // lies past the palette.
    std::uint32_t later;    // b's palette: air, stone, a blue bed, a chest, dirt; 7 is past it
    bool later_tile;        // b lists a chest named "over" at its cell
    // Each entity left, by x: a text its bytes hold.
    std::vector<std::pair<int, std::string>> expected;
};

// A later block other than air takes the cell and its entity, even if it has none itself. Later
// air, or an index past the palette, leaves the earlier block and its entity, and a chest it lists
// is ignored. Only where both blocks are air does the later region's listed chest win.
const OverlapCase kOverlapCases[] = {
    {"stone over a chest", 1, true, 1, false, {{0, "first"}}},
    {"stone over a bed", 2, false, 1, false, {{0, "first"}}},
    {"stone over air listing a chest", 0, true, 1, false, {{0, "first"}}},
    {"air over a chest", 1, true, 0, false, {{0, "first"}, {1, "under"}}},
    {"air listing a chest over a chest", 1, true, 0, true, {{0, "first"}, {1, "under"}}},
    {"air listing a chest over a bed", 2, false, 0, true, {{0, "first"}, {1, "Bed"}}},
    {"an index past the palette over a chest", 1, true, 7, true, {{0, "first"}, {1, "under"}}},
    {"air listing a chest over air listing one", 0, true, 0, true, {{0, "first"}, {1, "over"}}},
    {"a chest over a chest", 1, true, 3, true, {{0, "first"}, {1, "over"}}},
    {"a bed over a chest", 1, true, 2, false, {{0, "first"}, {1, "Bed"}}},
};

TEST_F(LitematicReader, OverlappingRegionsKeepTheEntityOfTheBlockKept) {
    const auto chest = [](int x, const std::string& name) {
        return Part([=](NbtBytes& n) {
            n.tag(3, "x").i32(x).tag(3, "y").i32(0).tag(3, "z").i32(0).tag(8, "id").text("minecraft:chest");
            n.tag(8, "CustomName").text(name);
        });
    };
    const auto bed = [](const std::string& colour) {
        return entry("minecraft:" + colour + "_bed", {{"facing", "north"}, {"occupied", "false"}, {"part", "head"}});
    };
    for (const OverlapCase& c : kOverlapCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Part> earlier = {entry("minecraft:air"), entry("minecraft:chest"), bed("red")};
        const std::vector<Part> later = {entry("minecraft:air"), entry("minecraft:stone"), bed("blue"),
                                         entry("minecraft:chest"), entry("minecraft:dirt")};
        LitematicDoc doc;
        doc.regions = {region_of("a", {0, 0, 0}, {2, 1, 1}, earlier, {1, c.earlier}),
                       region_of("b", {1, 0, 0}, {1, 1, 1}, later, {c.later})};
        doc.regions[0].tile_entities = {chest(0, "first")};
        if (c.earlier_tile) doc.regions[0].tile_entities.push_back(chest(1, "under"));
        // The coordinate is local to b, which sits at x 1, so 0 here is the overlapping cell.
        if (c.later_tile) doc.regions[1].tile_entities = {chest(0, "over")};
        ASSERT_TRUE(read(doc).ok) << read(doc).error;
        const ChunkPos chunk{0, 0};
        const Result<BlockEntityMap> entities = structure.get_block_entities(std::span(&chunk, 1));
        ASSERT_TRUE(entities.ok) << entities.error;
        const std::vector<BlockEntity>& listed = entities.value.at(chunk);
        ASSERT_EQ(listed.size(), c.expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].position, (BlockPos{c.expected[i].first, -kWorldFloorOffset, 0}));
            EXPECT_NE(std::string(listed[i].nbt.begin(), listed[i].nbt.end()).find(c.expected[i].second),
                      std::string::npos)
                << i;
        }
        // The visit must report as many entities as the list holds, since it applies the same
        // overlap rules without building the list.
        std::size_t visited = 0;
        const Result<void> seen =
            structure.visit_block_entities(std::span(&chunk, 1), [&](const HeldBlockEntity&) { ++visited; });
        ASSERT_TRUE(seen.ok) << seen.error;
        EXPECT_EQ(visited, c.expected.size());
    }
}

TEST_F(LitematicReader, ChunkRequestsOutsideAndRepeated) {
    LitematicDoc doc;
    doc.regions[0].size = {16, 16, 16};
    // 4096 cells at 2 bits are 8192 bits, 128 words.
    doc.regions[0].words = std::vector<std::uint64_t>(128, 0x5555555555555555ull);  // all stone
    ASSERT_TRUE(read(doc).ok);
    const std::vector<ChunkPos> requests{{5, 5}, {0, 0}, {0, 0}};
    const Result<ChunkDataMap> chunks = structure.get_chunks(requests);
    // Three requests give two entries: the repeated chunk appears once, and the one outside the
    // structure is present but has no subchunks.
    ASSERT_EQ(chunks.value.size(), 2u);
    EXPECT_TRUE(chunks.value.at(ChunkPos{5, 5}).subchunks.empty());
    const ChunkData& origin = chunks.value.at(ChunkPos{0, 0});
    ASSERT_EQ(origin.subchunks.size(), 1u);
    // Subchunk -4 covers y -64 to -49, the lowest 16 layers, where structure y 0 begins. Index
    // 4095 is its last cell, so the whole cube has been filled.
    EXPECT_EQ(origin.subchunks.at(-4).layers[0][4095], kStone);
    EXPECT_EQ(origin.subchunks.at(-4).layers[1][0], kAir);
    EXPECT_EQ(non_air(), 4096u);
}

TEST_F(LitematicReader, OffsetMovesBlocksAndGrowsTheSize) {
    std::vector<std::uint32_t> indices(24, 0);
    indices[0] = 1;
    LitematicDoc doc;
    doc.regions = {region_of("r", {0, 0, 0}, {3, 2, 4}, {entry("minecraft:air"), entry("minecraft:stone")}, indices)};
    ASSERT_TRUE(read(doc).ok);
    // A positive offset adds empty space in front: the size grows from (3, 2, 4) to (5, 7, 4), and
    // the stone moves from the origin to (2, 5, 0).
    structure.set_offset(BlockPos{2, 5, 0});
    EXPECT_EQ(structure.size(), (Size{5, 7, 4}));
    std::vector<std::uint32_t> all = blocks();
    EXPECT_EQ(all[static_cast<std::size_t>((5 * 4 + 0) * 5 + 2)], kStone);
    EXPECT_EQ(std::count(all.begin(), all.end(), kStone), 1);
    // The new offset replaces the old one, so the height returns to 2. The size grows by the
    // offset's absolute value, hence 5 again for x -2. The stone at x -2 falls in chunk -1 at
    // local x 14.
    structure.set_offset(BlockPos{-2, 0, 0});
    EXPECT_EQ(structure.size(), (Size{5, 2, 4}));
    const ChunkPos west{-1, 0};
    const Result<ChunkDataMap> chunks = structure.get_chunks(std::span(&west, 1));
    EXPECT_EQ(chunks.value.at(west).subchunks.at(-4).layers[0][frame_layer_index(14, 0, 0)], kStone);
}

TEST_F(LitematicReader, ReadFromWorldIsNotOffered) {
    // Both loads fail with "none", so the expected message can only be the structure's own refusal
    // and not an error passed on from the world.
    struct NoWorld final : WorldSource {
        Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("none"); }
        Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
            return make_failure<std::vector<BlockEntity>>("none");
        }
    } world;
    EXPECT_EQ(structure.read_from_world(world, BlockBox{}, ConversionCallbacks{}).error, "Litematic 导出尚未迁移");
}

}  // namespace
}  // namespace korvel
