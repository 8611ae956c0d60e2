// Schematic reading and writing with a hand-made registry: the document
// rules, chunk frames, writer limits and byte-exact output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/schem/schematic_structure.hpp"
#include "nbt/io/izlibstream.hpp"
#include "schem/schem_test_support.hpp"
#include "support/failing_structure.hpp"
#include "support/generated_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace schem_test;
using testkit::GeneratedStructure;

// Builds Schematic NBT documents byte by byte, hands them to the fixture's read(), and checks the
// loaded structure by size, block count, chunk cells or exact error text. The writer tests go the
// other way, from generated structures to files under dir, which are unpacked and compared as
// bytes, read back, or parsed by prismarine-schematic. Tests share the fixture's structure and
// registry within one test body, so a memory budget set on structure stays in force for the later
// reads of that test.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// The defaults form a valid 2x1x2 document, so a test changes one field to break one rule. Whoever
// changes a dimension must also resize blocks and data, as both need width * height * length
// entries: 2 * 1 * 2 = 4 here.
struct SchematicDoc {
    std::string root = "Schematic";
    // A hook rather than a number, so that a case can write the tag twice or with another type.
    std::function<void(NbtBytes&)> width = [](NbtBytes& n) { n.tag(2, "Width").i16(2); };
    std::int16_t height = 1, length = 2;
    std::vector<std::uint8_t> blocks = bytes_of({1, 0, 3, 20});
    std::vector<std::uint8_t> data = bytes_of({0, 0, 0, 0});
    // Runs between Length and Blocks and must write whole named tags, unless the case wants broken
    // NBT.
    std::function<void(NbtBytes&)> extra = [](NbtBytes&) {};
};

// Does no checking of its own: whatever the fields and hooks hold goes into the bytes, which lets
// the cases produce documents the reader has to refuse.
std::string schematic_document(const SchematicDoc& doc) {
    NbtBytes nbt;
    nbt.tag(10, doc.root);
    doc.width(nbt);
    nbt.tag(2, "Height").i16(doc.height).tag(2, "Length").i16(doc.length);
    doc.extra(nbt);
    // The length prefix follows the vector and not the dimensions, so a shortened vector still
    // gives well-formed NBT and reaches the reader's size check.
    nbt.tag(7, "Blocks").i32(static_cast<std::int32_t>(doc.blocks.size())).raw(doc.blocks);
    nbt.tag(7, "Data").i32(static_cast<std::int32_t>(doc.data.size())).raw(doc.data);
    nbt.end();
    return nbt.bytes();
}

class SchematicTest : public SchematicFileTest {
protected:
    // Writer output is compared after unpacking, so the expected bytes need not predict the gzip
    // header or the compressor's choices.
    std::string decompressed(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        zlib::izlibstream z(in);
        std::ostringstream out;
        out << z.rdbuf();
        return out.str();
    }
};

TEST_F(SchematicTest, ReadsSizeCountAndChunks) {
    ASSERT_TRUE(read(schematic_document(SchematicDoc{})).ok);
    EXPECT_EQ(structure.size(), (Size{2, 1, 2}));
    EXPECT_EQ(structure.count_non_air_blocks().value, 3u);
    const ChunkPos origin{0, 0};
    auto chunks = structure.get_chunks(std::span(&origin, 1));
    ASSERT_TRUE(chunks.ok);
    // The lowest layer of a file lands at world y -64, and -64 / 16 gives subchunk -4.
    const auto& layer = chunks.value.at(origin).subchunks.at(-4).layers[0];
    EXPECT_EQ(layer[frame_layer_index(0, 0, 0)], kStone);
    EXPECT_EQ(layer[frame_layer_index(1, 0, 0)], kAir);
    // The third entry of Blocks is (0, 0, 1): x runs fastest, then z, then y, so with a width of 2
    // index 2 starts the second row.
    EXPECT_EQ(layer[frame_layer_index(0, 0, 1)], kDirt);
    EXPECT_EQ(layer[frame_layer_index(1, 0, 1)], kGlass);
}

TEST_F(SchematicTest, BlockAt17_70_3LandsInChunk1Subchunk0) {
    SchematicDoc doc;
    doc.width = [](NbtBytes& n) { n.tag(2, "Width").i16(18); };
    doc.height = 71;
    doc.length = 4;
    doc.blocks.assign(18 * 71 * 4, 0);
    doc.data.assign(doc.blocks.size(), 0);
    // File order is (y * length + z) * width + x, here (70 * 4 + 3) * 18 + 17 = 5111, the last of
    // the 5112 cells.
    doc.blocks[(70 * 4 + 3) * 18 + 17] = 1;
    ASSERT_TRUE(read(schematic_document(doc)).ok);
    const ChunkPos chunk{1, 0};
    auto chunks = structure.get_chunks(std::span(&chunk, 1));
    // x 17 is chunk 1, local x 1. y 70 becomes world y 6, which is subchunk 0, local y 6. Inside a
    // subchunk the index is y * 256 + z * 16 + x, so the stone sits at 1536 + 48 + 1 = 1585.
    EXPECT_EQ(chunks.value.at(chunk).subchunks.at(0).layers[0][6 * 256 + 3 * 16 + 1], kStone);
}

TEST_F(SchematicTest, DocumentRules) {
    SchematicDoc twice;
    // The first Width counts. Taking the 9 would ask for 9 * 1 * 2 = 18 blocks where the document
    // has 4.
    twice.width = [](NbtBytes& n) { n.tag(2, "Width").i16(2).tag(2, "Width").i16(9); };
    // A tile entity with nothing but a byte x has no usable position, and the read must still
    // succeed.
    twice.extra = [](NbtBytes& n) { n.tag(9, "TileEntities").u8(10).i32(1).tag(1, "x").u8(1).end(); };
    ASSERT_TRUE(read(schematic_document(twice)).ok);
    EXPECT_EQ(structure.size().x, 2);

    struct Case {
        const char* label;
        std::function<void(SchematicDoc&)> change;
        std::string message;
    };
    // Messages with the "解析 Schematic 失败" prefix come from NBT that cannot be parsed further; the
    // others come from documents that are well formed but break a Schematic rule. The float Width
    // is such a one: its four bytes are a complete payload, yet it does not count as a width.
    const std::vector<Case> cases = {
        {"lower-case root", [](SchematicDoc& d) { d.root = "schematic"; }, "Schematic 根标签名称不是 Schematic"},
        {"short blocks", [](SchematicDoc& d) { d.blocks.pop_back(); }, "Schematic Blocks/Data 长度与尺寸不一致"},
        {"width as float", [](SchematicDoc& d) { d.width = [](NbtBytes& n) { n.tag(5, "Width").i32(0); }; },
         "Schematic 尺寸无效"},
        {"negative skipped list",
         [](SchematicDoc& d) { d.extra = [](NbtBytes& n) { n.tag(9, "Entities").u8(10).i32(-1); }; },
         "解析 Schematic 失败: Invalid Schematic list length"},
        {"deep skipped lists",
         [](SchematicDoc& d) {
             // Each step opens a list holding one more list, and the innermost is an empty byte
             // list. The nesting is complete and valid, so depth is the one thing left to refuse,
             // even in a tag the reader merely skips.
             d.extra = [](NbtBytes& n) {
                 n.tag(9, "Deep");
                 for (int i = 0; i < 200; ++i) n.u8(9).i32(1);
                 n.u8(1).i32(0);
             };
         },
         "解析 Schematic 失败: Schematic NBT nesting too deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchematicDoc doc;
        c.change(doc);
        EXPECT_EQ(read(schematic_document(doc)).error, c.message);
    }
}

TEST_F(SchematicTest, TruncatedAndOversizedArrays) {
    std::string raw = schematic_document(SchematicDoc{});
    // Nine bytes are the end tag, Data's four values and its four-byte length, so the input stops
    // right after the name Data.
    EXPECT_EQ(read(raw.substr(0, raw.size() - 9)).error, "解析 Schematic 失败: Unexpected end of Schematic NBT payload");
    // A false length within the budget costs nothing until its bytes arrive;
    // one past the budget, alone or with the other array, fails before it is read.
    const auto declared = [](std::int32_t blocks_length, std::int32_t data_length) {
        NbtBytes document;
        // Data comes first and in full, so its bytes already count when the length of Blocks is
        // read. Blocks then delivers two bytes, whatever it declares, so a length that passes the
        // budget ends as a truncation.
        document.tag(10, "Schematic").tag(7, "Data").i32(data_length);
        for (std::int32_t i = 0; i < data_length; ++i) document.u8(0);
        document.tag(7, "Blocks").i32(blocks_length).u8(1).u8(2);
        return document.bytes();
    };
    EXPECT_EQ(read(declared(0x10000000, 0)).error, "解析 Schematic 失败: Unexpected end of Schematic NBT payload");
    EXPECT_EQ(read(declared(0x7FFFFFF0, 0)).error, "解析 Schematic 失败: Schematic Blocks/Data 超过 soft_memory_budget");
    structure.set_soft_memory_budget(1000);
    // 500 + 500 meets the budget of 1000 exactly and is let through to the truncation; 501 + 500
    // is one byte over.
    EXPECT_EQ(read(declared(500, 500)).error, "解析 Schematic 失败: Unexpected end of Schematic NBT payload");
    EXPECT_EQ(read(declared(501, 500)).error, "解析 Schematic 失败: Schematic Blocks/Data 超过 soft_memory_budget");
}

TEST_F(SchematicTest, MissingTableAndUnmappedPairs) {
    RuntimeRegistry empty;
    SchematicStructure bare(empty);
    write_gzip_file(dir / "t.schematic", schematic_document(SchematicDoc{}));
    // The document is valid, so the missing mapping table is the sole cause of the failure.
    EXPECT_EQ(bare.read(dir / "t.schematic").error, "尚未加载 assets/block_mappings_v1.json 中的 Schematic 映射");
    SchematicDoc zero_data;
    // Block 0 with data 5 must load as air instead of failing the read, which leaves the two
    // stones as the count.
    zero_data.data = bytes_of({0, 5, 0, 0});
    zero_data.blocks = bytes_of({0, 0, 1, 1});
    ASSERT_TRUE(read(schematic_document(zero_data)).ok);
    EXPECT_EQ(structure.count_non_air_blocks().value, 2u);
}

TEST_F(SchematicTest, WriterOutputIsByteExact) {
    // The cells in file order are stone, air, stone, 999. Runtime id 999 stands for a block the
    // registry cannot map, and it is written as 0 like air.
    GeneratedStructure source(Size{2, 1, 2}, [](int x, int, int z) { return x == 0 ? kStone : (z == 0 ? kAir : 999u); },
                              kAir);
    ASSERT_TRUE(write_schematic(source, *registry, dir / "out.schematic", ConversionOptions{}).ok);
    NbtBytes expected;
    // Tag order is part of the expectation: Length, Height, Width, Materials, Blocks, Data, and no
    // entity lists. Reordering the writer's tags breaks this test even though readers would accept
    // the file.
    expected.tag(10, "Schematic").tag(2, "Length").i16(2).tag(2, "Height").i16(1).tag(2, "Width").i16(2);
    expected.tag(8, "Materials").text("Alpha");
    expected.tag(7, "Blocks").i32(4).raw(bytes_of({1, 0, 1, 0})).tag(7, "Data").i32(4).raw(bytes_of({0, 0, 0, 0})).end();
    EXPECT_EQ(decompressed(dir / "out.schematic"), expected.bytes());
}

TEST_F(SchematicTest, WriterLimits) {
    GeneratedStructure tall(Size{16, 64, 16}, [](int, int, int) { return kStone; }, kAir);
    ConversionOptions options;
    // 73728 is the smallest budget that accepts this single chunk of four subchunks, and one byte
    // less is refused.
    options.limits.soft_memory_budget = 73727;
    EXPECT_EQ(write_schematic(tall, *registry, dir / "a.schematic", options).error,
              "Schematic writer 的 chunk 窗口超过 soft_memory_budget");
    options.limits.soft_memory_budget = 73728;
    EXPECT_TRUE(write_schematic(tall, *registry, dir / "a.schematic", options).ok);
    // One byte below 64 KiB. The chunk window would not fit either, so this also pins that the
    // general minimum is reported first.
    options.limits.soft_memory_budget = 65535;
    EXPECT_EQ(write_schematic(tall, *registry, dir / "a.schematic", options).error,
              "Schematic writer soft_memory_budget 至少需要 64 KiB");
    // 32768 is one past the int16 maximum; 2048 * 2048 * 1024 is 2^32, past int32 although each
    // side fits int16; and a zero side is no size at all.
    for (const Size size : {Size{32768, 1, 1}, Size{2048, 2048, 1024}, Size{0, 1, 1}}) {
        GeneratedStructure bad(size, [](int, int, int) { return kAir; }, kAir);
        EXPECT_EQ(write_schematic(bad, *registry, dir / "b.schematic", ConversionOptions{}).error,
                  "Schematic 输出尺寸无效、超过 int16 或体积超过 int32");
    }
    GeneratedStructure wide(Size{33, 1, 1}, [](int, int, int) { return kAir; }, kAir);
    // The budget of 65535 left from above would fail first and hide the chunk limit. A width of 33
    // touches three chunks, one more than the two allowed.
    options = ConversionOptions{};
    options.limits.max_in_flight_chunks = 2;
    EXPECT_EQ(write_schematic(wide, *registry, dir / "c.schematic", options).error,
              "Schematic writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks");
}

TEST_F(SchematicTest, FailedWriteKeepsTheExistingOutput) {
    testkit::write_file_text(dir / "keep.schematic", "old");
    const testkit::FailingStructure failing({1, 1, 1}, "boom");
    EXPECT_EQ(write_schematic(failing, *registry, dir / "keep.schematic", ConversionOptions{}).error,
              "生成 Schematic chunks 失败: boom");
    // Three bytes means "old" is still there: a source that fails while giving its chunks must not
    // cost the user the previous file.
    EXPECT_EQ(testkit::read_file_bytes(dir / "keep.schematic").size(), 3u);
    EXPECT_EQ(write_schematic(GeneratedStructure(Size{1, 1, 1}, [](int, int, int) { return kStone; }, kAir), *registry,
                              dir / "missing" / "x.schematic", ConversionOptions{})
                  .error.rfind("无法创建 Schematic: ", 0),
              0u);
}

TEST_F(SchematicTest, RoundTripThroughReaderAndWriter) {
    // No side is a multiple of 16, so the edge chunks and the upper subchunks are partly filled: 3
    // by 2 chunks, two subchunks high.
    const Size size{37, 20, 18};
    const auto block_of = [](int x, int y, int z) {
        const std::uint32_t ids[] = {kAir, kStone, kDirt, kGlass};
        // One step along any axis changes the id: x + 1 adds 7, y + 1 adds 3 and z + 1 adds 5,
        // none a multiple of 4. A shift by one cell therefore shows.
        return ids[(x * 7 + y * 3 + z * 5) % 4];
    };
    GeneratedStructure source(size, block_of, kAir);
    ASSERT_TRUE(write_schematic(source, *registry, dir / "a.schematic", ConversionOptions{}).ok);
    ASSERT_TRUE(structure.read(dir / "a.schematic").ok);
    ASSERT_TRUE(write_schematic(structure, *registry, dir / "b.schematic", ConversionOptions{}).ok);
    // Equal files alone prove little, since a block lost on the first write would be missing from
    // both. The loop below compares the cells with block_of for that reason.
    EXPECT_EQ(decompressed(dir / "a.schematic"), decompressed(dir / "b.schematic"));
    std::vector<ChunkPos> all;
    for (int cx = 0; cx < 3; ++cx)
        for (int cz = 0; cz < 2; ++cz) all.push_back({cx, cz});
    auto chunks = structure.get_chunks(all);
    ASSERT_TRUE(chunks.ok);
    for (int y = 0; y < size.y; ++y)
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x) {
                const auto& sub = chunks.value.at({x / 16, z / 16}).subchunks;
                // A subchunk may be absent, which counts as air. For y 16 the key is (16 - 64) /
                // 16 = -3.
                const auto found = sub.find(static_cast<int>(floor_div16(y - kWorldFloorOffset)));
                const std::uint32_t got =
                    found == sub.end() ? kAir : found->second.layers[0][frame_layer_index(x % 16, floor_mod16(y), z % 16)];
                ASSERT_EQ(got, block_of(x, y, z)) << x << "," << y << "," << z;
            }
}

TEST_F(SchematicTest, PrismarineSchematicSeesTheWrittenBlocks) {
    const auto module = testkit::node_modules_dir() / "prismarine-schematic";
    // The npm module is optional, so its absence skips the test instead of failing it.
    if (!std::filesystem::exists(module)) GTEST_SKIP() << "prismarine-schematic missing";
    const Size size{5, 3, 4};
    const auto block_of = [](int x, int y, int z) {
        const std::uint32_t ids[] = {kAir, kStone, kDirt, kGlass};
        return ids[(x * 7 + y * 3 + z * 5) % 4];
    };
    ASSERT_TRUE(write_schematic(GeneratedStructure(size, block_of, kAir), *registry, dir / "p.schematic",
                                ConversionOptions{})
                    .ok);
    // Prints the size on one line and the block names, in the order of the file, on the next.
    testkit::write_file_text(dir / "dump.js",
                             "const { Schematic } = require('" + module.string() + "');\n"
                             "Schematic.read(require('fs').readFileSync(process.argv[2])).then(s => {\n"
                             "  console.log([s.size.x, s.size.y, s.size.z].join(' '));\n"
                             "  console.log(s.blocks.map(b => s.Block.fromStateId(s.palette[b], 0).name).join(','));\n"
                             "});\n");
    std::string output;
    ASSERT_EQ(testkit::run_command("node " + (dir / "dump.js").string() + " " + (dir / "p.schematic").string(), &output), 0);
    std::string expected = "5 3 4\n";
    // y, z, x from outer to inner is the order of Blocks; another nesting would list the right
    // names in the wrong places.
    for (int y = 0; y < size.y; ++y)
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x) {
                const std::uint32_t id = block_of(x, y, z);
                expected += id == kAir ? "air" : id == kStone ? "stone" : id == kDirt ? "dirt" : "glass";
                // The last name is closed by the newline of console.log, the others by the comma
                // of join.
                expected += (x == size.x - 1 && z == size.z - 1 && y == size.y - 1) ? "\n" : ",";
            }
    EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace korvel
