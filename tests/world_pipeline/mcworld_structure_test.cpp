// Worlds written by our own target, read back as structures: where the
// selection comes from, aligned columns copied whole, unaligned ones cropped,
// offsets, palettes, block entities and the non-air count.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/reader_factory.hpp"
#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"
#include "world/mcworld_structure.hpp"
#include "core/world_target.hpp"
#include "world_fixture.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Writes small worlds into a temporary folder, reads them back through McWorldStructure and checks
// the chunks, palettes, block entities and counts that come out. A test builds subchunks with
// stone_at or full_of, stacks them with column, hands them to write_world, then calls open and
// looks at single chunks through chunk_of. Columns are written in world coordinates but read in
// the structure's own frame, where the lowest corner of the selection lies in chunk (0, 0) at
// subchunk key -4. The folder name, and the level name where one is set, must be in place before
// open, because the selection is settled during the read. Tests of placement pass a CountingTarget
// in place of a real world.
class McWorldSource : public ::testing::Test {
protected:
    McWorldSource() : air(installed.air()), stone(installed.id_of("minecraft:stone")) {}

    // A structure over the world, reading through a spool under the test's folder.
    std::unique_ptr<McWorldStructure> open(const fs::path& world) {
        auto structure = std::make_unique<McWorldStructure>(installed.registry);
        structure->set_spool_options(true, temp / "spool", 0);
        const Result<void> read = structure->read(world);
        // An EXPECT, since gtest's ASSERT macros need a function returning void. After a failed
        // read the structure is still returned and the test runs on, so this message is the one to
        // look at first.
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }

    // A subchunk with one stone at frame index (ly*16 + lz)*16 + lx.
    SubChunkBlocks stone_at(std::uint32_t lx, std::uint32_t ly, std::uint32_t lz) {
        SubChunkBlocks blocks = air_subchunk(air);
        // Only the first layer is touched. For (1, 2, 3) the index is (2*16 + 3)*16 + 1 = 561.
        blocks.layers[0][frame_layer_index(lx, ly, lz)] = stone;
        return blocks;
    }

    SubChunkBlocks full_of(std::uint32_t id) {
        SubChunkBlocks blocks = air_subchunk(air);
        blocks.layers[0].fill(id);
        return blocks;
    }

    // Keys are world subchunk numbers, the block height divided by 16: key 0 covers y 0 to 15, key
    // 4 covers y 64 to 79, key -4 starts at y -64.
    static ChunkData column(std::initializer_list<std::pair<const std::int32_t, SubChunkBlocks>> subchunks) {
        ChunkData data;
        data.subchunks = SubChunkMap(subchunks);
        return data;
    }

    // `pos` is a chunk of the structure, not of the world. The chunk is returned by value because
    // the result it comes from ends with this call; a caller that wants a reference to a layer
    // must first keep the chunk in a variable of its own.
    ChunkData chunk_of(const McWorldStructure& structure, ChunkPos pos) {
        auto chunks = structure.get_chunks(std::span<const ChunkPos>(&pos, 1));
        EXPECT_TRUE(chunks.ok) << chunks.error;
        return chunks.value[pos];
    }

    testkit::TempDir temp;
    // Must stay declared before `air` and `stone`: members are initialised in declaration order,
    // and both ids are looked up in this registry.
    InstalledRegistry installed;
    const std::uint32_t air;
    const std::uint32_t stone;
};

// The stored column alone would give a box of 16 blocks a side, so the sizes below also show that
// the level name goes before the stored bounds.
TEST_F(McWorldSource, SelectionFromLevelNameWhenTheNameHasNone) {
    const fs::path world = temp / "plain";
    write_world(world, {{{0, 0}, column({{0, stone_at(0, 0, 0)}})}});
    set_level_name(world, "castle @[10,0,10]~[0,20,0]");
    auto structure = open(world);
    // The corners are sorted axis by axis: x 10 and 0 become 0 to 10, y stays 0 to 20, z 10 and 0
    // become 0 to 10.
    EXPECT_EQ(structure->selection(), (BlockBox{0, 0, 0, 10, 20, 10}));
    // Both ends belong to the selection, so a side is max - min + 1: 10 - 0 + 1 = 11.
    EXPECT_EQ(structure->size(), (Size{11, 21, 11}));
    EXPECT_EQ(structure->id(), 6);
    EXPECT_EQ(structure->name(), "MCWorld");
}

TEST_F(McWorldSource, NameSelectionWinsOverLevelNameAndOversizedNumbersFallThrough) {
    const fs::path named = temp / "w@[1,2,3]~[4,5,6]";
    write_world(named, {{{0, 0}, column({{0, stone_at(0, 0, 0)}})}});
    set_level_name(named, "@[10,0,10]~[0,20,0]");
    EXPECT_EQ(open(named)->selection(), (BlockBox{1, 2, 3, 4, 5, 6}));

    // 99999999999 does not fit 32 bits, so the folder name counts as having no selection and the
    // level name is asked next, without an error.
    const fs::path oversized = temp / "w@[0,0,0]~[99999999999,0,0]";
    write_world(oversized, {{{0, 0}, column({{0, stone_at(0, 0, 0)}})}});
    set_level_name(oversized, "@[10,0,10]~[0,20,0]");
    EXPECT_EQ(open(oversized)->selection(), (BlockBox{0, 0, 0, 10, 20, 10}));
}

TEST_F(McWorldSource, StoredBoundsGiveTheSelectionAndAlignedColumnsCopyWhole) {
    const fs::path world = temp / "bounds";
    write_world(world, {{{0, 0}, column({{0, stone_at(1, 2, 3)}, {1, air_subchunk(air)}})},
                        {{1, 0}, column({{2, stone_at(4, 5, 6)}})}});
    auto structure = open(world);
    // Chunks 0 and 1 on x give 0 to 31, subchunks 0 to 2 give y 0 to 47, and the single chunk on z
    // gives 0 to 15.
    EXPECT_EQ(structure->selection(), (BlockBox{0, 0, 0, 31, 47, 15}));
    EXPECT_EQ(structure->size(), (Size{32, 48, 16}));

    const ChunkData first = chunk_of(*structure, {0, 0});
    ASSERT_EQ(first.subchunks.size(), 1u);  // the stored all-air subchunk is dropped
    // The selection starts at y 0, so world subchunk 0 becomes key -4, and world subchunk 2 of the
    // other column becomes -2.
    EXPECT_EQ(first.subchunks.at(-4).layers[0][frame_layer_index(1, 2, 3)], stone);
    const ChunkData second = chunk_of(*structure, {1, 0});
    ASSERT_EQ(second.subchunks.size(), 1u);
    EXPECT_EQ(second.subchunks.at(-2).layers[0][frame_layer_index(4, 5, 6)], stone);
}

TEST_F(McWorldSource, NoSelectionAndNothingStoredFails) {
    const fs::path world = temp / "empty";
    write_world(world, {});
    // Built by hand because open() expects the read to succeed.
    McWorldStructure structure(installed.registry);
    structure.set_spool_options(true, temp / "spool", 0);
    const Result<void> read = structure.read(world);
    ASSERT_FALSE(read.ok);
    // The text says that neither the file name nor LevelName gives a selection and that the world
    // has no stored subchunk.
    EXPECT_EQ(read.error, "无法从 MCWorld 文件名或 LevelName 解析选区，且世界没有已存储的 subchunk");
    // A failed first read leaves the structure unopened, so counting reports that as an error
    // instead of returning zero blocks.
    EXPECT_EQ(structure.count_non_air_blocks().error, "MCWorld 尚未打开");
}

TEST_F(McWorldSource, AlignedSelectionMapsWorldColumnsAndHeights) {
    const fs::path world = temp / "w@[16,-64,32]~[31,319,47]";
    // World chunk (1, 2) starts at block (16, 32), the corner of the selection, and so becomes
    // structure chunk (0, 0). The heights -64 to 319 span 24 subchunks, -4 to 19, whose keys stay
    // unchanged here.
    write_world(world, {{{1, 2}, column({{-4, stone_at(0, 0, 0)}, {19, stone_at(15, 15, 15)}})}});
    auto structure = open(world);
    EXPECT_EQ(structure->size(), (Size{16, 384, 16}));
    const ChunkData chunk = chunk_of(*structure, {0, 0});
    EXPECT_EQ(chunk.subchunks.at(-4).layers[0][0], stone);
    // 4095 is the last index of a layer: (15*16 + 15)*16 + 15.
    EXPECT_EQ(chunk.subchunks.at(19).layers[0][4095], stone);

    const fs::path high = temp / "w@[0,0,0]~[15,15,15]";
    write_world(high, {{{0, 0}, column({{0, stone_at(0, 0, 0)}, {-1, stone_at(0, 0, 0)}})}});
    const ChunkData from_zero = chunk_of(*open(high), {0, 0});
    // World subchunk -1 lies below y 0, outside the selection, and must not turn up under key -5.
    ASSERT_EQ(from_zero.subchunks.size(), 1u);
    EXPECT_EQ(from_zero.subchunks.at(-4).layers[0][0], stone);
}

TEST_F(McWorldSource, UnalignedEdgeIsCroppedBlockByBlock) {
    const fs::path world = temp / "w@[0,0,0]~[19,15,15]";
    write_world(world, {{{0, 0}, column({{0, full_of(stone)}})}, {{1, 0}, column({{0, full_of(stone)}})}});
    auto structure = open(world);
    EXPECT_EQ(structure->size(), (Size{20, 16, 16}));
    const ChunkData whole = chunk_of(*structure, {0, 0});
    EXPECT_EQ(whole.subchunks.at(-4).layers[0], full_of(stone).layers[0]);
    const ChunkData edge = chunk_of(*structure, {1, 0});
    const BlockLayer& layer = edge.subchunks.at(-4).layers[0];
    // The selection ends at x 19, so the second chunk keeps only x 16 to 19, its local 0 to 3. The
    // stone stored at local 4 to 15 has to read as air.
    for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(layer[frame_layer_index(x, 7, 9)], x < 4 ? stone : air) << x;
    }
}

TEST_F(McWorldSource, OffsetShiftsEveryColumnThroughTheCrop) {
    const fs::path world = temp / "w@[0,0,0]~[15,15,15]";
    write_world(world, {{{0, 0}, column({{0, full_of(stone)}})}});
    auto structure = open(world);
    structure->set_offset(BlockPos{5, 0, 0});
    // The offset widens the structure instead of moving a window over it: 5 + 16 = 21, with air in
    // front.
    EXPECT_EQ(structure->size(), (Size{21, 16, 16}));
    const ChunkData first_chunk = chunk_of(*structure, {0, 0});
    const BlockLayer& first = first_chunk.subchunks.at(-4).layers[0];
    // Structure x 0 to 4 is the gap made by the offset; x 5 is world x 0.
    EXPECT_EQ(first[frame_layer_index(4, 0, 0)], air);
    EXPECT_EQ(first[frame_layer_index(5, 0, 0)], stone);
    const ChunkData second_chunk = chunk_of(*structure, {1, 0});
    const BlockLayer& second = second_chunk.subchunks.at(-4).layers[0];
    EXPECT_EQ(second[frame_layer_index(4, 0, 0)], stone);  // structure x 20 = world x 15
    // Structure x 21 would be world x 16, one past the selection.
    EXPECT_EQ(second[frame_layer_index(5, 0, 0)], air);
}

TEST_F(McWorldSource, SecondLayerIsLoadedWhenAFullReadFollowsAPrimaryOne) {
    const fs::path world = temp / "w@[0,0,0]~[15,15,15]";
    SubChunkBlocks blocks = stone_at(0, 0, 0);
    const std::uint32_t water = installed.id_of("minecraft:water");
    blocks.layers[1][frame_layer_index(0, 0, 0)] = water;
    write_world(world, {{{0, 0}, column({{0, blocks}})}});
    auto structure = open(world);
    const ChunkPos pos{0, 0};
    auto primary = structure->get_chunks_primary_layer(std::span<const ChunkPos>(&pos, 1));
    ASSERT_TRUE(primary.ok);
    EXPECT_EQ(primary.value[pos].subchunks.at(-4).layers[0][0], stone);
    // The primary read leaves the second layer at 0. The full read of the same chunk that follows
    // must fetch the water, so whatever the structure kept from the first read may not pass for a
    // complete subchunk.
    EXPECT_EQ(primary.value[pos].subchunks.at(-4).layers[1][0], 0u);
    EXPECT_EQ(chunk_of(*structure, pos).subchunks.at(-4).layers[1][0], water);
    // The first layer counts: the water beside the stone is no block of its own.
    auto count = structure->count_non_air_blocks();
    ASSERT_TRUE(count.ok) << count.error;
    EXPECT_EQ(count.value, 1u);
}

TEST_F(McWorldSource, PalettesNeedAnAlignedSelectionWithoutOffset) {
    const fs::path world = temp / "w@[0,0,0]~[15,31,15]";
    write_world(world, {{{0, 0}, column({{1, stone_at(2, 3, 4)}})}});
    auto structure = open(world);
    const ChunkPos pos{0, 0};
    std::vector<std::int32_t> keys;
    std::vector<std::string> names;
    const Result<void> visited = structure->visit_chunk_palettes(
        std::span<const ChunkPos>(&pos, 1), [&](ChunkPos, std::span<const SubChunkPaletteData> records) {
            for (const auto& record : records) {
                keys.push_back(record.y);
                EXPECT_EQ(record.indices.size(), 4096u);
                for (const auto& state : record.palette) names.push_back(state.name);
            }
            return make_ok();
        });
    ASSERT_TRUE(visited.ok) << visited.error;
    // The selection holds world subchunks 0 and 1 but only 1 is stored, so one record arrives,
    // under key -4 + 1 = -3.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{-3}));
    EXPECT_NE(std::find(names.begin(), names.end(), "minecraft:stone"), names.end());

    // One block of height is enough to break the alignment: a stored subchunk would then spread
    // over two keys, and its palette could not be handed on as it is.
    structure->set_offset(BlockPos{0, 1, 0});
    const Result<void> refused = structure->visit_chunk_palettes(
        std::span<const ChunkPos>(&pos, 1), [](ChunkPos, std::span<const SubChunkPaletteData>) { return make_ok(); });
    EXPECT_EQ(refused.error, "MCWorld palette 快速路径要求选区与 16 对齐且无 offset");
    // The offset is still set here, yet the error is the one about the visitor: an empty visitor
    // is reported ahead of the alignment.
    EXPECT_EQ(structure->visit_chunk_palettes(std::span<const ChunkPos>(&pos, 1), nullptr).error,
              "chunk palette visitor is empty");
}

TEST_F(McWorldSource, BlockEntitiesMoveIntoTheChunkFrame) {
    const fs::path world = temp / "w@[16,64,32]~[47,95,63]";
    const BlockEntity inside{BlockPos{17, 70, 33}, entity_bytes("Chest")};
    // x 15 is one block west of the selection, in a world chunk that no structure chunk covers.
    const BlockEntity outside{BlockPos{15, 70, 33}, entity_bytes("Barrel")};
    write_world(world, {{{1, 2}, column({{4, stone_at(1, 6, 1)}})}},
                {{{1, 2}, {inside}}, {{0, 2}, {outside}}});
    auto structure = open(world);
    const std::vector<ChunkPos> positions = {{0, 0}, {1, 0}};
    auto entities = structure->get_block_entities(positions);
    ASSERT_TRUE(entities.ok) << entities.error;
    // Each requested position gets an entry, even without entities. The size is checked before the
    // lookups with [], which could add missing entries themselves.
    ASSERT_EQ(entities.value.size(), 2u);
    EXPECT_TRUE(entities.value[(ChunkPos{1, 0})].empty());
    const auto& list = entities.value[(ChunkPos{0, 0})];
    ASSERT_EQ(list.size(), 1u);
    // Less the selection's corner (16, 64, 32) this is (1, 6, 1); the frame starts at y -64, so 6
    // becomes -58.
    EXPECT_EQ(list[0].position, (BlockPos{1, -58, 1}));
    // The compound keeps its world position tags.
    std::istringstream input(std::string(list[0].nbt.begin(), list[0].nbt.end()), std::ios::binary);
    auto compound = nbt::io::stream_reader(input, endian::little).read_compound().second;
    EXPECT_EQ(static_cast<std::int32_t>((*compound)["x"]), 17);
    EXPECT_EQ(static_cast<std::string>((*compound)["id"]), "Chest");
}

// A stored chest whose Items list 20,000 empty compounds: some 1.4 MB of tag
// tree, refused under the small budget of the open call, read under the default.
TEST_F(McWorldSource, BlockEntityTreesStayWithinTheOpenCallsBudget) {
    const fs::path world = temp / "w@[16,64,32]~[47,95,63]";
    constexpr std::uint32_t kEmpties = 20'000;
    std::vector<std::uint8_t> chest = {0x0A, 0, 0, 0x08, 2, 0, 'i', 'd', 5, 0, 'C', 'h', 'e', 's', 't',
                                       0x09, 5, 0, 'I', 't', 'e', 'm', 's', 0x0A};
    // The list length as four little-endian bytes: 20,000 is 0x4E20, written 20 4E 00 00.
    for (int shift = 0; shift < 32; shift += 8) chest.push_back(static_cast<std::uint8_t>(kEmpties >> shift));
    // An empty compound inside a list is nothing but its end tag, one zero byte, so 20,000 bytes
    // on disk grow into a far larger tree in memory.
    chest.resize(chest.size() + kEmpties, 0);
    chest.push_back(0);
    write_world(world, {{{1, 2}, column({{4, stone_at(1, 6, 1)}})}}, {{{1, 2}, {BlockEntity{{17, 70, 33}, chest}}}});
    const ChunkPos origin{0, 0};
    OpenOptions options;
    options.limits.temporary_directory = temp / "spool";
    options.limits.soft_memory_budget = 256 * 1024;
    const auto small = open_structure_as(world, kMcWorldId, installed.registry, options);
    // Opening succeeds even under the small budget; the limit is met only when the block entities
    // are parsed.
    ASSERT_TRUE(small.ok) << small.error;
    const auto refused = small.value->get_block_entities(std::span<const ChunkPos>(&origin, 1));
    ASSERT_FALSE(refused.ok);
    // The message names the world chunk (1, 2), not the structure chunk (0, 0) that was asked for.
    // 262144 is the 256 * 1024 set above.
    EXPECT_EQ(refused.error,
              "MCWorld 解析区块方块实体 NBT (1, 2) 失败: NBT tag tree exceeds soft_memory_budget (262144 bytes)");
    options.limits.soft_memory_budget = kDefaultSoftMemoryBudget;
    const auto whole = open_structure_as(world, kMcWorldId, installed.registry, options);
    ASSERT_TRUE(whole.ok) << whole.error;
    const auto read = whole.value->get_block_entities(std::span<const ChunkPos>(&origin, 1));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value.at(origin).size(), 1u);
}

TEST_F(McWorldSource, ArchiveReadsLikeTheFolder) {
    const fs::path folder = temp / "packed";
    write_world(folder, {{{0, 0}, column({{0, stone_at(1, 1, 1)}})}, {{2, 1}, column({{3, stone_at(2, 2, 2)}})}});
    const fs::path archive = temp / "packed@[0,0,0]~[47,63,31].mcworld";
    // Zipped from inside the folder, so the world's files sit at the root of the archive and not
    // under a `packed` directory.
    ASSERT_EQ(testkit::run_command("cd '" + folder.string() + "' && zip -qr '" + archive.string() + "' ."), 0);
    auto from_folder = open(folder);
    auto from_archive = open(archive);
    // The same box as the folder's stored bounds: chunks 0 to 2 on x, 0 to 1 on z, subchunks 0 to
    // 3. The counts and chunks are therefore comparable, though one selection comes from the name
    // and the other from the data.
    EXPECT_EQ(from_archive->size(), (Size{48, 64, 32}));
    EXPECT_EQ(from_folder->count_non_air_blocks().value, 2u);
    EXPECT_EQ(from_archive->count_non_air_blocks().value, 2u);
    EXPECT_EQ(chunk_of(*from_archive, {2, 1}).subchunks.at(-1).layers[0][frame_layer_index(2, 2, 2)], stone);
}

TEST_F(McWorldSource, FailedSecondReadKeepsTheFirstWorld) {
    const fs::path world = temp / "w@[0,0,0]~[15,15,15]";
    write_world(world, {{{0, 0}, column({{0, stone_at(0, 0, 0)}})}});
    auto structure = open(world);
    // The failed read must leave the selection and the opened world untouched, which the size and
    // the count after it show.
    EXPECT_FALSE(structure->read(temp / "missing.mcworld").ok);
    EXPECT_EQ(structure->size(), (Size{16, 16, 16}));
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
    BedrockWorldAdapter unopened;
    EXPECT_EQ(structure->read_from_world(unopened, BlockBox{}, {}).error,
              "MCWorld 导出接口尚未迁移");
}

TEST_F(McWorldSource, WideSelectionCountsOnlyWhereTheWorldStoresBlocks) {
    // 12,501 x 12,501 chunk columns, nearly all beyond what the world stores.
    const fs::path world = temp / "w@[-100000,0,-100000]~[100000,15,100000]";
    write_world(world, {{{2, -3}, column({{0, stone_at(0, 0, 0)}})}, {{-5, 7}, column({{0, full_of(stone)}})}});
    auto structure = open(world);
    auto count = structure->count_non_air_blocks();
    ASSERT_TRUE(count.ok) << count.error;
    // One single stone plus a full subchunk of 16 * 16 * 16 = 4096.
    EXPECT_EQ(count.value, 4097u);
}

// Records which chunks reach the target, and their non-air blocks.
class CountingTarget : public WorldTarget {
public:
    explicit CountingTarget(std::uint32_t air) : air_(air) {}
    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override {
        // A batch of one, so that the recording is done in one place however the chunks arrive.
        const ChunkWrite one{pos, &data};
        return save_chunks(std::span<const ChunkWrite>(&one, 1));
    }
    Result<void> save_chunks(std::span<const ChunkWrite> chunks) override {
        for (const ChunkWrite& write : chunks) {
            written.push_back(write.pos);
            for (const auto& [key, blocks] : write.data->subchunks) {
                // The comparison adds 1 for each block that is not air. Only the first layer is
                // looked at, as in count_non_air_blocks, so the two totals can be compared.
                for (const std::uint32_t id : blocks.layers[0]) blocks_written += id != air_;
            }
        }
        return make_ok();
    }
    Result<void> save_block_entities(ChunkPos, std::span<const BlockEntity>) override { return make_ok(); }

    // Kept in order of arrival and without merging, so a chunk saved twice or out of order fails
    // the comparison.
    std::vector<ChunkPos> written;
    std::uint64_t blocks_written = 0;

private:
    std::uint32_t air_;
};

TEST_F(McWorldSource, FarApartRegionsCostWhatTheWorldStores) {
    // Two columns 100,000 chunks apart on both axes: a stored bounding box of
    // 10^10 columns, of which two hold anything.
    const fs::path world = temp / "far";
    write_world(world, {{{0, 0}, column({{0, stone_at(1, 2, 3)}})},
                        {{100000, 100000}, column({{1, full_of(stone)}})}});
    auto structure = open(world);
    auto count = structure->count_non_air_blocks();
    ASSERT_TRUE(count.ok) << count.error;
    EXPECT_EQ(count.value, 4097u);

    CountingTarget target(air);
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    WorldWriteOptions callbacks;
    callbacks.on_total = [&](std::uint64_t n) { total = n; };
    callbacks.on_chunk = [&] { ++done; };
    const Result<void> placed = structure->write_to_world(target, SubChunkPos{0, 0, 0}, callbacks);
    ASSERT_TRUE(placed.ok) << placed.error;
    // The lowest stored corner is the origin and the placement starts at (0, 0, 0), so structure,
    // world and target positions are the same here.
    EXPECT_EQ(target.written, (std::vector<ChunkPos>{{0, 0}, {100000, 100000}}));
    EXPECT_EQ(target.blocks_written, 4097u);
    // The announced total covers just the columns that hold something, so the count of finished
    // chunks ends equal to it instead of far below the 10^10 of the box.
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(done, 2u);
}

TEST_F(McWorldSource, UnalignedSelectionReachesEveryChunkAStoredColumnTouches) {
    // The selection starts mid-chunk, so world column (1, 0) spans structure chunks 0 and 1 on x.
    const fs::path world = temp / "w@[8,0,0]~[47,15,15]";
    // World x 16 to 31 becomes structure x 8 to 23: 8 * 16 * 16 = 2048 blocks in chunk 0 and as
    // many in chunk 1. Chunk 2 is part of the 40-wide structure but has nothing stored and is not
    // written.
    write_world(world, {{{1, 0}, column({{0, full_of(stone)}})}});
    auto structure = open(world);
    auto count = structure->count_non_air_blocks();
    ASSERT_TRUE(count.ok) << count.error;
    EXPECT_EQ(count.value, 4096u);
    CountingTarget target(air);
    ASSERT_TRUE(structure->write_to_world(target, SubChunkPos{0, 0, 0}, WorldWriteOptions{}).ok);
    EXPECT_EQ(target.written, (std::vector<ChunkPos>{{0, 0}, {1, 0}}));
    EXPECT_EQ(target.blocks_written, 4096u);
}

TEST_F(McWorldSource, ProfileSwitchWritesTheReadLines) {
    const fs::path world = temp / "w@[0,0,0]~[15,15,15]";
    write_world(world, {{{0, 0}, column({{0, stone_at(0, 0, 0)}})}});
    auto structure = open(world);
    const ChunkPos pos{0, 0};
    ::setenv("KORVEL_PROFILE", "1", 1);
    ::testing::internal::CaptureStderr();
    const bool read = structure->get_chunks(std::span<const ChunkPos>(&pos, 1)).ok &&
                      structure
                          ->visit_chunk_palettes(std::span<const ChunkPos>(&pos, 1),
                                                 [](ChunkPos, std::span<const SubChunkPaletteData>) { return make_ok(); })
                          .ok;
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KORVEL_PROFILE");
    // Checked only after the capture has ended and the variable is unset, since a failing ASSERT
    // leaves the test at once and would carry both over into later tests.
    ASSERT_TRUE(read);
    // rfind with position 0 matches at the very start only, so no other output may come before the
    // profile line.
    EXPECT_EQ(err.rfind("mcworld_get_chunks_profile source_load_ms=", 0), 0u) << err;
    // The selection is aligned and has no offset, so the one chunk is copied directly and none
    // goes through the crop.
    EXPECT_NE(err.find(" direct_chunks=1 boundary_chunks=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nmcworld_palette_profile load_ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" subchunks=1\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace korvel::pipeline_test
