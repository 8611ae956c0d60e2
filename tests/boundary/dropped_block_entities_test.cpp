// The frame's count of the block entities a target does not keep, over a
// source of more columns than one request asks for, in requests sized by the
// budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "api/dropped_block_entities.hpp"
#include "core/format_ids.hpp"
#include "core/sparse_store_structure.hpp"
#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel {
namespace {

constexpr std::uint32_t kAir = 0;
constexpr std::uint32_t kStone = 1;
constexpr std::int32_t kChunksPerSide = 20;  // 400 columns: more than one request's
constexpr std::array<const char*, 4> kIds{"Chest", "Sign", "CommandBlock", "Banner"};
constexpr std::uint64_t kEntitiesPerId = kChunksPerSide * kChunksPerSide / kIds.size();

// One block with a block entity in every chunk column, the ids in turn.
class EntityGrid final : public SparseStoreStructure {
public:
    EntityGrid() : SparseStoreStructure(kAir) {
        store_.size = Size{kChunksPerSide * 16, 1, kChunksPerSide * 16};
        std::size_t turn = 0;
        for (std::int32_t cz = 0; cz < kChunksPerSide; ++cz) {
            for (std::int32_t cx = 0; cx < kChunksPerSide; ++cx) {
                const BlockPos at{cx * 16 + 3, 0, cz * 16 + 5};
                store_.set_block(at, kStone);
                nbt::tag_compound entity;
                entity.put("id", std::string(kIds[turn++ % kIds.size()]));
                store_.set_block_entity(at, nbt_to_le_bytes(entity));
            }
        }
        non_air_count_ = turn;
    }
    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        widest_request = std::max(widest_request, positions.size());
        return SparseStoreStructure::get_block_entities(positions);
    }
    StructureId id() const override { return kMcStructureId; }
    std::string_view name() const override { return "EntityGrid"; }
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }

    mutable std::size_t widest_request = 0;
};

TEST(DroppedBlockEntities, EachTargetCountsWhatItDoesNotKeep) {
    const EntityGrid grid;
    const struct {
        StructureId target;
        std::uint64_t dropped;
    } cases[] = {
        {kMcStructureId, 0},
        {kBdxId, 4 * kEntitiesPerId},
        {kLitematicId, 2 * kEntitiesPerId},  // keeps the chests and banners, all in their block
        {kIbImportId, 3 * kEntitiesPerId},  // keeps the command blocks
        {kFuHongV5Id, kEntitiesPerId},      // keeps chests, signs and command blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        const Result<std::uint64_t> counted = count_dropped_block_entities(grid, c.target, 1u << 20);
        ASSERT_TRUE(counted.ok) << counted.error;
        EXPECT_EQ(counted.value, c.dropped);
    }
}

// Every cell of a column could hold an entity, so a request asks for as many
// columns as a part of the budget holds then (4 at 1 MiB, 64 at 16 MiB, of
// this one-block-high grid), and a roomy budget for 256 at most: sources
// that look through all their entities per request are asked few times. A
// request takes whole spans of a row of 20 columns while they fit.
TEST(DroppedBlockEntities, RequestsAreSizedByTheBudget) {
    constexpr std::uint64_t kMiB = 1u << 20;
    const struct {
        std::uint64_t budget;
        std::size_t widest;
    } cases[] = {{64 * 1024, 1}, {kMiB, 4}, {16 * kMiB, 60}, {1024 * kMiB, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        const EntityGrid grid;
        const Result<std::uint64_t> counted = count_dropped_block_entities(grid, kBdxId, c.budget);
        ASSERT_TRUE(counted.ok) << counted.error;
        EXPECT_EQ(counted.value, 4 * kEntitiesPerId);
        EXPECT_EQ(grid.widest_request, c.widest);
    }
}

}  // namespace
}  // namespace korvel
