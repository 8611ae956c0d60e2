// The writer's palette encoding on its own: state-text interning, the shared
// palette mapped once, air with properties, subchunks above the height.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formats/command_streams/ibimport_palette_encoding.hpp"
#include "ibimport/ibimport_test_support.hpp"

namespace korvel::ibimport_test {
namespace {

// All 4096 cells (16 x 16 x 16) get the same palette index. The key counts subchunks from the
// world floor, so -4 stands for the structure's layers 0 to 15 and -3 for 16 to 31.
SubChunkPaletteData subchunk(std::int32_t key, std::shared_ptr<const std::vector<BlockState>> shared, std::uint16_t fill) {
    SubChunkPaletteData sub;
    sub.y = key;
    sub.shared_palette = std::move(shared);
    sub.indices.assign(4096, fill);
    return sub;
}

TEST(IbImportPaletteTest, InterningSharesTextsAndDropsAir) {
    auto registry = make_registry();
    StateTextTable table(*registry);
    const BlockState air_with_state{"minecraft:air", {{"x", BlockStatePropertyType::int_value, "1"}}, 0};
    // Index 0 stands for air, and a property on it makes no difference.
    EXPECT_EQ(table.intern(air_with_state).value, 0u);
    const std::uint32_t stone = table.intern(BlockState{"minecraft:stone", {}, 0}).value;
    EXPECT_EQ(table.intern(BlockState{"minecraft:stone", {}, 17}).value, stone) << "versions with one text share an index";
    // The text drops the "minecraft:" prefix and keeps the brackets even when there are no
    // properties.
    EXPECT_EQ(table.text(stone), "stone []");
}

TEST(IbImportPaletteTest, ASharedPaletteIsMappedOncePerWrite) {
    auto registry = make_registry();
    StateTextTable table(*registry);
    SharedEncodingCache cache;
    auto palette = std::make_shared<const std::vector<BlockState>>(std::vector<BlockState>{
        BlockState{"minecraft:air", {{"x", BlockStatePropertyType::int_value, "1"}}, 0}, BlockState{"minecraft:stone", {}, 0}});
    // Stone fills the lower subchunk and air with a property the upper one; both point to one
    // palette object, so the cache should gain a single entry.
    const std::vector<SubChunkPaletteData> first{subchunk(-4, palette, 1), subchunk(-3, palette, 0)};
    const auto a = prepare_palette_chunk(first, table, cache, 0, 16, 0, 16, 20);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(cache.size(), 1u);
    // This column is 4 blocks wide, x 16 to 19. The palette's mapping does not depend on the
    // column's extent, so it can be reused.
    const auto b = prepare_palette_chunk(first, table, cache, 16, 20, 0, 16, 20);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(cache.size(), 1u) << "a second column with the same palette adds no entry";
    EXPECT_EQ(a.value.shared, b.value.shared);
    // Only layers 0..19 exist: the second subchunk lies partly above the height.
    EXPECT_EQ(a.value.indices.size(), 16u * 16u * 20u);
    // All 4096 stone cells merge into one fill, with corners counted from 0 to 15.
    const std::string text = encode_palette_chunk(a.value, 1 << 20, true);
    EXPECT_EQ(text, "fill ~0 ~0 ~0 ~15 ~15 ~15 stone []\r\n") << "air, with or without properties, is never written";
    // A column without subchunks is valid input and encodes to no text at all.
    const std::vector<SubChunkPaletteData> empty;
    const auto none = prepare_palette_chunk(empty, table, cache, 0, 16, 0, 16, 20);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(encode_palette_chunk(none.value, 4096, true), "");
}

}  // namespace
}  // namespace korvel::ibimport_test
