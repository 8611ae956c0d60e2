// A block entity's id and whether a few members hold anything, read from its
// little-endian bytes in place: the bytes are written by the NBT library from
// SNBT, or by hand where the library would not write them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/typed_nbt_text.hpp"
#include "nbt/nbt_tags.hpp"
#include "core/block_entity_glance.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

// Checks that glance_block_entity reads a block entity's id, position, length and filled members
// straight from its bytes. The order of this list fixes the bits of the filled mask: Items is 1,
// CustomName 2, PotionId 4 and Plant 8. Valid input is mostly written from SNBT by the NBT
// library, while put_named and put_i32 build the odd or damaged bytes by hand. Damaged input has
// to give no value at all, and the last test compares the mask with the one taken from a parsed
// tree.
constexpr std::array<std::string_view, 4> kMembers{"Items", "CustomName", "PotionId", "Plant"};

// The parse result is dereferenced unchecked, so snbt has to be valid text.
std::vector<std::uint8_t> le_bytes_of(const char* snbt) { return nbt_to_le_bytes(*parse_snbt(snbt)); }

// Empty strings, lists and compounds do not count as filled, nor do potion ids of 0 and -1. A list
// holding one empty compound does count, because only its length matters. An id that is not a
// string reads as empty and does not fail the glance.
TEST(BlockEntityGlance, IdAndMembersHoldingSomething) {
    const struct {
        const char* snbt;
        const char* id;
        std::uint32_t filled;
    } cases[] = {
        {R"({id:"Chest",Items:[{Slot:0b,Name:"minecraft:stone",Count:1b}]})", "Chest", 0b0001},
        {R"({Items:[],id:"Chest",CustomName:""})", "Chest", 0},
        {R"({id:"Chest",CustomName:"x",Items:[{}]})", "Chest", 0b0011},
        {R"({id:"Cauldron",PotionId:-1s})", "Cauldron", 0},
        {R"({id:"Cauldron",PotionId:0s})", "Cauldron", 0},
        {R"({id:"Cauldron",PotionId:7s})", "Cauldron", 0b0100},
        {R"({id:"FlowerPot",Plant:{name:"minecraft:poppy",states:{}}})", "FlowerPot", 0b1000},
        {R"({id:"FlowerPot",Plant:{}})", "FlowerPot", 0},
        // Members of nested compounds are not the root's.
        {R"({a:{Items:[1,2],id:"Inner"},b:[I;1,2,3],c:[L;4L],d:[[{x:1}],[]],e:[B;5b],f:1.5d,g:2.0f,id:"Outer"})",
         "Outer", 0},
        {R"({id:7,Items:[B;1b]})", "", 0b0001},
        {R"({x:1,y:2,z:3})", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snbt);
        const std::vector<std::uint8_t> bytes = le_bytes_of(c.snbt);
        const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes, kMembers);
        ASSERT_TRUE(glance.has_value());
        EXPECT_EQ(glance->id, c.id);
        // Bits follow kMembers and not the order of the bytes: CustomName written before Items
        // still gives 0b0011.
        EXPECT_EQ(glance->filled, c.filled);
    }
}

// Type byte, u16 length and name, little-endian.
void put_named(std::vector<std::uint8_t>& bytes, std::uint8_t type, std::string_view name) {
    bytes.push_back(type);
    // Only the low byte of the length is taken and the high byte is fixed at 0, so names must stay
    // below 256 bytes.
    bytes.push_back(static_cast<std::uint8_t>(name.size()));
    bytes.push_back(0);
    bytes.insert(bytes.end(), name.begin(), name.end());
}

void put_i32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    // Goes through unsigned so that negative values shift as plain bits, low byte first: 3 becomes
    // 3, 0, 0, 0 and -1 becomes four bytes of 255.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

// A root named "root" holding `depth` nested compounds, then an id.
std::vector<std::uint8_t> nested(int depth) {
    std::vector<std::uint8_t> bytes;
    put_named(bytes, 10, "root");
    for (int i = 0; i < depth; ++i) put_named(bytes, 10, "n");
    // Closes every inner compound first, so the id that follows belongs to the root. Reading it
    // proves that the nesting was skipped to exactly the right byte.
    for (int i = 0; i < depth; ++i) bytes.push_back(0);
    put_named(bytes, 8, "id");
    bytes.insert(bytes.end(), {4, 0, 'D', 'e', 'e', 'p'});
    bytes.push_back(0);
    return bytes;
}

TEST(BlockEntityGlance, BytesWrittenByHand) {
    std::vector<std::uint8_t> end_list;  // a list of End elements says it has three
    put_named(end_list, 10, "");
    put_named(end_list, 9, "Items");
    // Element type 0 is End, which has no payload. The count of 3 is therefore followed directly
    // by the byte closing the root, and the list counts as empty despite its count.
    end_list.push_back(0);
    put_i32(end_list, 3);
    end_list.push_back(0);
    const std::optional<BlockEntityGlance> empty_items = glance_block_entity(end_list, kMembers);
    ASSERT_TRUE(empty_items.has_value());
    EXPECT_EQ(empty_items->filled, 0u);

    const std::vector<std::uint8_t> deep_bytes = nested(100);
    const std::optional<BlockEntityGlance> deep = glance_block_entity(deep_bytes);
    ASSERT_TRUE(deep.has_value()) << "any root name, nesting within the limit";
    EXPECT_EQ(deep->id, "Deep");
}

// Each case breaks one thing, and the result must be empty instead of a partly filled glance, even
// where an id came before the damage.
TEST(BlockEntityGlance, BytesHoldingNoWholeCompoundGiveNothing) {
    const std::vector<std::uint8_t> whole = le_bytes_of(R"({id:"Chest",Items:[{Slot:0b}]})");
    std::vector<std::uint8_t> negative_list;
    put_named(negative_list, 10, "");
    put_named(negative_list, 9, "Items");
    negative_list.push_back(10);
    put_i32(negative_list, -1);
    // Closes the root properly, so that the negative count is the only thing wrong.
    negative_list.push_back(0);
    std::vector<std::uint8_t> unknown_type;
    put_named(unknown_type, 10, "");
    // Tag types end at 12, so the length of a payload of type 13 cannot be known and nothing after
    // it can be found.
    put_named(unknown_type, 13, "x");
    unknown_type.push_back(0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"no bytes", {}},
        {"a string at the root", {8, 0, 0, 1, 0, 'x'}},
        {"cut before the end", std::vector<std::uint8_t>(whole.begin(), whole.end() - 1)},
        {"cut inside a name", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 5)},
        {"a negative list length", negative_list},
        {"an unknown type", unknown_type},
        {"nesting past the limit", nested(600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(glance_block_entity(c.bytes, kMembers).has_value());
    }
}

// A world's record is walked compound by compound: each glance says where
// its compound ends and where it stands, as a tree read of it would.
TEST(BlockEntityGlance, PositionAndLengthOfTheFirstCompound) {
    const struct {
        const char* snbt;
        std::optional<std::int32_t> x, y, z;
    } cases[] = {
        {R"({id:"Chest",x:1,y:-64,z:17})", 1, -64, 17},
        {R"({x:3b,y:4s,z:5L})", 3, 4, 5},
        {R"({x:4294967297L,y:-1L,z:2147483648L})", 1, -1, std::numeric_limits<std::int32_t>::min()},
        {R"({x:"1",y:1.5f,z:[I;1]})", std::nullopt, std::nullopt, std::nullopt},
        {R"({id:"Sign"})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snbt);
        const std::vector<std::uint8_t> first = le_bytes_of(c.snbt);
        std::vector<std::uint8_t> record = first;
        const std::vector<std::uint8_t> second = le_bytes_of(R"({id:"Second",x:9})");
        // The second compound has an x of its own, so a glance running past the first would report
        // 9 where the Sign case expects none.
        record.insert(record.end(), second.begin(), second.end());
        const std::optional<BlockEntityGlance> glance = glance_block_entity(record);
        ASSERT_TRUE(glance.has_value());
        // The length is what a caller adds to reach the next compound, so it must cover the
        // closing byte and nothing beyond it.
        EXPECT_EQ(glance->length, first.size());
        EXPECT_EQ(glance->x, c.x);
        EXPECT_EQ(glance->y, c.y);
        EXPECT_EQ(glance->z, c.z);
        EXPECT_TRUE(glance->root_name.empty());
    }
}

// Of a name given twice a tree keeps the first, and so does a glance.
TEST(BlockEntityGlance, RepeatedNamesCountTheirFirstMember) {
    std::vector<std::uint8_t> bytes;
    put_named(bytes, 10, "root");
    for (const char* id : {"First", "Second"}) {
        put_named(bytes, 8, "id");
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(std::strlen(id)), 0});
        bytes.insert(bytes.end(), id, id + std::strlen(id));
    }
    for (const std::int32_t x : {7, 8}) {
        put_named(bytes, 3, "x");
        put_i32(bytes, x);
    }
    put_named(bytes, 3, "PotionId");
    put_i32(bytes, 0);
    put_named(bytes, 3, "PotionId");
    put_i32(bytes, 5);
    put_named(bytes, 8, "CustomName");
    bytes.insert(bytes.end(), {1, 0, 'n'});
    put_named(bytes, 8, "CustomName");
    bytes.insert(bytes.end(), {0, 0});
    // Closes the root. The repeated members still count towards the length checked below.
    bytes.push_back(0);
    const std::optional<BlockEntityGlance> glance = glance_block_entity(bytes, kMembers);
    ASSERT_TRUE(glance.has_value());
    EXPECT_EQ(glance->root_name, "root");
    EXPECT_EQ(glance->id, "First");
    EXPECT_EQ(glance->x, 7);
    EXPECT_EQ(glance->filled, 0b0010u) << "the first name filled, the first potion empty";
    EXPECT_EQ(glance->length, bytes.size());
}

// The bits of a tree are those of its bytes.
TEST(BlockEntityGlance, TreesTellTheBitsTheirBytesDo) {
    for (const char* snbt : {R"({id:"Chest",Items:[{Slot:0b}],CustomName:""})", R"({PotionId:-1s,Plant:{a:1b}})",
                             R"({Items:[],CustomName:"x",PotionId:3s,Plant:{}})"}) {
        SCOPED_TRACE(snbt);
        const std::unique_ptr<nbt::tag> tree = parse_snbt(snbt);
        EXPECT_EQ(filled_members_of(tree->as<nbt::tag_compound>(), kMembers),
                  glance_block_entity(nbt_to_le_bytes(*tree), kMembers)->filled);
    }
}

}  // namespace
}  // namespace korvel
