// Tile entities of Schematic files, built byte by byte: each kind as saves
// before and after 1.11 name it arrives in the Bedrock form the world gets,
// and hostile lists meet the limits with the reader's messages.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/map_entry_bytes.hpp"
#include "formats/schem/schematic_structure.hpp"
#include "formats/schem/schematic_tile_entities.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "schem/schem_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace schem_test;

// Wraps a TileEntities payload in a small valid Schematic, reads it through the fixture, and
// decodes the block entities the structure returns to compare them with the expected Bedrock
// compounds. Input is written as big-endian Java NBT and the results come back as little-endian
// bytes, so the helpers cover both sides. The later tests feed false counts, oversized entries and
// tight memory budgets; structure is reused between reads, and a budget or offset set on it
// persists until changed.
constexpr std::uint8_t kByte = 1, kShort = 2, kInt = 3, kLong = 4, kByteArray = 7, kString = 8, kList = 9, kCompound = 10;

// A 2x1x2 Schematic (stone, air, dirt, glass) whose TileEntities payload `entities` writes.
std::string schematic_with(const std::function<void(NbtBytes&)>& entities) {
    NbtBytes nbt;
    nbt.tag(kCompound, "Schematic");
    nbt.tag(kShort, "Width").i16(2).tag(kShort, "Height").i16(1).tag(kShort, "Length").i16(2);
    nbt.tag(kString, "Materials").text("Alpha");
    nbt.tag(kByteArray, "Blocks").i32(4).raw({1, 0, 3, 20});
    nbt.tag(kByteArray, "Data").i32(4).raw({0, 0, 0, 0});
    nbt.tag(kList, "TileEntities");
    entities(nbt);
    nbt.end();
    return nbt.bytes();
}

// One compound at (x, 0, z) with the children `fields` writes.
void tile_entity(NbtBytes& n, std::int32_t x, std::int32_t z, const std::function<void(NbtBytes&)>& fields) {
    n.tag(kInt, "x").i32(x).tag(kInt, "y").i32(0).tag(kInt, "z").i32(z);
    fields(n);
    n.end();
}

// These helpers check the type along with the value: at() throws for a missing key and as<>() for
// another tag type, so a colour stored as an int fails byte_of. The returned reference points into
// c and lives no longer than it.
const nbt::tag_compound& child(const nbt::tag_compound& c, const char* key) { return c.at(key).as<nbt::tag_compound>(); }
std::string text(const nbt::tag_compound& c, const char* key) { return c.at(key).as<nbt::tag_string>().get(); }
int byte_of(const nbt::tag_compound& c, const char* key) { return c.at(key).as<nbt::tag_byte>().get(); }

class SchematicTileEntities : public SchematicFileTest {
protected:
    // The entities of chunk (0, 0), read back from their little-endian bytes.
    std::vector<std::pair<BlockPos, nbt::tag_compound>> entities() const {
        const ChunkPos origin{0, 0};
        Result<BlockEntityMap> listed = structure.get_block_entities(std::span(&origin, 1));
        // EXPECT and not ASSERT, since a fatal gtest assertion needs a function returning void.
        EXPECT_TRUE(listed.ok) << listed.error;
        std::vector<std::pair<BlockPos, nbt::tag_compound>> out;
        for (const BlockEntity& entity : listed.value[origin]) {
            // The stream needs its own copy of the bytes as a string, and the byte order must be
            // named because stream_reader assumes big-endian by default. read_compound gives a
            // name and an owning pointer; the compound is moved out before that pointer goes away.
            std::istringstream input(std::string(entity.nbt.begin(), entity.nbt.end()), std::ios::binary);
            out.emplace_back(entity.position,
                             std::move(*nbt::io::stream_reader(input, endian::little).read_compound().second));
        }
        return out;
    }
};

// One kind of tile entity: what the file says, which id must come out, and what else to look at.
// check runs after the id has matched, and the default checks nothing more.
struct KindCase {
    const char* label;
    std::function<void(NbtBytes&)> fields;
    std::string bedrock_id;  // empty: left out
    std::function<void(const nbt::tag_compound&)> check = [](const nbt::tag_compound&) {};
};

TEST_F(SchematicTileEntities, EachKindArrivesInBedrockForm) {
    const std::vector<KindCase> cases = {
        {"old sign, JSON and plain lines",
         [](NbtBytes& n) {
             n.tag(kString, "id").text("Sign").tag(kString, "Text1").text("\"Hello\"");
             // A JSON component contributes its text and its extra parts joined, so this line
             // becomes "world".
             n.tag(kString, "Text2").text("{\"text\":\"wor\",\"extra\":[\"ld\"]}");
             n.tag(kString, "Text3").text("").tag(kString, "Text4").text("");
         },
         "Sign",
         [](const nbt::tag_compound& c) {
             // The two empty lines at the end leave no trailing newlines in the joined text.
             EXPECT_EQ(text(child(c, "FrontText"), "Text"), "Hello\nworld");
             EXPECT_FALSE(c.has_key("Text1"));  // no Java field under its Java name
         }},
        {"old chest: a named item kept, a numeric one left out",
         [](NbtBytes& n) {
             n.tag(kString, "id").text("Chest").tag(kList, "Items").u8(kCompound).i32(2);
             // A complete item compound, closed by its own end tag; the count of 2 above includes
             // the numeric item that follows.
             n.tag(kString, "id").text("minecraft:stone").tag(kByte, "Count").u8(5).tag(kByte, "Slot").u8(3);
             n.tag(kShort, "Damage").i16(0).end();
             // The id is a short here, the numeric form, and such an item is dropped without
             // failing the chest or the read.
             n.tag(kShort, "id").i16(1).tag(kByte, "Count").u8(1).tag(kByte, "Slot").u8(4).end();
         },
         "Chest",
         [](const nbt::tag_compound& c) {
             const auto& items = c.at("Items").as<nbt::tag_list>();
             ASSERT_EQ(items.size(), 1u);
             const auto& item = items[0].as<nbt::tag_compound>();
             EXPECT_EQ(text(item, "Name"), "minecraft:stone");
             EXPECT_EQ(byte_of(item, "Count"), 5);
             // The kept item stays in slot 3; the dropped neighbour does not make the rest move
             // up.
             EXPECT_EQ(byte_of(item, "Slot"), 3);
         }},
        {"old dispenser", [](NbtBytes& n) { n.tag(kString, "id").text("Trap"); }, "Dispenser"},
        {"old command block",
         [](NbtBytes& n) { n.tag(kString, "id").text("Control").tag(kString, "Command").text("say hi"); },
         "CommandBlock", [](const nbt::tag_compound& c) { EXPECT_EQ(text(c, "Command"), "say hi"); }},
        {"old note block", [](NbtBytes& n) { n.tag(kString, "id").text("Music").tag(kByte, "note").u8(7); },
         "Music", [](const nbt::tag_compound& c) { EXPECT_EQ(byte_of(c, "note"), 7); }},
        {"old skull: type and rotation",
         [](NbtBytes& n) { n.tag(kString, "id").text("Skull").tag(kByte, "SkullType").u8(1).tag(kByte, "Rot").u8(4); },
         "Skull",
         [](const nbt::tag_compound& c) {
             EXPECT_EQ(byte_of(c, "SkullType"), 1);
             // Rot counts sixteenths of a turn, so 4 * 22.5 = 90 degrees, and the type changes
             // from byte to float.
             EXPECT_EQ(c.at("Rotation").as<nbt::tag_float>().get(), 90.0f);
         }},
        {"old flower pot",
         [](NbtBytes& n) { n.tag(kString, "id").text("FlowerPot").tag(kString, "Item").text("minecraft:cactus"); },
         "FlowerPot",
         [](const nbt::tag_compound& c) { EXPECT_EQ(text(child(c, "PlantBlock"), "name"), "minecraft:cactus"); }},
        {"old banner: base and a pattern, dyes counted as Bedrock counts them",
         [](NbtBytes& n) {
             n.tag(kString, "id").text("Banner").tag(kInt, "Base").i32(1);
             n.tag(kList, "Patterns").u8(kCompound).i32(1).tag(kInt, "Color").i32(14).tag(kString, "Pattern").text("bs");
             // Closes the pattern compound; tile_entity closes the banner itself.
             n.end();
         },
         "Banner",
         [](const nbt::tag_compound& c) {
             // Base 1 and Color 14 pass through unchanged. A converter that flipped the dye
             // numbers as 15 - n would give 14 and 1.
             EXPECT_EQ(c.at("Base").as<nbt::tag_int>().get(), 1);
             const auto& pattern = c.at("Patterns").as<nbt::tag_list>()[0].as<nbt::tag_compound>();
             EXPECT_EQ(text(pattern, "Pattern"), "bs");
             EXPECT_EQ(pattern.at("Color").as<nbt::tag_int>().get(), 14);
         }},
        {"namespaced bed with its colour",
         [](NbtBytes& n) { n.tag(kString, "id").text("minecraft:bed").tag(kInt, "color").i32(14); }, "Bed",
         [](const nbt::tag_compound& c) { EXPECT_EQ(byte_of(c, "color"), 14); }},
        {"a sign without an id, by its lines", [](NbtBytes& n) { n.tag(kString, "Text1").text("x"); }, "Sign"},
        {"piston: no Bedrock form", [](NbtBytes& n) { n.tag(kString, "id").text("Piston"); }, ""},
        {"unknown old id", [](NbtBytes& n) { n.tag(kString, "id").text("Nonsense"); }, ""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(read(schematic_with([&](NbtBytes& n) {
                        n.u8(kCompound).i32(1);
                        // The entity sits at (1, 0, 1), the glass block, so its place inside the
                        // blocks can never be the reason a kind is left out.
                        tile_entity(n, 1, 1, c.fields);
                    })).ok);
        const auto found = entities();
        // The read above has already succeeded: a kind without a Bedrock form is dropped quietly
        // and is no error.
        if (c.bedrock_id.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // y 0 of the file is world y -64, the same shift the blocks get.
        EXPECT_EQ(found[0].first, (BlockPos{1, -64, 1}));
        const nbt::tag_compound& bedrock = found[0].second;
        EXPECT_EQ(text(bedrock, "id"), c.bedrock_id);
        c.check(bedrock);
    }
}

// Positions are relative to the origin and follow the structure's offset;
// entities without one or outside the blocks are left out.
TEST_F(SchematicTileEntities, PositionsFollowTheOriginAndStayInside) {
    const auto chest = [](NbtBytes& n) { n.tag(kString, "id").text("minecraft:chest"); };
    ASSERT_TRUE(read(schematic_with([&](NbtBytes& n) {
                    // Five entries: the three below from tile_entity and the two written by hand
                    // because they break the form it gives. The first alone survives.
                    n.u8(kCompound).i32(5);
                    tile_entity(n, 0, 1, chest);
                    // Width is 2, so x may be 0 or 1.
                    tile_entity(n, 2, 0, chest);   // past Width
                    tile_entity(n, -1, 0, chest);  // before the origin
                    // Has no z, so there is no position to place it at.
                    n.tag(kInt, "x").i32(1).tag(kInt, "y").i32(0).tag(kString, "id").text("minecraft:chest").end();
                    // 2^40 cut down to 32 bits would be 0, a cell inside the blocks, so the long
                    // must not be narrowed into a valid position.
                    n.tag(kLong, "x").i64(std::int64_t{1} << 40).tag(kInt, "y").i32(0).tag(kInt, "z").i32(0).end();
                })).ok);
    auto found = entities();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, (BlockPos{0, -64, 1}));
    // No new read is needed, as the offset is applied when the entities are asked for.
    structure.set_offset({17, 70, 3});
    const ChunkPos moved{1, 0};
    Result<BlockEntityMap> listed = structure.get_block_entities(std::span(&moved, 1));
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value[moved].size(), 1u);
    // x is 0 + 17 = 17, which is chunk 1, local x 1; z is 1 + 3 = 4; y is 0 - 64 + 70 = 6. The
    // position is local to the chunk in x and z but holds the world height in y.
    EXPECT_EQ(listed.value[moved][0].position, (BlockPos{1, 6, 4}));
}

TEST_F(SchematicTileEntities, HostileListsGiveTheReadersMessages) {
    const std::string prefix = "解析 Schematic 失败: ";
    // The blob's payload alone fills the window, so the header of its tag pushes the entity over
    // the limit.
    const std::string big(static_cast<std::size_t>(kMaxSchematicTileEntityBytes), '\0');
    struct Hostile {
        const char* label;
        std::function<void(NbtBytes&)> entities;
        std::string error;
    };
    // The huge count is refused as a number, before an element is read. With a count of 1000 the
    // first element takes the root's end tag as its own and becomes empty, and the second finds no
    // input, hence the message about a tag type.
    const std::vector<Hostile> cases = {
        {"count past the most a list holds", [](NbtBytes& n) { n.u8(kCompound).i32(0x7FFFFFFF); },
         prefix + "Schematic TileEntities 超过 16777216 个"},
        {"count, nothing after", [](NbtBytes& n) { n.u8(kCompound).i32(1000); }, prefix + "Error reading tag type"},
        {"negative count", [](NbtBytes& n) { n.u8(kCompound).i32(-1); }, prefix + "Invalid Schematic list length"},
        {"one entity past its window",
         [&](NbtBytes& n) {
             n.u8(kCompound).i32(1).tag(kByteArray, "blob").i32(static_cast<std::int32_t>(big.size()));
             n.raw(std::vector<std::uint8_t>(big.begin(), big.end())).end();
         },
         prefix + "Schematic TileEntities 单个方块实体超过 2 MiB"},
        {"nesting past the reader's depth",
         [](NbtBytes& n) {
             n.u8(kCompound).i32(1);
             // The compounds are left open on purpose; the depth limit has to stop the reader
             // before the input runs out.
             for (int i = 0; i < 1100; ++i) n.tag(kCompound, "a");
         },
         prefix + "Too deeply nested"},
        {"end elements with a count", [](NbtBytes& n) { n.u8(0).i32(2); }, prefix + "Invalid Schematic NBT payload type"},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read(schematic_with(c.entities)).error, c.error);
    }
    // What is kept counts against the read's budget with Blocks and Data; a
    // later tile entity at a cell replaces the earlier, so 40 at one cell cost one.
    const auto chests = [](bool one_cell) {
        // The inner lambda captures by value because it runs after chests has returned.
        return [one_cell](NbtBytes& n) {
            n.u8(kCompound).i32(40);
            for (int i = 0; i < 40; ++i) {
                // Spread out, x runs from 0 to 39 and two of these cells lie inside the blocks.
                tile_entity(n, one_cell ? 0 : i, 0, [](NbtBytes& f) { f.tag(kString, "id").text("minecraft:chest"); });
            }
        };
    };
    structure.set_soft_memory_budget(2048);
    // The entries outside the blocks count as well while the list is read, as they are sorted out
    // later.
    EXPECT_EQ(read(schematic_with(chests(false))).error, prefix + "Schematic TileEntities 超过内存限制");
    ASSERT_TRUE(read(schematic_with(chests(true))).ok);
    EXPECT_EQ(entities().size(), 1u);
    // Raises the limit that still applies from above, so the same spread-out list now fits.
    structure.set_soft_memory_budget(1 << 20);
    ASSERT_TRUE(read(schematic_with(chests(false))).ok);
    EXPECT_EQ(entities().size(), 2u);  // the two inside the blocks
}

// While the list is read each chest costs its node in the position index,
// its slot in the list and its bytes, beside Blocks and Data; the read needs
// room for the most the list held, when it last grew, both blocks at once.
// Chests written again at their cells cost nothing more.
TEST_F(SchematicTileEntities, EachChestCountsItsNodeSlotAndBytes) {
    constexpr int kChests = 20;
    const auto chests = [](int rounds) {
        // A second round repeats the 20 cells of the first, so it doubles the entries in the file
        // but not the ones kept.
        return [rounds](NbtBytes& n) {
            n.u8(kCompound).i32(rounds * kChests);
            for (int i = 0; i < rounds * kChests; ++i) {
                tile_entity(n, i % kChests, 0, [](NbtBytes& f) { f.tag(kString, "id").text("minecraft:chest"); });
            }
        };
    };
    ASSERT_TRUE(read(schematic_with(chests(1))).ok);
    const ChunkPos origin{0, 0};
    // Measures a converted chest instead of assuming its size. One stands for all, as they differ
    // in their coordinates alone and those have a fixed width.
    const std::vector<std::uint8_t> chest = structure.get_block_entities(std::span(&origin, 1)).value[origin].at(0).nbt;
    // What a kept chest costs apart from its list slot: the index node and the storage of its
    // bytes.
    const std::uint64_t entity = kTreeNodeBytes<BlockPos, std::size_t> + byte_storage_bytes(chest);
    const auto slots = [](std::uint64_t count) { return nbt::allocation_bytes(count * sizeof(BlockEntity)); };
    constexpr std::uint64_t kBlocksAndData = 4 + 4;
    // The list doubles from one slot; the 17th chest moved 16 into 32 slots.
    const std::uint64_t needed = kBlocksAndData + 17 * entity + slots(16) + slots(32);
    // The final state holds three more chests but no old block, so the peak lies at the growth as
    // long as 16 slots outweigh three chests. If BlockEntity shrinks or the chest grows past that,
    // the formula for needed has to change.
    ASSERT_GT(needed, kBlocksAndData + kChests * entity + slots(32)) << "the growth is the most held";
    // The same limit must hold for one round and for two, which shows that replacing a chest adds
    // no cost.
    for (const int rounds : {1, 2}) {
        SCOPED_TRACE(rounds);
        // One byte short must fail and the exact sum must pass, so the reader's accounting can be
        // neither looser nor stricter than the formula.
        structure.set_soft_memory_budget(needed - 1);
        EXPECT_EQ(read(schematic_with(chests(rounds))).error, "解析 Schematic 失败: Schematic TileEntities 超过内存限制");
        structure.set_soft_memory_budget(needed);
        const Result<void> exact = read(schematic_with(chests(rounds)));
        EXPECT_TRUE(exact.ok) << exact.error;
    }
}

}  // namespace
}  // namespace korvel
