// The MianYang reader: the JSON layout over small documents with every
// message, both prefix styles, the budget of one entry and a file changed
// between passes; the compressed layouts (V3, V4) from files that Python's
// zlib, gzip and struct write, cut, garbled and hostile.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/reader_factory.hpp"
#include "community/community_support.hpp"
#include "core/format_ids.hpp"
#include "formats/community/mianyang_structure.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Reads documents through MianYangStructure and compares either the whole error text or the
// resulting size, block count, cells and block entities. JSON documents are assembled as strings,
// written to one file per test and read back, most of them from a single table run by one loop.
// Compressed documents come from a script that runs once for the suite and leaves its files, with
// a cases.json listing of expected results, in a shared directory. Tests that need a budget or a
// hook between passes set it on the structure before calling read.
const std::string kMianYangFailed = "解析 MianYangV1 失败: ";
// Built from the constant above, which must stay defined first: strings at namespace scope in one
// source file are initialised in order of definition.
const std::string kEntry = kMianYangFailed + "MianYangV1 chunk #0 block #0: ";

// One row of the table. The values after the JSON text fill the outcome in order: error text,
// size, non-air count, blocks by position. An empty error means the read must succeed, and a row
// that ends with its error leaves the remaining members at their defaults.
struct MianYangCase {
    const char* what;
    std::string json;
    ReadOutcome outcome;
};

// A document of one chunk at (start_x, start_z) holding the given entries.
std::string one_chunk(const std::string& entries, const std::string& start = R"("startX":0,"startZ":0)",
                      const std::string& names = R"(["minecraft:stone","minecraft:wool"])") {
    // The entries are pasted in unescaped, so a caller can close the list early and add a second
    // key. Passing [0,0,0,0,0]],"blocks":[[0,3,0,0,0] yields two "blocks" members in the one
    // chunk, which is how the repeated-key row is made.
    return R"({"namespaces":)" + names + R"(,"chunkedBlocks":[{)" + start + R"(,"blocks":[)" + entries + "]}]}";
}

// An entry is [name index, data value, local x, local y, local z], optionally followed by NBT text
// and further elements. The chunk's startX and startZ are added to local x and z; y has no start.
// Afterwards the whole set is moved so that its smallest coordinates become zero. Int32 limits
// therefore apply at three places: to each field, to each sum (2147483647 + 1 fails), and to the
// final extent, where x from -2147483648 to 2147483647 fits per block but spans 2^32 cells.
std::vector<MianYangCase> mianyang_cases() {
    // One message serves an array as root and a name or chunk list that is absent, empty or of the
    // wrong type. It carries no failure prefix, and neither do the messages for no blocks and for
    // an extent beyond int32; the other errors in the table have one.
    const std::string missing = "MianYangV1 缺少非空 chunkedBlocks/namespaces";
    // In "legacy data and extent" the start is (-16, 32), so the entries land at (-16,0,32) and
    // (-13,-1,34). Subtracting the minimum (-16,-1,32) gives (0,1,0) and (3,0,2), hence the size
    // {4,2,3}. The third entry repeats the second cell and leaves the count at 2. Where a key
    // occurs twice, the last one decides, even when it is not an array and the earlier one was
    // usable.
    return {
        {"root array", "[]", missing},
        {"no names", R"({"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]]}]})", missing},
        {"empty names", one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", "[]"), missing},
        {"names not an array", one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", R"("minecraft:stone")"), missing},
        {"no chunks", R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[]})", missing},
        {"chunks not an array", R"({"namespaces":["minecraft:stone"],"chunkedBlocks":{}})", missing},
        {"last chunk list not an array",
         R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]]}],"chunkedBlocks":5})",
         missing},
        {"moved to the minimum corner", one_chunk("[0,0,5,70,-3],[0,0,5,70,-3]", R"("startX":100,"startZ":0)"), "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"legacy data and extent",
         one_chunk(R"([0,1,0,0,0],[1,14,3,-1,2,""],[1,14,3,-1,2,"  "])", R"("startX":-16,"startZ":32)"), "",
         {4, 2, 3}, 2, {{{0, 1, 0}, kGranite}, {{3, 0, 2}, kRedWool}}},
        {"only the last chunk list",
         R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]]}],)"
         R"("chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,1,0,0,0]]}]})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kGranite}}},
        {"only the last blocks", one_chunk("[0,0,0,0,0]]," R"("blocks":[[0,3,0,0,0])"), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kDiorite}}},
        {"unknown name", one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", R"(["minecraft:no_such_block"])"), "",
         {1, 1, 1}, 1, {{{0, 0, 0}, kUnknown}}},
        {"deep sixth element passed over", one_chunk("[0,0,0,0,0,\"\"," + deep_array(kPassedOverDepth) + "]"), "", {1, 1, 1}, 1,
         {{{0, 0, 0}, kStone}}},
        {"sixth element nested past the JSON limit", one_chunk("[0,0,0,0,0,\"\"," + deep_array(100'000) + "]"),
         kMianYangFailed + "JSON nesting exceeds limit"},
        {"deep root member passed over",
         R"({"other":)" + deep_array(kPassedOverDepth) + R"(,"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]]}]})",
         "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"data value too large", one_chunk("[0,65536,0,0,0]"), kEntry + "字段 方块数据 超出 uint16 范围"},
        {"data value negative", one_chunk("[0,-1,0,0,0]"), kEntry + "字段 方块数据 超出 uint16 范围"},
        {"data value a fraction", one_chunk("[0,1.0,0,0,0]"), kEntry + "字段 方块数据 不是整数"},
        {"short entry", one_chunk("[0,0,0,0]"), kEntry + "条目长度小于 5"},
        {"scalar entry", one_chunk("7"), kEntry + "条目长度小于 5"},
        {"name index past the list", one_chunk("[2,0,0,0,0]"), kEntry + "namespace 索引越界: 2"},
        {"name index negative", one_chunk("[-1,0,0,0,0]"), kEntry + "namespace 索引越界: -1"},
        {"name index a text", one_chunk(R"(["0",0,0,0,0])"), kEntry + "字段 方块索引 不是整数"},
        {"name index beyond int32", one_chunk("[2147483648,0,0,0,0]"), kEntry + "字段 方块索引 超出 int32 范围"},
        {"local y beyond int32", one_chunk("[0,0,0,-2147483649,0]"), kEntry + "字段 局部 y 超出 int32 范围"},
        {"local z null", one_chunk("[0,0,0,0,null]"), kEntry + "字段 局部 z 不是整数"},
        {"x sum beyond int32", one_chunk("[0,0,1,0,0]", R"("startX":2147483647,"startZ":0)"),
         kEntry + "x 坐标溢出 int32"},
        {"z sum beyond int32", one_chunk("[0,0,0,0,-1]", R"("startX":0,"startZ":-2147483648)"),
         kEntry + "z 坐标溢出 int32"},
        {"NBT not a string", one_chunk("[0,0,0,0,0,5]"), kEntry + "NBT 负载必须为字符串"},
        {"second entry named", one_chunk("[0,0,0,0,0],[0,0,0,0,0,{}]"),
         kMianYangFailed + "MianYangV1 chunk #0 block #1: NBT 负载必须为字符串"},
        {"startX a text", one_chunk("[0,0,0,0,0]", R"("startX":"0","startZ":0)"), kMianYangFailed + "字段 startX 不是整数"},
        {"startZ missing", one_chunk("[0,0,0,0,0]", R"("startX":0)"), kMianYangFailed + "字段 startZ 不是整数"},
        {"startX beyond int32", one_chunk("[0,0,0,0,0]", R"("startX":2147483648,"startZ":0)"),
         kMianYangFailed + "字段 startX 超出 int32 范围"},
        {"chunk without blocks", R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0}]})",
         kMianYangFailed + "MianYangV1 chunk #0 缺少 blocks"},
        {"chunk not an object", R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[[]]})",
         kMianYangFailed + "MianYangV1 chunk #0 缺少 blocks"},
        {"last blocks not an array",
         R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]],"blocks":{}}]})",
         kMianYangFailed + "MianYangV1 chunk #0 缺少 blocks"},
        {"empty name", one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", R"(["minecraft:stone",""])"),
         kMianYangFailed + "MianYangV1 namespace #1 无效"},
        {"name not a string", one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", R"([["minecraft:stone"]])"),
         kMianYangFailed + "MianYangV1 namespace #0 无效"},
        {"no entries", one_chunk(""), "MianYangV1 没有方块"},
        {"span beyond int32", one_chunk("[0,0,-2147483648,0,0],[0,0,2147483647,0,0]"),
         "MianYangV1 归一化尺寸溢出 int32"},
    };
}

// Gives each test its own registry and directory, since GoogleTest builds a new fixture object for
// every test.
class MianYangTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
    // Has to follow dir, because members are initialised in declaration order and this path is
    // made from it.
    std::filesystem::path file = dir / "case.json";

    // Reuses the same path for every document, so a test can read several in turn, with one
    // structure or with many. The structure is passed in because the caller chooses its version
    // and may set a budget first.
    Result<void> read_text(MianYangStructure& structure, const std::string& json) {
        testkit::write_file_text(file, json);
        return structure.read(file);
    }
};

TEST_F(MianYangTest, Documents) {
    for (const MianYangCase& c : mianyang_cases()) {
        SCOPED_TRACE(c.what);
        // A new structure for each row keeps blocks of an earlier document from hiding a failure
        // in a later one. The V1 id is what puts MianYangV1 into the expected messages.
        MianYangStructure structure(*registry, kMianYangV1Id);
        const Result<void> read = read_text(structure, c.json);
        expect_outcome(structure, read, c.outcome, kAir);
        // A failed read must not leave a partial result behind: the count has to be zero even if
        // entries before the bad one were fine.
        if (!read.ok) EXPECT_EQ(structure.count_non_air_blocks().value, 0u);
    }
}

TEST_F(MianYangTest, TooManyNames) {
    std::string names = "[";
    // The bound is inclusive, so this writes 65,537 names, one more than the limit of 65,536. The
    // comma goes before every name but the first.
    for (int i = 0; i <= 65'536; ++i) names += std::string(i == 0 ? "" : ",") + "\"minecraft:stone\"";
    MianYangStructure structure(*registry, kMianYangV1Id);
    EXPECT_EQ(read_text(structure, one_chunk("[0,0,0,0,0]", R"("startX":0,"startZ":0)", names + "]")).error,
              kMianYangFailed + "MianYangV1 namespace 数量超过安全上限 65536");
}

TEST_F(MianYangTest, BlockEntitiesAndTheirFailures) {
    MianYangStructure structure(*registry, kMianYangV2Id);
    // The second entry does two jobs. Its blank text must not produce a block entity, and its
    // place at (0,0,0) pins the minimum corner, so the chest stays at (1,2,3) instead of being
    // moved to the origin.
    ASSERT_TRUE(read_text(structure, one_chunk(R"([0,0,1,2,3,"{id:\"Chest\",Items:[]}"],[0,0,0,0,0," "])")).ok);
    const std::vector<ChunkPos> origin{{0, 0}};
    const auto entities = structure.get_block_entities(origin);
    ASSERT_TRUE(entities.ok) << entities.error;
    ASSERT_EQ(entities.value.at(origin[0]).size(), 1u);
    // Block entities come back in world height, where structure y 0 lies at -64, so y 2 becomes
    // -62.
    EXPECT_EQ(entities.value.at(origin[0])[0].position, (BlockPos{1, -62, 3}));

    // The NBT text breaks off inside a string. The error quotes the position as (1,2,3), without
    // the -64 shift seen above. Only its beginning is compared, because what follows is the NBT
    // parser's own wording.
    const Result<void> bad = read_text(structure, one_chunk(R"([0,0,1,2,3,"{id:"])"));
    EXPECT_EQ(bad.error.rfind("解析 MianYangV2 失败: MianYangV2 chunk #0 block #0: 坐标 (1,2,3) NBT 解析失败: "
                              "解析 MianYang typed NBT 失败: ",
                              0),
              0u)
        << bad.error;
}

TEST_F(MianYangTest, EntryBeyondTwiceTheBudget) {
    MianYangStructure structure(*registry, kMianYangV1Id);
    // The limit for one entry lies above the budget itself: with a budget of 1,000 bytes, an entry
    // holding 1,600 blanks still reads.
    structure.set_soft_memory_budget(1'000);
    const std::string small = one_chunk("[0,0,0,0,0,\"" + std::string(1'600, ' ') + "\"]");
    EXPECT_TRUE(read_text(structure, small).ok);
    // The nested element after the NBT text has no effect on the block, yet it counts toward what
    // the entry costs. The error names block #1, which shows that the plain entry before it was
    // accepted.
    const std::string heavy = one_chunk("[0,0,0,0,0],[0,0,0,0,0,\"\"," + deep_array(40) + "]");
    EXPECT_EQ(read_text(structure, heavy).error, kMianYangFailed + "MianYangV1 chunk #0 block #1: 条目超过 soft_memory_budget");
}

TEST_F(MianYangTest, SyntaxErrorsAndMissingFiles) {
    MianYangStructure structure(*registry, kMianYangV1Id);
    // A complete document followed by more content is an error, not a document with ignored
    // trailing text. Comments are refused as well. Only the start of each message is compared,
    // since the rest is the JSON library's own description of the error.
    const Result<void> trailing = read_text(structure, one_chunk("[0,0,0,0,0]") + " 1");
    EXPECT_EQ(trailing.error.rfind(kMianYangFailed + "[json.exception.parse_error", 0), 0u) << trailing.error;
    const Result<void> comment = read_text(structure, "/* */" + one_chunk("[0,0,0,0,0]"));
    EXPECT_EQ(comment.error.rfind(kMianYangFailed + "[json.exception.parse_error", 0), 0u) << comment.error;
    const auto missing = dir / "absent.json";
    EXPECT_EQ(structure.read(missing).error, kMianYangFailed + "无法打开 MianYang JSON 文件: " + missing.string());
    // The compressed versions word this failure differently: they name their version in place of
    // the JSON file.
    MianYangStructure v3(*registry, kMianYangV3Id);
    EXPECT_EQ(v3.read(missing).error, "解析 MianYangV3 失败: 无法打开 MianYangV3 文件: " + missing.string());
    MianYangStructure v4(*registry, kMianYangV4Id);
    EXPECT_EQ(v4.read(missing).error, "解析 MianYangV4 失败: 无法打开 MianYangV4 文件: " + missing.string());
}

// The reader goes over the file more than once and must notice when a later pass disagrees with
// what an earlier one found. Without that check, a changed file could write outside the extent or
// count that was already measured.
TEST_F(MianYangTest, FileChangedBetweenPasses) {
    const std::string before = one_chunk("[0,0,0,0,0],[0,0,2,0,0]");
    // The number is the hook call at which the file is replaced. The original has two blocks, at x
    // 0 and x 2. The first row changes the chunk list after the first pass. The others act after
    // the second: one entry too many, one too few, then an unchanged count with a block outside
    // the measured box, at x 3 and at y -1.
    const std::vector<std::pair<int, std::string>> changes = {
        {1, R"({"namespaces":["minecraft:stone"],"chunkedBlocks":[{"startX":0,"startZ":0,"blocks":[[0,0,0,0,0]]},{"startX":0,"startZ":0,"blocks":[]}]})"},
        {2, one_chunk("[0,0,0,0,0],[0,0,2,0,0],[0,0,1,0,0]")},
        {2, one_chunk("[0,0,0,0,0]")},
        {2, one_chunk("[0,0,0,0,0],[0,0,3,0,0]")},
        {2, one_chunk("[0,0,0,0,0],[0,0,2,-1,0]")},
    };
    for (const auto& [pass, after] : changes) {
        SCOPED_TRACE(after);
        // The previous round left its replacement in the file, so the original has to be written
        // again each time.
        testkit::write_file_text(file, before);
        MianYangStructure structure(*registry, kMianYangV1Id);
        int calls = 0;
        // The row's values are copied into the lambda, while the counter and the path are used by
        // reference. Both live until read returns.
        structure.set_between_passes([&, pass = pass, after = after] {
            // Comparing for equality rewrites the file at one chosen call; earlier and later calls
            // leave it alone.
            if (++calls == pass) testkit::write_file_text(file, after);
        });
        EXPECT_EQ(structure.read(file).error, kMianYangFailed + "MianYangV1 changed while parsing");
    }
}

TEST_F(MianYangTest, IdentityAndRefusedExport) {
    // The id 99 belongs to no version. Constructing with it works and gives the bare name without
    // a version.
    const std::pair<StructureId, const char*> names[] = {
        {kMianYangV1Id, "MianYangV1"}, {kMianYangV2Id, "MianYangV2"}, {kMianYangV3Id, "MianYangV3"},
        {kMianYangV4Id, "MianYangV4"}, {99, "MianYang"}};
    for (const auto& [id, name] : names) {
        MianYangStructure structure(*registry, id);
        EXPECT_EQ(structure.id(), id);
        EXPECT_EQ(structure.name(), name);
        EXPECT_EQ(testkit::read_from_world_error(structure), std::string(name) + " 没有 Oxle FromMCWorld capability");
    }
    // An unknown id is refused only when reading starts, with a message that has no failure
    // prefix, although the document itself is valid.
    MianYangStructure other(*registry, 99);
    EXPECT_EQ(read_text(other, one_chunk("[0,0,0,0,0]")).error, "MianYang reader 收到无效版本");
}

// Adds the compressed files to the base fixture. They are made once for the suite and shared, so
// tests should only read them; anything a test writes belongs in the inherited per-test directory.
class MianYangStreamTest : public MianYangTest {
protected:
    // Runs before the first test of the suite. The script receives the target directory as its one
    // argument, and the tests rely on the names it writes there, such as whole.building and
    // cases.json.
    static void SetUpTestSuite() {
        files = new testkit::TempDir();
        run_script("mianyang_cases.py", "'" + files->path().string() + "'");
    }
    // The directory is held by a raw pointer, so it has to be deleted here. Resetting the pointer
    // lets a repeated run of the suite start again from null.
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static testkit::TempDir* files;
};

// A static member that is not inline needs this one definition outside the class.
testkit::TempDir* MianYangStreamTest::files = nullptr;

TEST_F(MianYangStreamTest, CompressedFiles) {
    std::ifstream listing(files->path() / "cases.json");
    const nlohmann::json cases = nlohmann::json::parse(listing);
    // Guards against a listing that is empty or cut short, which would let the loop below pass
    // without testing anything.
    ASSERT_GE(cases.size(), 19u);
    for (const auto& c : cases) {
        // Each row holds a file name and its expected error. An empty error means success, and
        // NBT_BAD is a marker for a message that ends in the NBT parser's own words.
        const std::string name = c[0].get<std::string>();
        const std::string expected = c[1].get<std::string>();
        SCOPED_TRACE(name);
        // The longer extension selects V4 and every other file is read as V3. Testing for
        // .building anywhere in the name would match both.
        const bool v4 = name.ends_with(".buildingx");
        MianYangStructure structure(*registry, v4 ? kMianYangV4Id : kMianYangV3Id);
        // Sets 1,048,576 bytes, so an entry that inflates far beyond its compressed size is
        // refused early.
        structure.set_soft_memory_budget(1 << 20);
        const Result<void> read = structure.read(files->path() / name);
        if (expected == "NBT_BAD") {
            EXPECT_EQ(read.error.rfind("MianYangV4 block #0 坐标 (1,1,1) NBT 解析失败: 解析 MianYang typed NBT 失败: ", 0), 0u)
                << read.error;
        } else if (name == "garbage.building") {
            // For this file the listing gives only the beginning of the message, so it is compared
            // as a prefix and not as a whole.
            EXPECT_EQ(read.error.rfind(expected, 0), 0u) << read.error;
        } else if (!expected.empty()) {
            EXPECT_EQ(read.error, expected);
        } else {
            ASSERT_TRUE(read.ok) << read.error;
            // Files that should succeed are held to the same two blocks per version, however they
            // were written.
            const std::map<Position, std::uint32_t> blocks =
                v4 ? std::map<Position, std::uint32_t>{{{1, 2, 3}, kGranite}, {{3, 2, 3}, kRedWool}}
                   : std::map<Position, std::uint32_t>{{{1, 2, 3}, kGranite}, {{0, 0, 0}, kRedWool}};
            // The V4 size is not the tight box around the blocks: they lie at (1,2,3) and (3,2,3),
            // yet the size is 4 on every axis and the positions are not moved to zero. In V3 the
            // box from (0,0,0) to (1,2,3) gives {2,3,4}.
            EXPECT_EQ(structure.size(), v4 ? (Size{4, 4, 4}) : (Size{2, 3, 4}));
            EXPECT_EQ(structure_blocks(structure, kAir), blocks);
            EXPECT_EQ(structure.count_non_air_blocks().value, 2u);
            const std::vector<ChunkPos> origin{{0, 0}};
            const auto entities = structure.get_block_entities(origin);
            ASSERT_TRUE(entities.ok);
            ASSERT_EQ(entities.value.at(origin[0]).size(), 1u);
            // The one block entity sits on the red wool block. Its y is again lowered by 64: 2
            // becomes -62 in V4 and 0 becomes -64 in V3.
            EXPECT_EQ(entities.value.at(origin[0])[0].position, v4 ? (BlockPos{3, -62, 3}) : (BlockPos{0, -64, 0}));
        }
    }
}

TEST_F(MianYangStreamTest, BytesInMemoryReadAsTheFile) {
    for (const auto& [name, id] : {std::pair{"whole.building", kMianYangV3Id}, std::pair{"whole.buildingx", kMianYangV4Id}}) {
        SCOPED_TRACE(name);
        const auto bytes = testkit::read_file_bytes(files->path() / name);
        MianYangStructure from_file(*registry, id);
        MianYangStructure from_memory(*registry, id);
        ASSERT_TRUE(from_file.read(files->path() / name).ok);
        // The view does not own the bytes; the vector above keeps them alive for the whole call.
        ASSERT_TRUE(from_memory.read_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).ok);
        EXPECT_EQ(structure_blocks(from_memory, kAir), structure_blocks(from_file, kAir));
    }
}

TEST_F(MianYangStreamTest, DetectedAndOpenedByExtension) {
    testkit::write_file_text(file, one_chunk("[0,0,0,0,0]"));
    // The plain JSON file must open as V1, although a V2 structure accepts the same layout when it
    // is constructed directly.
    for (const auto& [path, id] : {std::pair{file, kMianYangV1Id}, std::pair{files->path() / "whole.building", kMianYangV3Id},
                                  std::pair{files->path() / "whole.buildingx", kMianYangV4Id}}) {
        SCOPED_TRACE(path.string());
        auto opened = open_structure(path, *registry, OpenOptions{});
        ASSERT_TRUE(opened.ok) << opened.error;
        EXPECT_EQ(opened.value->id(), id);
    }
    // A budget given in the open options has to reach the reader. With 1 MiB the file is stopped
    // inside its first entry, and the message is the reader's own, passed on unchanged.
    OpenOptions small;
    small.limits.soft_memory_budget = 1 << 20;
    EXPECT_EQ(open_structure(files->path() / "bomb.building", *registry, small).error,
              "解析 MianYangV3 失败: MianYangV3 chunk #0 block #0: 条目超过 soft_memory_budget");
}

}  // namespace
}  // namespace korvel
