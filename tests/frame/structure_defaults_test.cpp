/*
 * Checks what a structure format gets from IStructure when it does not override the optional
 * operations. FakeStructure counts its get_chunks calls and can be told to omit positions or fail,
 * which lets the tests see when a default loads data, in what order it hands chunks to a visitor
 * and which error it returns. NamedStructure supplies little more than a name, because the default
 * refusal of a world export chooses its message by that name.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "fake_structure.hpp"

namespace korvel {
namespace {

using frame_test::FakeStructure;

TEST(StructureDefaults, VisitChunksWithEmptySpanDoesNoWork) {
    FakeStructure structure;
    int calls = 0;
    // The braces make an empty span. With a usable visitor this is a success, not an error, and it
    // must not reach the source at all.
    auto result = structure.visit_chunks({}, [&](ChunkPos, const ChunkData&) {
        ++calls;
        return make_ok();
    });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(structure.get_chunks_calls, 0);
}

TEST(StructureDefaults, EmptyVisitorsFailBeforeAnyWork) {
    FakeStructure structure;
    const std::vector<ChunkPos> none;
    const std::vector<ChunkPos> one{{0, 0}};
    // An empty visitor is refused even when there are no positions, so the visitor check has to
    // come before any early return for an empty span.
    for (const auto& span : {std::span<const ChunkPos>(none), std::span<const ChunkPos>(one)}) {
        EXPECT_EQ(structure.visit_chunks(span, ChunkVisitor{}).error, "chunk visitor is empty");
        EXPECT_EQ(structure.visit_chunk_nbt(span, ChunkNbtVisitor{}).error, "chunk NBT visitor is empty");
        EXPECT_EQ(structure.visit_chunk_palettes(span, ChunkPaletteVisitor{}).error, "chunk palette visitor is empty");
    }
    EXPECT_EQ(structure.get_chunks_calls, 0);
}

TEST(StructureDefaults, VisitChunksSkipsAbsentPositionsInOrder) {
    FakeStructure structure;
    structure.absent.insert({1, 0});
    const std::vector<ChunkPos> positions{{0, 0}, {1, 0}, {2, 0}};
    std::vector<ChunkPos> seen;
    auto result = structure.visit_chunks(positions, [&](ChunkPos pos, const ChunkData& data) {
        seen.push_back(pos);
        // The fake encodes the position in its first block, for example 200 for (2, 0), so this
        // catches data delivered under the wrong position.
        EXPECT_EQ(data.subchunks.at(-4).layers[0][0], static_cast<std::uint32_t>(pos.x * 100 + pos.z));
        return make_ok();
    });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(seen, (std::vector<ChunkPos>{{0, 0}, {2, 0}}));
    // One load per position, including the absent one: the default asks for chunks singly and
    // simply does not call the visitor when the position is missing from the result.
    EXPECT_EQ(structure.get_chunks_calls, 3);
}

TEST(StructureDefaults, VisitChunksStopsAtFirstFailure) {
    FakeStructure structure;
    const std::vector<ChunkPos> positions{{0, 0}, {1, 0}, {2, 0}};
    int calls = 0;
    auto result = structure.visit_chunks(positions, [&](ChunkPos pos, const ChunkData&) {
        ++calls;
        // Fails on the second of three chunks. The error must come back unchanged, and the count
        // of 2 shows that the third chunk is never visited.
        return pos.x == 1 ? make_error("visitor says no") : make_ok();
    });
    EXPECT_EQ(result.error, "visitor says no");
    EXPECT_EQ(calls, 2);

    // Now the source itself fails; its error is passed on and the visitor is never called.
    structure.fail_get_chunks = "source broke";
    calls = 0;
    result = structure.visit_chunks(positions, [&](ChunkPos, const ChunkData&) {
        ++calls;
        return make_ok();
    });
    EXPECT_EQ(result.error, "source broke");
    EXPECT_EQ(calls, 0);
}

TEST(StructureDefaults, BlockEntitiesAreEmptyListsPerDistinctPosition) {
    FakeStructure structure;
    const std::vector<ChunkPos> positions{{0, 0}, {0, 0}, {1, 0}};
    auto entities = structure.get_block_entities(positions);
    ASSERT_TRUE(entities.ok);
    // The map merges the repeated (0, 0), so three positions give two lists.
    EXPECT_EQ(entities.value.size(), 2u);
    for (const auto& [pos, list] : entities.value) EXPECT_TRUE(list.empty());

    int calls = 0;
    auto visited = structure.visit_chunk_nbt(positions, [&](ChunkPos, std::span<const BlockEntity> list) {
        ++calls;
        EXPECT_TRUE(list.empty());
        return make_ok();
    });
    EXPECT_TRUE(visited.ok);
    // The visitor, unlike the map, is called for each listed position, so the repeated one is
    // visited twice and the count is 3.
    EXPECT_EQ(calls, 3);
}

TEST(StructureDefaults, PalettesAreUnsupportedAndOtherDefaults) {
    FakeStructure structure;
    const std::vector<ChunkPos> positions{{0, 0}};
    auto result = structure.visit_chunk_palettes(
        positions, [](ChunkPos, std::span<const SubChunkPaletteData>) { return make_ok(); });
    EXPECT_EQ(result.error, "此格式不支持 palette 流式读取");
    EXPECT_EQ(structure.preferred_chunk_batch(), 0u);
    auto primary = structure.get_chunks_primary_layer(positions);
    ASSERT_TRUE(primary.ok);
    EXPECT_EQ(primary.value.size(), 1u);
    // The only load comes from get_chunks_primary_layer, whose default falls back to get_chunks.
    // The refused palette visit before it must therefore have loaded nothing.
    EXPECT_EQ(structure.get_chunks_calls, 1);
}

// A structure that keeps every default, known only by its name.
class NamedStructure : public IStructure {
public:
    // Keeps only a view of the name, so the characters must outlive the object; the test passes
    // string literals, which do.
    explicit NamedStructure(std::string_view name) : name_(name) {}
    StructureId id() const override { return 0; }
    std::string_view name() const override { return name_; }
    Size size() const override { return {}; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    // Returns success with an empty map, so an error seen in the test below cannot come from here.
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos>) const override { return make_value(ChunkDataMap{}); }
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }

private:
    std::string_view name_;
};

TEST(StructureDefaults, WorldExportIsRefusedInEachFormatsOwnWords) {
    // The messages are compared in full, so rewording one in the default implementation has to be
    // matched here. Similar names such as GangBan and GangBanV7 are listed separately because each
    // must appear in its own message.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"BDX", "BDX 导出尚未迁移"},
        {"KBDX", "KBDX 导出尚未迁移"},
        {"SchemV2", "SchemV2 导出尚未迁移"},
        {"Schematic", "Schematic 导出尚未迁移"},
        {"MCWorld", "MCWorld 导出接口尚未迁移"},
        {"TIBI", "TIBI has no Oxle FromMCWorld capability"},
        {"GangBanV7", "GangBanV7 has no Oxle FromMCWorld capability"},
        {"GangBan", "GangBan has no Oxle FromMCWorld capability"},
        {"MianYangV3", "MianYangV3 没有 Oxle FromMCWorld capability"},
        {"FuHongV5", "FuHongV5 file writer is not implemented yet"},
        {"BDS", "BDS file writer is not implemented yet"},
    };
    class NoWorld : public WorldSource {
    public:
        // Both loads fail with a text that none of the cases expects, so a default that passed on
        // a failed world read would show up as a mismatch.
        Result<ChunkData> load_chunk(ChunkPos) override { return make_failure<ChunkData>("no world"); }
        Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
            return make_failure<std::vector<BlockEntity>>("no world");
        }
    } world;
    for (const auto& [name, message] : cases) {
        NamedStructure structure(name);
        EXPECT_EQ(structure.read_from_world(world, BlockBox{}, {}).error, message);
    }
}

}  // namespace
}  // namespace korvel
