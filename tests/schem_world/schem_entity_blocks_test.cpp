// Beds, banners, skulls and flower pots keep part of their Java block in the
// Bedrock block entity: placed straight from the file with no spool and
// placed by the generic pipeline from a spool, a Schem file gives the world
// the same block-entity compounds, read back as little-endian NBT.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "formats/schem/schem_structure.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "schem_file_builder.hpp"
#include "schem_world_support.hpp"
#include "support/nbt_bytes.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;
using testkit::NbtBytes;

// The NBT type numbers, for writing tags by hand.
constexpr std::uint8_t kByte = 1, kInt = 3, kString = 8, kList = 9, kCompound = 10, kIntArray = 11;

// In units of 16 blocks: block 0,0,0 of a file lands at 16,0,-16 in the world. The negative z
// makes the placements cross into negative chunk coordinates.
constexpr SubChunkPos kOrigin{1, 0, -1};

using Position = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
using PlacedEntities = std::map<Position, nbt::tag_compound>;

// Places one file by two routes into two worlds and hands back what each world then holds, keyed
// by world position. Both routes end in place(), so the opening and reading back are the same and
// a difference can only come from the way the file was read and written.
class SchemEntityBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
    }

    // Read straight from the file in one pass, placed without a spool.
    PlacedEntities place_direct(const fs::path& file, StructureId id, const fs::path& world) {
        SchemStructure structure(*registry, id);
        structure.set_open_mode(true, true, true);
        const Result<void> read = structure.read(file);
        EXPECT_TRUE(read.ok) << read.error;
        // Without this check the file might have been decoded on reading, and the test would no
        // longer cover placement straight from the file.
        EXPECT_TRUE(structure.block_data_is_deferred());
        WorldWriteOptions no_spool;
        // Turns a fallback to a spool into a failed placement, so a passing test shows that the
        // direct route did without one.
        no_spool.limits.allow_temporary_spool = false;
        return place(world, structure.size(), [&](WorldTarget& target) {
            return structure.write_to_world(target, kOrigin, no_spool);
        });
    }

    // Read into a spool, placed by the generic pipeline.
    PlacedEntities place_generic(const fs::path& file, StructureId id, const fs::path& world) {
        // Keeps the default open mode, in contrast to place_direct, and so takes the other route
        // through the reader.
        SchemStructure structure(*registry, id);
        const Result<void> read = structure.read(file);
        EXPECT_TRUE(read.ok) << read.error;
        return place(world, structure.size(), [&](WorldTarget& target) {
            return write_structure_to_world(structure, target, kOrigin, {});
        });
    }

    // Opens a world, lets the callable fill it, then gathers the block entities of the chunks the
    // structure covers. The callable runs once, inside this call, so the lambdas may capture the
    // caller's structure by reference.
    template <class Placement>
    PlacedEntities place(const fs::path& world, Size size, Placement&& placement) {
        auto adapter = BedrockWorldAdapter::open(world, WorldOpenOptions{true, true, dir.path(), 0});
        EXPECT_TRUE(adapter.ok) << adapter.error;
        const Result<void> placed = placement(adapter.value);
        EXPECT_TRUE(placed.ok) << placed.error;
        PlacedEntities entities;
        // Walks the chunks from kOrigin on. A size of 18 by 3 covers two chunks along x and one
        // along z, so (1,-1) and (2,-1) are loaded.
        for (std::int32_t cx = 0; cx < chunk_count_x(size); ++cx) {
            for (std::int32_t cz = 0; cz < chunk_count_z(size); ++cz) {
                const auto loaded = adapter.value.load_block_entities({kOrigin.x + cx, kOrigin.z + cz});
                EXPECT_TRUE(loaded.ok) << loaded.error;
                for (const BlockEntity& entity : loaded.value) {
                    // The stored bytes are parsed as little-endian NBT, so the comparison is
                    // between tags and does not depend on the order in which keys were written.
                    std::istringstream input(std::string(entity.nbt.begin(), entity.nbt.end()), std::ios::binary);
                    auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
                    // A second entity at the same position would replace the first, so the map's
                    // size counts positions, not stored compounds.
                    entities[{entity.position.x, entity.position.y, entity.position.z}] = std::move(*compound);
                }
            }
        }
        // Comes after the reading, which goes through the same adapter that did the placing.
        EXPECT_TRUE(adapter.value.discard().ok);
        return entities;
    }

    RuntimeRegistry* registry = nullptr;
    testkit::TempDir dir;
};

// A flat-layout BlockEntities list: each entry Pos, Id and the fields `fields` writes.
struct JavaEntity {
    // Block position within the file, before kOrigin is added.
    std::array<std::int32_t, 3> pos;
    std::string id;
    // Writes nothing by default, which leaves an entity of Pos and Id alone, like the bed below. A
    // callable given here must not write the closing End; block_entities_list does that.
    std::function<void(NbtBytes&)> fields = [](NbtBytes&) {};
};

// Gives the raw bytes for RawSchem::after_data. A list holds its element type and count once, and
// its compounds follow without type or name of their own, so each entry starts directly with its
// first field and is closed by an End.
std::string block_entities_list(const std::vector<JavaEntity>& entities) {
    NbtBytes n;
    n.tag(kList, "BlockEntities").u8(kCompound).i32(static_cast<std::int32_t>(entities.size()));
    for (const JavaEntity& entity : entities) {
        // The 3 is the length of the int array, followed by its three values.
        n.tag(kIntArray, "Pos").i32(3).i32(entity.pos[0]).i32(entity.pos[1]).i32(entity.pos[2]);
        n.tag(kString, "Id").text(entity.id);
        entity.fields(n);
        n.end();
    }
    return n.bytes();
}

// Empty when both placements hold the same compounds at the same places;
// else the first place where they differ (a whole map would print unreadably).
std::string first_difference(const PlacedEntities& a, const PlacedEntities& b) {
    // Looks from both sides: one pass over a alone would miss an entity that only b holds.
    for (const auto* side : {&a, &b}) {
        const PlacedEntities& other = side == &a ? b : a;
        for (const auto& [position, entity] : *side) {
            const auto found = other.find(position);
            if (found == other.end() || !(found->second == entity)) {
                const auto& [x, y, z] = position;
                return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + " " +
                       entity.at("id").as<nbt::tag_string>().get();
            }
        }
    }
    return "";
}

// Looks an entity up by its position in the file: 17,1,2 becomes 33,1,-14 in the world. A missing
// position throws, which fails the test.
const nbt::tag_compound& at(const PlacedEntities& placed, std::int32_t x, std::int32_t y, std::int32_t z) {
    return placed.at({16 * kOrigin.x + x, y, 16 * kOrigin.z + z});
}

TEST_F(SchemEntityBlocks, DirectAndGenericPlacementGiveTheSameEntities) {
    RawSchem schem;
    // Eighteen blocks along x reach two blocks into a second chunk, so the entities at x 0 and x
    // 17 lie in different chunks.
    schem.size = Size{18, 2, 3};
    schem.palette = {{"minecraft:air", 0},
                     {"minecraft:red_bed[facing=north,occupied=false,part=head]", 1},
                     {"minecraft:white_banner[rotation=0]", 2},
                     {"minecraft:skeleton_skull[rotation=4]", 3},
                     {"minecraft:zombie_wall_head[facing=north]", 4},
                     {"minecraft:potted_dandelion", 5},
                     {"minecraft:flower_pot", 6},
                     {"minecraft:chest[facing=north,type=single,waterlogged=false]", 7},
                     {"minecraft:stone", 8}};
    // Stone fills all other cells; it has no block entity, so only the eight blocks set below can
    // add to the count.
    schem.indices.assign(18 * 2 * 3, 8);
    // Index order of Schem block data: x runs fastest, then z, then y. For 17,1,2 this is
    // (1*3+2)*18+17 = 107, the last of the 108 cells.
    const auto cell = [](int x, int y, int z) { return static_cast<std::size_t>((y * 3 + z) * 18 + x); };
    // Two beds (one with a Java entity, one in the next chunk without), the rest once each.
    const std::vector<std::tuple<int, int, int, std::uint32_t>> blocks = {
        {0, 0, 0, 1}, {17, 1, 2, 1}, {1, 0, 0, 2}, {2, 0, 0, 3}, {3, 0, 0, 4}, {4, 1, 1, 5}, {5, 1, 1, 6}, {6, 0, 2, 7}};
    for (const auto& [x, y, z, index] : blocks) schem.indices[cell(x, y, z)] = index;
    // Only three of the eight blocks get a Java entity. The entities of the second bed, the skulls
    // and the pots must come from the palette text alone.
    schem.after_data = block_entities_list({
        {{0, 0, 0}, "minecraft:bed"},
        {{1, 0, 0}, "minecraft:banner",
         [](NbtBytes& n) {
             // A list of one compound; the end() after its two strings closes that compound, not
             // the banner's entry.
             n.tag(kList, "patterns").u8(kCompound).i32(1);
             n.tag(kString, "color").text("red").tag(kString, "pattern").text("minecraft:stripe_bottom").end();
         }},
        {{6, 0, 2}, "minecraft:chest",
         [](NbtBytes& n) {
             n.tag(kList, "Items").u8(kCompound).i32(1);
             n.tag(kString, "id").text("minecraft:diamond").tag(kByte, "Count").u8(3).tag(kByte, "Slot").u8(0).end();
         }},
    });
    const fs::path file = dir / "entities.schem";
    write_raw_schem(file, schem);

    const PlacedEntities direct = place_direct(file, kSchemV1Id, dir / "direct");
    const PlacedEntities generic = place_generic(file, kSchemV1Id, dir / "generic");
    // One for each block set above, whether or not the file had an entity for it.
    ASSERT_EQ(direct.size(), 8u);
    EXPECT_EQ(first_difference(direct, generic), "");
    // Red is 14 for both beds, with a Java entity and without: the colour comes from the block's
    // name.
    EXPECT_EQ(at(direct, 0, 0, 0).at("color").as<nbt::tag_byte>().get(), 14);
    EXPECT_EQ(at(direct, 17, 1, 2).at("color").as<nbt::tag_byte>().get(), 14);
    const nbt::tag_compound& banner = at(direct, 1, 0, 0);
    // Base colours count the other way from bed colours: white is 15 here, while a bed's red is 14
    // counted from white 0.
    EXPECT_EQ(banner.at("Base").as<nbt::tag_int>().get(), 15);
    EXPECT_EQ(banner.at("Patterns").as<nbt::tag_list>().size(), 1u);
    const nbt::tag_compound& skull = at(direct, 2, 0, 0);
    EXPECT_EQ(skull.at("SkullType").as<nbt::tag_byte>().get(), 0);
    // Java counts a skull's turn in sixteenths of a circle, so rotation=4 is 4 * 22.5 = 90
    // degrees.
    EXPECT_EQ(skull.at("Rotation").as<nbt::tag_float>().get(), 90.0f);
    EXPECT_EQ(at(direct, 3, 0, 0).at("SkullType").as<nbt::tag_byte>().get(), 2);
    EXPECT_TRUE(at(direct, 4, 1, 1).has_key("PlantBlock"));
    EXPECT_EQ(at(direct, 5, 1, 1).at("id").as<nbt::tag_string>().get(), "FlowerPot");
    EXPECT_EQ(at(direct, 6, 0, 2).at("Items").as<nbt::tag_list>().size(), 1u);
}

// A real house: red beds and white wall banners among its 72 entities, and
// the Cauldron entity of its cauldron, which Java saves without one.
TEST_F(SchemEntityBlocks, RealHouseGivesTheSameEntitiesBothWays) {
    const fs::path file =
        testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" / "smallhouse1.schem";
    KORVEL_REQUIRE_FIXTURE(file);
    const PlacedEntities direct = place_direct(file, kSchemV1Id, dir / "direct");
    const PlacedEntities generic = place_generic(file, kSchemV1Id, dir / "generic");
    EXPECT_EQ(direct.size(), 73u);
    EXPECT_EQ(first_difference(direct, generic), "");
    int coloured_beds = 0;
    for (const auto& [position, entity] : direct) {
        // A bed without the color key is left out of the count and shows as a lower number, where
        // at() would throw.
        if (entity.at("id").as<nbt::tag_string>().get() == "Bed" && entity.has_key("color")) ++coloured_beds;
    }
    EXPECT_EQ(coloured_beds, 6);
}

}  // namespace
}  // namespace korvel::schem_world_test
