// Schem reading: layouts, row access, deferred replay and the messages of
// malformed documents.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "api/reader_factory.hpp"
#include "formats/schem/schem_structure.hpp"
#include "schem/schem_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace schem_test;

// Drives SchemStructure through gzip-packed documents built in memory and checks sizes, block
// counts, chunk contents and exact error texts. A test builds a SchemDoc or raw NBT bytes, and
// read() writes them to the temporary directory and parses them in a fresh structure, which later
// queries use. The open mode has to be set before the parse, because it decides whether block data
// is spooled for chunk access or left in the source for a later replay. Tests that go through the
// reader factory open their files directly and leave the fixture's structure unset.
class SchemReaderTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;

    // Calls that keep the default name share the path t.schem, so a later write replaces the
    // source of a structure that is still open. The deferred test depends on this.
    std::filesystem::path write(const std::string& raw, const std::string& name = "t.schem") {
        const auto file = dir / name;
        write_gzip_file(file, raw);
        return file;
    }

    // Each call replaces the previous structure, so offset and open mode never carry over from an
    // earlier read. The mode is set before read() because parsing already depends on it.
    Result<void> read(const std::string& raw, StructureId id = kSchemV1Id, bool lazy = false, bool stream = false) {
        structure = std::make_unique<SchemStructure>(*registry, id);
        structure->set_open_mode(lazy, stream);
        return structure->read(write(raw));
    }

    // Declared last, so it is destroyed first, while the directory and the registry it was built
    // with still exist.
    std::unique_ptr<SchemStructure> structure;
};

// 3 x 2 x 2: stone along x = 0, dirt at the top, air elsewhere.
SchemDoc small_doc(bool nested = false) {
    SchemDoc doc;
    doc.width = 3;
    doc.height = 2;
    doc.length = 2;
    doc.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}, {"minecraft:dirt", 2}};
    // Entries run along x first, then z, then y. The first six are the layer y = 0 as two rows of
    // 1, 0, 0; the last six are y = 1 with rows 2, 2, 2 and 2, 0, 2. Non-air entries are 2 + 3 + 2
    // = 7, the count many tests expect.
    doc.block_data = varints({1, 0, 0, 1, 0, 0, 2, 2, 2, 2, 0, 2});
    doc.nested = nested;
    return doc;
}

TEST_F(SchemReaderTest, BothLayoutsReadSizeCountAndChunks) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested);
        ASSERT_TRUE(read(schem_document(small_doc(nested)), nested ? kSchemV2Id : kSchemV1Id).ok) << structure->name();
        EXPECT_EQ(structure->size(), (Size{3, 2, 2}));
        EXPECT_EQ(structure->count_non_air_blocks().value, 7u);
        const ChunkPos origin{0, 0};
        auto chunks = structure->get_chunks(std::span(&origin, 1));
        ASSERT_TRUE(chunks.ok) << chunks.error;
        // Without an offset, y = 0 of the document lands at the bottom of subchunk -4. The at()
        // calls throw if the chunk or subchunk is absent, which fails the test.
        const auto& layer = chunks.value.at(origin).subchunks.at(-4).layers[0];
        EXPECT_EQ(layer[frame_layer_index(0, 0, 0)], kStone);
        EXPECT_EQ(layer[frame_layer_index(1, 0, 0)], kAir);
        // Cell (0, 1, 1) is entry 1 * 6 + 1 * 3 + 0 = 9, a 2, and the next cell along x is entry
        // 10, the single air entry of the upper layer. Swapping y and z would go unnoticed at
        // these two cells, but not at the count of a row.
        EXPECT_EQ(layer[frame_layer_index(0, 1, 1)], kDirt);
        EXPECT_EQ(layer[frame_layer_index(1, 1, 1)], kAir);
        EXPECT_EQ(chunks.value.at(origin).subchunks.at(-4).layers[1][0], kAir);
    }
}

TEST_F(SchemReaderTest, UnnamedRootWithSchematicChildReadsLikeNamedRoot) {
    NbtBytes wrapped;
    wrapped.tag(10, "").tag(8, "Other").text("x");
    const std::string inner = schem_document(small_doc());
    // The inner document brings its own tag header, name and end byte, so it fits unchanged as a
    // child after "Other"; the last end() closes only the unnamed root.
    wrapped.raw(std::vector<std::uint8_t>(inner.begin(), inner.end())).end();
    ASSERT_TRUE(read(wrapped.bytes()).ok);
    EXPECT_EQ(structure->count_non_air_blocks().value, 7u);
}

TEST_F(SchemReaderTest, LazyAndDeferredModesCountTheSameBlocks) {
    // The pairs are lazy alone and lazy with streaming. Only the second reports its block data as
    // deferred, yet both must count 7.
    for (const auto& [lazy, stream] : {std::pair{true, false}, std::pair{true, true}}) {
        ASSERT_TRUE(read(schem_document(small_doc()), kSchemV1Id, lazy, stream).ok);
        EXPECT_EQ(structure->block_data_is_deferred(), stream);
        EXPECT_EQ(structure->count_non_air_blocks().value, 7u);
    }
    const ChunkPos origin{0, 0};
    // The structure left from the last pass is the streaming one. It can count by replaying the
    // source, but chunk access needs the temporary BlockData file, which this mode does not have.
    EXPECT_EQ(structure->get_chunks(std::span(&origin, 1)).error, "无法打开 Schem 临时 BlockData 文件");
}

// Runs of one-byte entries with two-byte ones among them, in rows that cross
// index segments and end off any multiple of eight, moved 5 blocks along x:
// the count agrees with the entries in both read modes, and every cell where
// the rows are indexed.
TEST_F(SchemReaderTest, MixedVarintRowsCountAndPlaceEveryEntry) {
    SchemDoc doc;
    // Segments hold 256 entries, so a row of 517 spans three of them, the last with 5 entries, and
    // 517 % 8 = 5 leaves a tail after any step of eight.
    doc.width = 517;
    doc.height = 2;
    doc.length = 3;
    const std::string names[] = {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:glass"};
    const std::uint32_t runtime_ids[] = {kAir, kStone, kDirt, kGlass};
    // Names repeat every four indices, so index % 4 gives the block and any multiple of 4 is air.
    // Indices from 128 up need two varint bytes but map to the same four blocks.
    for (std::int32_t index = 0; index < 200; ++index) doc.palette.emplace_back(names[index % 4], index);
    std::mt19937 random(11);
    std::vector<std::uint32_t> values;
    std::uint64_t blocks = 0;
    while (values.size() < 517u * 2 * 3) {
        // About one run in eight takes a value in 128..199, two bytes long, and the rest take
        // 0..7, one byte long. The fixed seed yields the same sequence on each run.
        const std::uint32_t value = random() % 8 == 0 ? 128 + random() % 72 : random() % 8;
        for (std::uint32_t run = 1 + random() % 20; run > 0 && values.size() < 517u * 2 * 3; --run) {
            values.push_back(value);
            if (value % 4 != 0) ++blocks;
        }
    }
    doc.block_data = varints(values);
    std::vector<ChunkPos> columns;
    // After the move the last block sits at x = 516 + 5 = 521, in column 521 / 16 = 32, so columns
    // 0 to 32 cover the whole row.
    for (std::int32_t x = 0; x <= (517 + 5) / 16; ++x) columns.push_back(ChunkPos{x, 0});
    // The lazy read serves only the count here. The second read is eager, because the cell checks
    // below need indexed rows.
    ASSERT_TRUE(read(schem_document(doc), kSchemV1Id, true).ok);
    EXPECT_EQ(structure->count_non_air_blocks().value, blocks);
    ASSERT_TRUE(read(schem_document(doc)).ok);
    EXPECT_EQ(structure->count_non_air_blocks().value, blocks);
    structure->set_offset(BlockPos{5, 0, 0});
    auto chunks = structure->get_chunks(columns);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Undoes the entry order: with 517 per row and 3 rows per layer, entry 1552 is x = 1, z =
        // 0, y = 1, and x becomes 6 after the offset. z stays below 3, so chunk z is always 0.
        const auto x = static_cast<std::uint32_t>(i % 517 + 5), z = static_cast<std::uint32_t>(i / 517 % 3);
        const auto y = static_cast<std::uint32_t>(i / (517 * 3));
        const auto& subchunks = chunks.value.at(ChunkPos{static_cast<std::int32_t>(x / 16), 0}).subchunks;
        const auto found = subchunks.find(-4);
        // A subchunk holding only air may be left out, so a missing one is read as air instead of
        // failing.
        const std::uint32_t placed =
            found == subchunks.end() ? kAir : found->second.layers[0][frame_layer_index(x % 16, y, z)];
        if (placed != runtime_ids[values[i] % 4]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(SchemReaderTest, DeferredSourceChangedOrRemoved) {
    ASSERT_TRUE(read(schem_document(small_doc()), kSchemV1Id, true, true).ok);
    // The replay compares the data length with the one seen at read time: the rewritten t.schem
    // holds 13 bytes where 12 were recorded.
    SchemDoc longer = small_doc();
    longer.block_data.push_back(0);
    write(schem_document(longer));
    EXPECT_EQ(structure->count_non_air_blocks().error, "Schem BlockData 长度在流式写入前后不一致");
    // The deferred structure reopens its source by path for each count, so removing the file
    // surfaces as an open error that names the path.
    std::filesystem::remove(dir / "t.schem");
    EXPECT_EQ(structure->count_non_air_blocks().error, "无法重新打开 Schem 文件: " + (dir / "t.schem").string());
}

TEST_F(SchemReaderTest, SpoolFileIsRemovedWithTheStructure) {
    ASSERT_TRUE(read(schem_document(small_doc())).ok);
    // The path is copied before the reset, as the structure that owns the file is gone when its
    // absence is checked.
    const auto spool = structure->block_data_spool_path();
    EXPECT_TRUE(std::filesystem::exists(spool));
    EXPECT_NE(spool.filename().string().find("korvel_schem_"), std::string::npos);
    structure.reset();
    EXPECT_FALSE(std::filesystem::exists(spool));
}

TEST_F(SchemReaderTest, DocumentFailures) {
    struct Case {
        const char* label;
        std::function<void(SchemDoc&)> change;
        const char* message;
    };
    // Each change breaks one aspect of a fresh small_doc. A uint32 takes at most five varint
    // bytes: five bytes with the continuation bit set are too long, while FF FF FF FF 7F ends in
    // time but carries 35 bits. The counts fail at 13 and 11 entries against a size of 3 * 2 * 2 =
    // 12.
    const std::vector<Case> cases = {
        {"missing palette", [](SchemDoc& d) { d.palette.clear(); }, "Schem palette 为空"},
        {"index outside palette", [](SchemDoc& d) { d.block_data = varints({1, 0, 0, 1, 0, 0, 2, 2, 2, 2, 0, 6}); },
         "Schem BlockData 引用了 palette 范围外的索引"},
        {"one entry too many", [](SchemDoc& d) { d.block_data.push_back(0); }, "Schem BlockData 方块数超过 size"},
        {"one entry short", [](SchemDoc& d) { d.block_data.pop_back(); }, "Schem BlockData 方块数与 size 不一致"},
        {"overlong varint", [](SchemDoc& d) { d.block_data = {0x80, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}; },
         "Schem varint 过长"},
        {"varint above u32", [](SchemDoc& d) { d.block_data = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0}; },
         "Schem varint 超出 uint32 范围"},
        {"zero width", [](SchemDoc& d) { d.width = 0; }, "Schem 尺寸无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchemDoc doc = small_doc();
        c.change(doc);
        EXPECT_EQ(read(schem_document(doc)).error, c.message);
    }
}

TEST_F(SchemReaderTest, LayoutMismatchMessages) {
    // V1 expects Palette and BlockData directly in the document and V2 expects them under Blocks,
    // so each layout refuses the other with its own message.
    EXPECT_EQ(read(schem_document(small_doc(true)), kSchemV1Id).error, "SchemV1 使用了 Blocks/Data 结构");
    EXPECT_EQ(read(schem_document(small_doc(false)), kSchemV2Id).error, "Schem 缺少 Palette/BlockData");
    NbtBytes other;
    other.tag(10, "Other").end();
    EXPECT_EQ(read(other.bytes()).error, "Schem 根标签缺少 Schematic 文档");
    NbtBytes list_root;
    // A list root of element type byte and length 0 is well-formed NBT, so the refusal concerns
    // the root's type and not its content.
    list_root.tag(9, "").u8(1).i32(0);
    EXPECT_EQ(read(list_root.bytes()).error, "Schem 根标签不是 Compound");
}

TEST_F(SchemReaderTest, PaletteEntryMessages) {
    // The document has a Palette and nothing else. The entry errors must therefore be raised while
    // the palette is parsed, before the absent sizes and block data are noticed.
    const auto with_palette = [](const std::function<void(NbtBytes&)>& entries) {
        NbtBytes nbt;
        nbt.tag(10, "Schematic").tag(10, "Palette");
        entries(nbt);
        nbt.end().end();
        return nbt.bytes();
    };
    EXPECT_EQ(read(with_palette([](NbtBytes& n) { n.tag(8, "minecraft:stone").text("1"); })).error,
              "Schem palette 索引不是整数");
    EXPECT_EQ(read(with_palette([](NbtBytes& n) { n.tag(4, "minecraft:stone").i64(-1); })).error,
              "Schem palette 索引不是非负整数");
    // Two names claim index 3. The message is about the repeated index; the names differ.
    EXPECT_EQ(read(with_palette([](NbtBytes& n) { n.tag(3, "a").i32(3).tag(3, "b").i32(3); })).error,
              "Schem palette 包含重复索引");
}

TEST_F(SchemReaderTest, SizeAndOffsetTagMessages) {
    NbtBytes long_width;
    // 1 << 31 is 2147483648, one above the int32 maximum. A Long tag is accepted as an integer
    // type, so the range check is what refuses it.
    long_width.tag(10, "Schematic").tag(4, "Width").i64(std::int64_t{1} << 31).end();
    EXPECT_EQ(read(long_width.bytes()).error, "Schem 尺寸整数超出 int32 范围");
    NbtBytes float_width;
    // Tag 5 is a Float, whose payload is four bytes like that of i32(0), so the stream stays
    // well-formed and only the type is at fault.
    float_width.tag(10, "Schematic").tag(5, "Width").i32(0).end();
    EXPECT_EQ(read(float_width.bytes()).error, "Schem 尺寸标签不是整数");
    NbtBytes offset4;
    offset4.tag(10, "Schematic").tag(11, "Offset").i32(4).i32(1).i32(2).i32(3).i32(4).end();
    EXPECT_EQ(read(offset4.bytes()).error, "Schem Offset Int_Array 长度必须为 3");
}

TEST_F(SchemReaderTest, ValidOffsetTagIsNotApplied) {
    NbtBytes nbt;
    // The compound is left open here; the end byte of the appended document body closes it.
    nbt.tag(10, "Schematic").tag(11, "Offset").i32(3).i32(5).i32(6).i32(7);
    const std::string body = schem_document(small_doc());
    // Twelve bytes are skipped: one for the tag type, two for the name length and nine for
    // "Schematic".
    nbt.raw(std::vector<std::uint8_t>(body.begin() + 12, body.end()));  // the document's children after its name
    ASSERT_TRUE(read(nbt.bytes()).ok) << read(nbt.bytes()).error;
    EXPECT_EQ(structure->offset(), (BlockPos{0, 0, 0}));
}

TEST_F(SchemReaderTest, NestingDepthLimitOfSkippedTags) {
    const auto nested_lists = [](int levels) {
        NbtBytes nbt;
        nbt.tag(10, "Schematic").tag(9, "Deep");
        // Each pass writes the header of a list that holds one further list. The final header, an
        // empty byte list, closes the chain, so "Deep" has exactly `levels` lists below it.
        for (int i = 0; i < levels; ++i) nbt.u8(9).i32(1);
        nbt.u8(1).i32(0).end();
        return nbt.bytes();
    };
    // 128 list levels below the skipped tag are skipped, the document then lacks its sizes.
    EXPECT_EQ(read(nested_lists(128)).error, "Schem 尺寸无效");
    // One level more crosses the limit. This failure carries the "解析 SchemV1 失败" prefix, unlike
    // the size error above.
    EXPECT_EQ(read(nested_lists(129)).error, "解析 SchemV1 失败: Schem NBT 嵌套深度超过限制");
}

TEST_F(SchemReaderTest, TruncatedStreamFailsInBothModes) {
    const std::string packed = gzip_bytes(schem_document(small_doc()));
    const std::string raw = schem_document(small_doc());
    const std::string cut = raw.substr(0, raw.size() - 8);  // inside the block data
    structure = std::make_unique<SchemStructure>(*registry, kSchemV1Id);
    // The gzip stream is complete and only the NBT inside it is cut, so the block data reader
    // itself notices the early end.
    EXPECT_EQ(structure->read(write(cut)).error, "Schem BlockData 提前结束");
    // The same structure is read again in deferred mode, where the cut shows up as a general NBT
    // end-of-data error instead.
    structure->set_open_mode(true, true);
    EXPECT_EQ(structure->read(write(cut)).error, "解析 SchemV1 失败: NBT 数据意外结束");
    // Here the compressed stream itself is cut in half. Only the failure is checked, not its text.
    std::ofstream(dir / "half.schem", std::ios::binary) << packed.substr(0, packed.size() / 2);
    EXPECT_FALSE(structure->read(dir / "half.schem").ok);
}

TEST_F(SchemReaderTest, HugeDeclaredLengthsFailWithoutAllocating) {
    NbtBytes nbt;
    // The byte array declares 2147483647 bytes but just the compound's end byte follows, so the
    // declared length must not be trusted for an allocation.
    nbt.tag(10, "Schematic").tag(7, "Junk").i32(0x7FFFFFFF).end();
    EXPECT_EQ(read(nbt.bytes()).error, "解析 SchemV1 失败: NBT 数据意外结束");
    SchemDoc doc = small_doc();
    // 30000 * 30000 is 900 million rows, each of 118 segments of 256 entries. The index size is
    // refused before the mismatch with the 12 stored entries is reported.
    doc.width = 30000;
    doc.height = 30000;
    doc.length = 30000;
    EXPECT_EQ(read(schem_document(doc)).error, "Schem 行索引大小溢出");
}

TEST_F(SchemReaderTest, ChunkFramesFollowOffsetAndSegments) {
    // 300 x 1 x 1: two segments per row; block 299 is stone.
    SchemDoc doc;
    doc.width = 300;
    doc.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}};
    std::vector<std::uint32_t> values(300, 0);
    values[299] = 1;
    values[260] = 1;
    doc.block_data = varints(values);
    ASSERT_TRUE(read(schem_document(doc)).ok);
    // Chunk 16 covers x = 256..271, so block 260 is its local x = 4 and also lies in the row's
    // second segment, which starts at 256.
    const ChunkPos chunk{16, 0};
    auto chunks = structure->get_chunks(std::span(&chunk, 1));
    ASSERT_TRUE(chunks.ok) << chunks.error;
    EXPECT_EQ(chunks.value.at(chunk).subchunks.at(-4).layers[0][frame_layer_index(4, 0, 0)], kStone);
    // Raising the structure by 8 keeps it in subchunk -4, where the block moves from local y 0 to
    // 8. The offset applies to later calls without another read.
    structure->set_offset(BlockPos{0, 8, 0});
    chunks = structure->get_chunks(std::span(&chunk, 1));
    EXPECT_EQ(chunks.value.at(chunk).subchunks.at(-4).layers[0][frame_layer_index(4, 8, 0)], kStone);
    // Chunk 40 starts at x = 640, beyond the 300 blocks. The request succeeds and the chunk is
    // present in the result, without subchunks.
    const ChunkPos far{40, 0};
    EXPECT_TRUE(structure->get_chunks(std::span(&far, 1)).value.at(far).subchunks.empty());
}

// A 40-block row moved 5 blocks along x spans three chunk columns: each
// block lands in its own column, and a column of air alone gets no subchunk.
TEST_F(SchemReaderTest, ChunksAcrossColumnsFollowAnXOffset) {
    SchemDoc doc;
    doc.width = 40;
    doc.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}};
    std::vector<std::uint32_t> values(40, 0);
    // With the offset of 5 these land at x = 5, 15, 16 and 31: the last cell of column 0 and the
    // first and last cells of column 1 are stone, so a shift by one shows up.
    for (const int x : {0, 10, 11, 26}) values[static_cast<std::size_t>(x)] = 1;
    doc.block_data = varints(values);
    ASSERT_TRUE(read(schem_document(doc)).ok);
    structure->set_offset(BlockPos{5, 0, 0});
    const std::vector<ChunkPos> columns{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    auto chunks = structure->get_chunks(columns);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    for (int x = 0; x < 40; ++x) {
        const ChunkPos at{(x + 5) / 16, 0};
        const auto& subchunks = chunks.value.at(at).subchunks;
        const auto found = subchunks.find(-4);
        const std::uint32_t block = found == subchunks.end()
                                        ? kAir
                                        : found->second.layers[0][frame_layer_index(static_cast<std::uint32_t>((x + 5) % 16), 0, 0)];
        EXPECT_EQ(block, values[static_cast<std::size_t>(x)] == 1 ? kStone : kAir) << x;
    }
    // Column 2 receives the source blocks 27 to 39, all air, and column 3 starts at x = 48, past
    // the last moved block at 44. Both come back empty.
    EXPECT_TRUE(chunks.value.at(ChunkPos{2, 0}).subchunks.empty());
    EXPECT_TRUE(chunks.value.at(ChunkPos{3, 0}).subchunks.empty());
}

TEST_F(SchemReaderTest, PaletteVisitsAndTheirLimits) {
    ASSERT_TRUE(read(schem_document(small_doc())).ok);
    // The same chunk is asked for twice. The visitor is called for both requests, but the second
    // gets an empty span, hence the expected sizes 1 and 0.
    const std::vector<ChunkPos> row{{0, 0}, {0, 0}};
    std::vector<std::size_t> spans;
    auto visited = structure->visit_chunk_palettes(row, [&](ChunkPos, std::span<const SubChunkPaletteData> subchunks) {
        spans.push_back(subchunks.size());
        if (!subchunks.empty()) {
            const auto& sub = subchunks[0];
            EXPECT_EQ(sub.y, -4);
            // Indices refer to the shared palette, so the stone is checked through its name, while
            // air is palette index 0 in this document.
            EXPECT_EQ((*sub.shared_palette)[sub.indices[native_layer_index(0, 0, 0)]].name, "minecraft:stone");
            EXPECT_EQ(sub.indices[native_layer_index(1, 0, 0)], 0);
        }
        return make_ok();
    });
    ASSERT_TRUE(visited.ok) << visited.error;
    EXPECT_EQ(spans, (std::vector<std::size_t>{1, 0}));
    const auto ok_visitor = [](ChunkPos, std::span<const SubChunkPaletteData>) { return make_ok(); };
    // A batch must stay within one chunk z, and its chunks must lie inside the structure: chunk 1
    // starts at x = 16, while the width is 3.
    const std::vector<ChunkPos> two_rows{{0, 0}, {0, 1}};
    EXPECT_EQ(structure->visit_chunk_palettes(two_rows, ok_visitor).error, "Schem palette 批次必须位于同一 chunk Z");
    const std::vector<ChunkPos> outside{{1, 0}};
    EXPECT_EQ(structure->visit_chunk_palettes(outside, ok_visitor).error, "Schem palette chunk 坐标越界");
    // Any use with this offset is refused, even for the row that succeeded above.
    structure->set_offset(BlockPos{1, 0, 0});
    EXPECT_EQ(structure->visit_chunk_palettes(row, ok_visitor).error, "Schem palette 快速路径暂不支持 offset");
}

TEST_F(SchemReaderTest, PreferredBatchAndWorldExport) {
    SchemDoc doc = small_doc();
    ASSERT_TRUE(read(schem_document(doc), kSchemV2Id).error.size() > 0);
    ASSERT_TRUE(read(schem_document(small_doc(true)), kSchemV2Id).ok);
    EXPECT_EQ(structure->preferred_chunk_batch(), 1u);
    EXPECT_EQ(structure->name(), "SchemV2");
}

TEST_F(SchemReaderTest, FactoryTriesTheOtherLayout) {
    const auto nested = write(schem_document(small_doc(true)), "nested.schem");
    // V1 is requested for a nested file. The factory falls back to V2, and id() reports the layout
    // that worked, not the one asked for.
    auto opened = open_structure_as(nested, kSchemV1Id, *registry, OpenOptions{});
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value->id(), kSchemV2Id);
    EXPECT_EQ(opened.value->count_non_air_blocks().value, 7u);
}

// Broken files of either layout, the v3 ones also inside an unnamed root and
// whichever layout is tried first: the refusal names the file's own fault,
// not the other layout's complaint.
TEST_F(SchemReaderTest, FactoryReportsTheMatchingLayoutsFault) {
    // The 100,000 list levels lie far beyond the limit of 128, so the skipping code must stop at
    // its limit instead of descending through them all.
    const auto deep_tag = [] {
        NbtBytes nbt;
        nbt.tag(9, "Metadata");
        for (int i = 0; i < 100'000; ++i) nbt.u8(9).i32(1);
        nbt.u8(1).i32(0);
        return nbt.bytes();
    };
    struct Case {
        const char* label;
        bool nested;
        std::function<void(SchemDoc&)> change;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"v3 width 0", true, [](SchemDoc& d) { d.width = 0; }, "Schem 尺寸无效"},
        {"v3 height -1", true, [](SchemDoc& d) { d.height = -1; }, "Schem 尺寸无效"},
        {"v3 deep nesting", true, [&](SchemDoc& d) { d.blocks_tags = deep_tag(); },
         "解析 SchemV2 失败: Schem NBT 嵌套深度超过限制"},
        {"v3 index outside palette", true, [](SchemDoc& d) { d.palette = {{"minecraft:air", 0}, {"minecraft:stone", 1}}; },
         "Schem BlockData 引用了 palette 范围外的索引"},
        {"v3 empty palette", true, [](SchemDoc& d) { d.palette.clear(); }, "Schem palette 为空"},
        {"v3 short data", true, [](SchemDoc& d) { d.block_data.pop_back(); }, "Schem BlockData 方块数与 size 不一致"},
        {"v2 width 0", false, [](SchemDoc& d) { d.width = 0; }, "Schem 尺寸无效"},
        {"v2 short data", false, [](SchemDoc& d) { d.block_data.pop_back(); }, "Schem BlockData 方块数与 size 不一致"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchemDoc doc = small_doc(c.nested);
        c.change(doc);
        const std::string document = schem_document(doc);
        std::vector<std::string> forms = {document};
        std::vector<StructureId> first_tried = {kSchemV1Id};
        // A nested case is opened four times, as a named and an unnamed root with either layout
        // tried first; a flat case is opened once, with V1 first.
        if (c.nested) {
            first_tried.push_back(kSchemV2Id);
            NbtBytes unnamed_root;
            unnamed_root.tag(10, "").raw(std::vector<std::uint8_t>(document.begin(), document.end())).end();
            forms.push_back(unnamed_root.bytes());
        }
        for (const std::string& form : forms) {
            for (const StructureId detected : first_tried) {
                // With V1 tried first on a nested file, V1 fails on the layout alone. The message
                // must still end with the fault V2 found.
                EXPECT_EQ(open_structure_as(write(form, "broken.schem"), detected, *registry, OpenOptions{}).error,
                          "SchemV1/V2 均解析失败；首个错误: " + c.fault);
            }
        }
    }
}

TEST_F(SchemReaderTest, LaterSparsePaletteLeavesEarlierTableAndCountsGaps) {
    SchemDoc doc = small_doc();
    // The last entry, 7, replaces a 2, so it has to count as a block for the total to remain 7.
    doc.block_data = varints({1, 0, 0, 1, 0, 0, 2, 2, 2, 2, 0, 7});
    std::string raw = schem_document(doc);
    NbtBytes late;
    late.tag(10, "Palette").tag(3, "minecraft:glass").i32(0x100000).end();
    // The last byte of the document closes the compound, so inserting before it adds a second
    // Palette after the existing tags. Its single index, 0x100000, raises the largest index far
    // above 7 and leaves a gap in between.
    raw.insert(raw.size() - 1, late.bytes());
    ASSERT_TRUE(read(raw, kSchemV1Id, true).ok) << read(raw, kSchemV1Id, true).error;
    EXPECT_EQ(structure->largest_palette_index(), 0x100000u);
    // Index 7 lies in no palette and reads as "minecraft:unknown", a block.
    EXPECT_EQ(structure->count_non_air_blocks().value, 7u);
}

TEST_F(SchemReaderTest, PreferredBatchFollowsHeightAndWidth) {
    SchemDoc one;
    one.palette = {{"minecraft:stone", 0}};
    one.block_data = varints({0});
    ASSERT_TRUE(read(schem_document(one)).ok);
    EXPECT_EQ(structure->preferred_chunk_batch(), 1u);
    // Size includes the offset: 999 + 1, 383 + 1 and 9 + 1 give 1000 x 384 x 10. A width of 1000
    // needs 63 columns of 16, and the batch takes the full row.
    structure->set_offset(BlockPos{999, 383, 9});
    EXPECT_EQ(structure->size(), (Size{1000, 384, 10}));
    EXPECT_EQ(structure->preferred_chunk_batch(), 63u);
    // The height is now 3999 + 1 = 4000, and the batch drops to 47 columns, below the 63 allowed
    // at height 384.
    structure->set_offset(BlockPos{-99999, 3999, 0});
    EXPECT_EQ(structure->preferred_chunk_batch(), 47u);
    // 2147483647 + 1 does not fit in int32, so the size stays at the maximum instead of wrapping
    // to a negative width.
    structure->set_offset(BlockPos{2147483647, 0, 0});
    EXPECT_EQ(structure->size().x, 2147483647);
}

TEST_F(SchemReaderTest, WorldExportIsNotOffered) {
    ASSERT_TRUE(read(schem_document(small_doc(true)), kSchemV2Id).ok);
    // The source answers each load with empty data, so the expected error comes from the structure
    // refusing the export and not from a failed load.
    struct NoWorld : WorldSource {
        Result<ChunkData> load_chunk(ChunkPos) override { return make_value(ChunkData{}); }
        Result<std::vector<BlockEntity>> load_block_entities(ChunkPos) override {
            return make_value(std::vector<BlockEntity>{});
        }
    } world;
    EXPECT_EQ(structure->read_from_world(world, BlockBox{}, ConversionCallbacks{}).error, "SchemV2 导出尚未迁移");
}

}  // namespace
}  // namespace korvel
