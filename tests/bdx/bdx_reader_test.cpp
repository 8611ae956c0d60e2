// BDX reading: the command stream in both modes, its bounds, placements,
// runs, block entities and every message with its wrapping.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/brotli_stream_buffer.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;
using Placements = std::map<std::tuple<int, int, int>, std::uint32_t>;

// Writes a decoded command stream to a packed file, reads it back through a fresh BdxStructure and
// keeps what the sinks received. Tests call read or expect_error with a stream, or write and
// read_file when one file serves several reads. The fields structure, placed and runs describe the
// latest read, so a test that compares two reads must copy the first result before starting the
// second.
class BdxReaderTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_bdx_registry();
    testkit::TempDir dir;
    std::unique_ptr<BdxStructure> structure;
    Placements placed;
    std::vector<std::pair<BlockPos, std::vector<std::uint32_t>>> runs;
    // Spreads a run over placed as well as recording it in runs, so comparisons of placed hold
    // whether a block arrived singly or inside a run.
    std::function<void(BlockPos, std::span<const std::uint32_t>, bool)> run_recorder =
        [this](BlockPos start, std::span<const std::uint32_t> ids, bool) {
            runs.emplace_back(start, std::vector<std::uint32_t>(ids.begin(), ids.end()));
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // A run extends along z: ids[0] belongs to start and ids[3] to start.z + 3.
                placed[{start.x, start.y, start.z + static_cast<int>(i)}] = ids[i];
            }
        };

    // The file name is fixed, so a second call in the same test replaces the first file.
    std::filesystem::path write(const std::string& decoded) {
        const auto file = dir / "t.bdx";
        write_bdx(file, decoded);
        return file;
    }

    // A new structure per read keeps bounds, author and counts of an earlier read out of the next
    // one. The mode and the sinks are set before read, which makes the whole pass over the file.
    Result<void> read_file(const std::filesystem::path& file, bool bounds_only = false) {
        structure = std::make_unique<BdxStructure>(*registry);
        structure->set_bounds_only(bounds_only);
        placed.clear();
        runs.clear();
        structure->set_placement_sinks([this](BlockPos p, std::uint32_t id) { placed[{p.x, p.y, p.z}] = id; },
                                       BdxRunSink(run_recorder));
        return structure->read(file);
    }

    Result<void> read(const BdxStream& stream, bool bounds_only = false) {
        return read_file(write(stream.bytes()), bounds_only);
    }

    // Compares the whole message, including the command number and decoded offset, so a change in
    // either fails the test.
    void expect_error(const BdxStream& stream, const std::string& message, bool bounds_only = false) {
        const Result<void> result = read(stream, bounds_only);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, message);
    }

    // Asks the structure of the latest read. The map is keyed by position, so two entities at one
    // position would count as one, and at() throws if the result has no entry for the chunk, even
    // an empty one.
    std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> entities_of_chunk(ChunkPos chunk) {
        const auto found = structure->get_block_entities(std::span(&chunk, 1));
        EXPECT_TRUE(found.ok) << found.error;
        std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> out;
        for (const BlockEntity& entity : found.value.at(chunk)) {
            out[{entity.position.x, entity.position.y, entity.position.z}] = entity.nbt;
        }
        return out;
    }
};

// Header "BDX", empty author, version: the first command lies at decoded offset 5.
TEST_F(BdxReaderTest, HeaderAndTerminatorOnlyIsOneBlock) {
    // The origin counts as visited before a command runs, which makes the size 1 in each direction
    // rather than 0. Nothing is placed, so the non-air count stays 0.
    for (const bool bounds_only : {false, true}) {
        ASSERT_TRUE(read(stream().end(), bounds_only).ok);
        EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
        EXPECT_EQ(structure->min_corner(), (BlockPos{0, 0, 0}));
        EXPECT_EQ(structure->count_non_air_blocks().value, 0u);
        EXPECT_TRUE(placed.empty());
    }
}

TEST_F(BdxReaderTest, CursorMovesAloneWidenTheBounds) {
    auto five_steps = stream();
    // Command 14 steps x up by one, so five of them visit x = 0 to 5, six wide.
    for (int i = 0; i < 5; ++i) five_steps.u8(14);
    for (const bool bounds_only : {false, true}) {
        // end() appends to five_steps itself, so the second mode reads a stream with two
        // terminators. Reading stops at the first, and the result is the same.
        ASSERT_TRUE(read(five_steps.end(), bounds_only).ok);
        EXPECT_EQ(structure->size(), (Size{6, 1, 1}));
    }
    // Three steps back and three forward: min x -3, four wide. Then y up by
    // 300 and z down by 70000 through the 16- and 32-bit deltas.
    auto there_and_back = stream().u8(15).u8(15).u8(15).u8(14).u8(14).u8(14);
    // The last delta brings y back from 300 to 0. The expected height of 301 therefore shows that
    // the bounds keep the farthest point and not the final cursor. Negative deltas are written as
    // two's complement.
    there_and_back.u8(22).u16(300).u8(25).u32(static_cast<std::uint32_t>(-70000)).u8(22).u16(static_cast<std::uint16_t>(-300));
    for (const bool bounds_only : {false, true}) {
        ASSERT_TRUE(read(BdxStream(there_and_back).end(), bounds_only).ok);
        EXPECT_EQ(structure->min_corner(), (BlockPos{-3, 0, -70000}));
        EXPECT_EQ(structure->size(), (Size{4, 301, 70001}));
    }
}

TEST_F(BdxReaderTest, ConstantsAndPoolSelectionDoNotTakePartInTheBounds) {
    // Command 1 and 31 after moving away and back: only the origin and x = 2 count.
    auto s = stream().u8(14).u8(14).u8(20).u16(static_cast<std::uint16_t>(-2)).constant("minecraft:stone").u8(31).u8(117);
    for (const bool bounds_only : {false, true}) {
        // The copy takes the terminator, so s stays open and both modes read identical bytes.
        ASSERT_TRUE(read(BdxStream(s).end(), bounds_only).ok);
        EXPECT_EQ(structure->size(), (Size{3, 1, 1}));
    }
}

TEST_F(BdxReaderTest, AuthorInBothLayouts) {
    struct Case {
        std::string header;
        std::string author;
    };
    // The layout is settled by what follows the header. In the last case, taking '7' as the
    // version would leave a 0 byte where the first command belongs, so '7' is read as the author
    // and command 14 comes next.
    const Case cases[] = {
        {std::string("BDX") + "maker" + '\0' + '\x07', "maker"},          // author, NUL, version
        {std::string("BDX") + '\0' + "maker" + '\0', "maker"},            // NUL, author, NUL (the tools)
        {std::string("BDX") + '\0' + '\0', ""},                           // both layouts at once
        {std::string("BDX") + '\0' + '\x07', ""},                         // empty author, version
        {std::string("BDX") + '\0' + "7" + '\0', "7"},                    // an author that could be a version
    };
    for (const Case& c : cases) {
        BdxStream s;
        s.raw(c.header).u8(14).end();
        for (const bool bounds_only : {false, true}) {
            ASSERT_TRUE(read(s, bounds_only).ok) << c.author;
            EXPECT_EQ(structure->author_text(), c.author);
            // A width of 2 proves that command 14 was executed, so the header ended at exactly the
            // right byte.
            EXPECT_EQ(structure->size(), (Size{2, 1, 1}));
        }
    }
}

TEST_F(BdxReaderTest, FileLevelMessages) {
    const auto missing = dir / "missing.bdx";
    structure = std::make_unique<BdxStructure>(*registry);
    EXPECT_EQ(structure->read(missing).error, "无法打开 BDX 文件: " + missing.string());

    // The container signature is BD@, so the decoded stream's own BDX magic is refused here, as
    // are short and empty files.
    for (const std::string content : {std::string("BD"), std::string("BDX123"), std::string()}) {
        testkit::write_file_text(dir / "bad.bdx", content);
        EXPECT_EQ(structure->read(dir / "bad.bdx").error, "BDX 文件头不是 BD@") << content;
    }
    // A signature with no Brotli data after it counts as truncated, not as a bad header.
    testkit::write_file_text(dir / "sig.bdx", "BD@");
    EXPECT_EQ(structure->read(dir / "sig.bdx").error, "解析 BDX 失败: BDX Brotli 数据截断");

    // Not a Brotli stream: the decoder names its error.
    testkit::write_file_text(dir / "random.bdx", "BD@garbage that is not brotli");
    const std::string corrupt = structure->read(dir / "random.bdx").error;
    // The text after the prefix comes from the decoder, so the test fixes the prefix and then
    // requires that something follows it.
    EXPECT_EQ(corrupt.rfind("解析 BDX 失败: BDX Brotli 解压失败: ", 0), 0u) << corrupt;
    EXPECT_GT(corrupt.size(), std::string("解析 BDX 失败: BDX Brotli 解压失败: ").size());

    write_bdx(dir / "cut.bdx", stream().constant(std::string(5000, 'x')).end().bytes());
    auto bytes = testkit::read_file_bytes(dir / "cut.bdx");
    // Half the file still holds the signature but lacks the end of the Brotli stream, which must
    // be reported as truncation and not as corruption.
    bytes.resize(bytes.size() / 2);
    testkit::write_file_bytes(dir / "cut.bdx", bytes);
    EXPECT_EQ(structure->read(dir / "cut.bdx").error, "解析 BDX 失败: BDX Brotli 数据截断");
}

TEST_F(BdxReaderTest, StreamMessages) {
    struct Case {
        std::string decoded;
        std::string message;
    };
    const std::string header = stream().bytes();
    // Commands are numbered from 1 and the offset is that of the command byte: after the five
    // header bytes, command 14 is #1 at 5 and the next is #2 at 6. A missing terminator instead
    // reports the last command's number with the offset where the data ended. The size errors have
    // no command prefix; 0x7fffffff is a valid cursor, but the span from 0 to it is 2147483648
    // wide.
    const Case cases[] = {
        {"BD", "解析 BDX 失败: metadata magic truncated"},
        {"BDY\0\0X", "BDX metadata 头不是 BDX"},
        {"BDX", "解析 BDX 失败: BDX author truncated"},
        {"BDXab", "解析 BDX 失败: BDX author truncated"},
        {std::string("BDXab\0", 6), "解析 BDX 失败: BDX version truncated"},
        // Neither an empty author with a version nor an author is followed by a command.
        {std::string("BDX\0\x07\x02", 6), "解析 BDX 失败: BDX 文件头无法识别: 作者之后没有有效的 command"},
        {std::string("BDX\0\x07", 5), "解析 BDX 失败: BDX 文件头无法识别: 作者之后没有有效的 command"},
        {header, "解析 BDX 失败: 缺少 terminate command，最后 command #0 decoded offset 5"},
        {BdxStream(stream()).u8(14).u8(9).bytes(),
         "解析 BDX 失败: 缺少 terminate command，最后 command #2 decoded offset 7"},
        {BdxStream(stream()).u8(14).u8(2).bytes(), "解析 BDX 失败: command #2 decoded offset 6: 未知 command id=2"},
        {BdxStream(stream()).u8(89).bytes(), "解析 BDX 失败: command #1 decoded offset 5: 未知 command id=89"},
        {BdxStream(stream()).u8(21).u16(1).bytes(), "解析 BDX 失败: command #1 decoded offset 5: int32 x truncated"},
        {BdxStream(stream()).u8(21).u32(0x7fffffff).end().bytes(), "解析 BDX 失败: BDX X 尺寸超出 int32 范围"},
        {BdxStream(stream()).u8(12).u32(0x80000000).end().bytes(), "解析 BDX 失败: BDX Z 尺寸超出 int32 范围"},
        {BdxStream(stream()).u8(39).u32(10).raw("abc").bytes(),
         "解析 BDX 失败: command #1 decoded offset 5: debug data truncated"},
    };
    for (const Case& c : cases) {
        const auto file = write(c.decoded);
        // Both modes must give the same text, so one packed file serves both.
        for (const bool bounds_only : {false, true}) EXPECT_EQ(read_file(file, bounds_only).error, c.message) << bounds_only;
    }
}

TEST_F(BdxReaderTest, CursorOverflowIsACommandFailureExceptInTheFastPass) {
    // The bounds pass executes fixed-size commands straight from the block, without command prefixes.
    const BdxStream x = stream().u8(21).u32(0x7fffffff).u8(14).end();
    expect_error(x, "解析 BDX 失败: command #2 decoded offset 10: BDX X 游标超出 int32 范围");
    expect_error(x, "解析 BDX 失败: BDX X 游标超出 int32 范围", true);
    const BdxStream y = stream().u8(23).u32(0x80000000).u8(17).end();
    expect_error(y, "解析 BDX 失败: command #2 decoded offset 10: BDX Y 游标超出 int32 范围");
    expect_error(y, "解析 BDX 失败: BDX Y 游标超出 int32 范围", true);
    // Command 13 takes 1 + 2 + 1 bytes here, from offset 10, which puts command 19 at offset 14 as
    // #3.
    const BdxStream z = stream().u8(12).u32(0x80000000).u8(13).u16(0).text("").u8(19).end();
    expect_error(z, "解析 BDX 失败: command #3 decoded offset 14: BDX Z 游标超出 int32 范围");
    expect_error(z, "解析 BDX 失败: BDX Z 游标超出 int32 范围", true);
}

TEST_F(BdxReaderTest, FullModeMessagesOfBlockReferences) {
    struct Case {
        BdxStream stream;
        std::string message;
    };
    // Pool 117 holds five entries, so index 5 is the first one past its end. The offsets follow
    // from the string lengths: "minecraft:stone" takes 1 + 15 + 1 = 17 bytes, so the next command
    // lies at 22, and the 9-character state text takes 11 more, which gives 33.
    const Case cases[] = {
        {stream().u8(32).u16(0).end(), "解析 BDX 失败: command #1 decoded offset 5: runtime pool 0 index 0 越界"},
        {stream().u8(31).u8(117).u8(33).u32(5).end(),
         "解析 BDX 失败: command #2 decoded offset 7: runtime pool 117 index 5 越界"},
        {stream().u8(31).u8(7).u8(32).u16(0).end(),
         "解析 BDX 失败: command #2 decoded offset 7: runtime pool 7 index 0 越界"},
        {stream().u8(36).u16(0).u32(5).text("").text("").text("").u32(0).u32(0).end(),
         "解析 BDX 失败: command #1 decoded offset 5: command block mode 越界"},
        {stream().constant("minecraft:stone").constant("[a=1,b:2]").place(0, 1).end(),
         "解析 BDX 失败: command #3 decoded offset 33: BDX block states 混用了 ':' 和 '='"},
        {stream().constant("minecraft:stone").u8(13).u16(0).text("[a=+1]").end(),
         "解析 BDX 失败: command #2 decoded offset 22: BDX block state 值无效: +1"},
        {stream().u8(1).raw(std::string(4194305, 'a')).u8(0).end(),
         "解析 BDX 失败: command #1 decoded offset 5: constant string exceeds 4194304 bytes"},
    };
    for (const Case& c : cases) expect_error(c.stream, c.message);
    // The bounds pass resolves nothing, so the same files read.
    for (const Case& c : cases) EXPECT_TRUE(read(c.stream, true).ok) << c.message;
}

TEST_F(BdxReaderTest, StoredStringsTakeFourMebibytesSkippedOnesAnyLength) {
    // Exactly the limit, so this length must pass and one byte more must fail wherever the string
    // is stored.
    const std::string longest(4194304, 'a');
    ASSERT_TRUE(read(stream().constant(longest).end()).ok);
    // The bounds pass skips constants instead of storing them, so the limit does not apply.
    ASSERT_TRUE(read(stream().constant(longest + "a").end(), true).ok);
    // The author is stored for author_text, so it is held to the same limit as a stored constant.
    expect_error(BdxStream::with_header(longest + "a").end(), "解析 BDX 失败: BDX author exceeds 4194304 bytes");
    ASSERT_TRUE(read(BdxStream::with_header(longest).end()).ok);
    EXPECT_EQ(structure->author_text().size(), longest.size());
}

TEST_F(BdxReaderTest, PlacementsOfEveryKind) {
    // Constants take ids in the order they appear, and the commands below refer to names and state
    // texts by those ids.
    auto s = stream()
                 .constant("minecraft:stone")    // 0
                 .constant("[]")                 // 1
                 .constant("minecraft:wool")     // 2
                 .constant("[\"color\"=\"orange\"]")  // 3
                 .constant("minecraft:unknown_block");  // 4
    s.place(0, 1).u8(14);                          // (0,0,0) stone by states
    s.place(2, 3).u8(14);                          // (1,0,0) orange wool by state text
    s.u8(7).u16(2).u16(1).u8(14);                  // (2,0,0) legacy wool data 1
    // The registry maps wool data 0 and 1 and nothing else, so data 9 falls back to the default,
    // white wool.
    s.u8(7).u16(2).u16(9).u8(14);                  // (3,0,0) unmapped data: the name's legacy default
    s.u8(13).u16(2).text("{\"color\":\"orange\"}").u8(14);  // (4,0,0) inline text
    s.place(4, 1).u8(14);                          // (5,0,0) unknown name: air
    // The name is known here, yet a states id past the pool makes the block air instead of the
    // name's default state.
    s.place(0, 40).u8(14);                         // (6,0,0) states beyond the pool: air
    // Command 31 selects the pool; 32 and 33 then index it with 16 and 32 bits. The choice stays
    // in force, so command 33 needs no second selection.
    s.u8(31).u8(117).u8(32).u16(1).u8(14);         // (7,0,0) pool 117 index 1: dirt
    s.u8(33).u32(2).u8(14);                        // (8,0,0) wide index 2: chest
    // Mode 2 selects the chain variant; the texts and numbers after it are the command block's
    // data.
    s.u8(36).u16(0).u32(2).text("").text("").text("").u32(0).u32(0).u8(14);  // (9,0,0) chain command block
    // Command 9 changes neither the cursor nor the blocks.
    s.u8(9).end();
    ASSERT_TRUE(read(s).ok);
    const Placements expected = {{{0, 0, 0}, kStone}, {{1, 0, 0}, kOrangeWool}, {{2, 0, 0}, kOrangeWool},
                                 {{3, 0, 0}, kWhiteWool}, {{4, 0, 0}, kOrangeWool}, {{5, 0, 0}, kAir},
                                 {{6, 0, 0}, kAir}, {{7, 0, 0}, kDirt}, {{8, 0, 0}, kChest},
                                 {{9, 0, 0}, kChainCommandBlock}};
    EXPECT_EQ(placed, expected);
    // Ten blocks are placed and two of them are air, at x = 5 and 6.
    EXPECT_EQ(structure->count_non_air_blocks().value, 8u);
    // The tenth step leaves the cursor at x = 10, where nothing is placed, and that column still
    // counts.
    EXPECT_EQ(structure->size(), (Size{11, 1, 1}));
}

TEST_F(BdxReaderTest, IdsBeyondThePoolResolveToAirOnlyUntilThePoolHoldsThem) {
    auto s = stream().constant("minecraft:stone");
    // Ids are resolved when the command runs, so the constant added later does not change these
    // blocks.
    s.place(1, 1).u8(14);             // name and states beyond the pool: air
    s.u8(7).u16(1).u16(0).u8(14);     // legacy name beyond the pool: air
    s.constant("minecraft:dirt");     // now id 1 exists
    // Id 1 serves as name and as state text here. The text "minecraft:dirt" holds no states, and
    // the block still resolves to dirt.
    s.place(1, 1).u8(14);
    // The registry has no legacy table for dirt, and data 0 still gives dirt.
    s.u8(7).u16(1).u16(0).end();
    ASSERT_TRUE(read(s).ok);
    const Placements expected = {{{0, 0, 0}, kAir}, {{1, 0, 0}, kAir}, {{2, 0, 0}, kDirt}, {{3, 0, 0}, kDirt}};
    EXPECT_EQ(placed, expected);
}

// A group is one placement followed by command 18, a step of one in z. Four or more groups in a
// row reach the run sink as one run; three do not.
TEST_F(BdxReaderTest, RunsOfFourOrMoreEqualSingleCommands) {
    // The same groups executed as runs, and broken up by command 9 every three groups.
    for (const int groups : {3, 4, 9}) {
        auto as_run = stream().constant("minecraft:stone").constant("minecraft:air");
        auto broken = stream().constant("minecraft:stone").constant("minecraft:air");
        for (int k = 0; k < groups; ++k) {
            // Every fourth group places air, from the third on, so the runs contain air and the
            // counts must leave it out.
            const std::uint16_t name = k % 4 == 2 ? 1 : 0;
            as_run.place(name, 0).u8(18);
            broken.place(name, 0).u8(18);
            // Command 9 after each third group keeps the sequence below four, so this stream stays
            // with single commands.
            if (k % 3 == 2) broken.u8(9);
        }
        ASSERT_TRUE(read(as_run.u8(16).end()).ok);
        // Copied, because the next read clears placed.
        const Placements run_placed = placed;
        const auto run_count = structure->count_non_air_blocks().value;
        const Size run_size = structure->size();
        // Nine groups still make one run, not two of four and a rest.
        EXPECT_EQ(runs.size(), groups >= 4 ? 1u : 0u) << groups;
        ASSERT_TRUE(read(broken.u8(16).end()).ok);
        EXPECT_TRUE(runs.empty());
        EXPECT_EQ(placed, run_placed);
        EXPECT_EQ(structure->count_non_air_blocks().value, run_count);
        EXPECT_EQ(structure->size(), run_size);
        // Four groups visit z = 0 to 4, five deep. Command 16 then raises y by one, which shows
        // that the cursor goes on correctly after a run.
        EXPECT_EQ(run_size, (Size{1, 2, groups + 1}));
    }
}

TEST_F(BdxReaderTest, RunFeedsWorldRunSinkElseWorldBlockSink) {
    auto s = stream().constant("minecraft:stone").constant("minecraft:air");
    // One air block at z = 1 among stone, to show how each sink treats air.
    for (int k = 0; k < 5; ++k) s.place(k == 1 ? 1 : 0, 0).u8(18);
    s.end();
    const auto file = write(s.bytes());

    std::vector<std::tuple<int, int, int, std::uint32_t>> singles;
    std::vector<std::pair<BlockPos, bool>> world_runs;
    auto world_run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool air) {
        EXPECT_EQ(ids.size(), 5u);
        world_runs.emplace_back(start, air);
    };
    BdxStructure with_run(*registry);
    // World sinks take the place of the fixture's placement sinks, so these structures are set up
    // by hand.
    with_run.set_world_sinks([&](BlockPos p, std::uint32_t id) { singles.emplace_back(p.x, p.y, p.z, id); },
                             BdxRunSink(world_run));
    ASSERT_TRUE(with_run.read(file).ok);
    EXPECT_TRUE(singles.empty());
    ASSERT_EQ(world_runs.size(), 1u);
    // The run arrives whole, with its air id included, and the flag is true for it.
    EXPECT_TRUE(world_runs[0].second);

    BdxStructure without_run(*registry);
    // Without a run sink the same blocks arrive one by one.
    without_run.set_world_sinks([&](BlockPos p, std::uint32_t id) { singles.emplace_back(p.x, p.y, p.z, id); }, {});
    ASSERT_TRUE(without_run.read(file).ok);
    // In z order, with air at z = 1 left out: the world block sink receives the four stones.
    const std::vector<std::tuple<int, int, int, std::uint32_t>> expected = {
        {0, 0, 0, kStone}, {0, 0, 2, kStone}, {0, 0, 3, kStone}, {0, 0, 4, kStone}};
    EXPECT_EQ(singles, expected);
    EXPECT_EQ(without_run.count_non_air_blocks().value, 4u);
}

TEST_F(BdxReaderTest, RunPastTheInt32RangeFails) {
    // z starts at 0x7ffffffd. Two steps reach 0x7fffffff and the third leaves the range. The run
    // is checked as a whole, so the message names no command.
    auto s = stream().constant("minecraft:stone").u8(12).u32(0x7ffffffd);
    for (int k = 0; k < 4; ++k) s.place(0, 0).u8(18);
    expect_error(s.end(), "解析 BDX 失败: BDX Z run 游标超出 int32 范围");
}

TEST_F(BdxReaderTest, RunElementFailureNamesItsGroup) {
    auto s = stream().constant("minecraft:stone").constant("[a=1]").constant("[a:1,b=2]");
    // Groups 0 and 1 fine, group 2 has a bad state text; command numbers count 3 constants first.
    s.place(0, 1).u8(18).place(0, 1).u8(18).place(0, 2).u8(18).place(0, 1).u8(18).end();
    const std::size_t first_group = stream().constant("minecraft:stone").constant("[a=1]").constant("[a:1,b=2]").bytes().size();
    // A group is 5 + 1 bytes long, so group 2 begins 12 bytes after the first, even though the
    // groups are executed as one run.
    expect_error(s, "解析 BDX 失败: command #8 decoded offset " + std::to_string(first_group + 12) +
                        ": BDX block states 混用了 ':' 和 '='");
}

TEST_F(BdxReaderTest, OperandsAndRunsAcrossDecodedBlocks) {
    // Debug data pads the stream so that operands straddle the 1 MiB block boundary.
    constexpr std::size_t kBlock = 1048576;
    // The boundary falls into the operand of command 21, or into the run after it.
    for (const int shift : {-32, -20, -4, 0, 2}) {
        auto s = stream().constant("minecraft:stone");
        const std::size_t used = s.bytes().size() + 5;  // command 39 and its length
        // Puts command 21 at kBlock - 3 + shift. With shift 0, two operand bytes lie before the
        // boundary and two after it. With -4 the run starts two bytes before it, so the first
        // placement is cut. With -20 the boundary falls exactly between groups three and four, and
        // with -32 between five and six.
        const auto pad = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kBlock - used - 3) + shift);
        s.u8(39).u32(static_cast<std::uint32_t>(pad)).raw(std::string(pad, '\x07'));
        s.u8(21).u32(70000);  // straddles for small shifts
        for (int k = 0; k < 6; ++k) s.place(0, 0).u8(18);  // a run cut by the boundary for larger ones
        // A constant after the run shows that reading resumes at the right byte.
        s.u8(1).text("minecraft:dirt").end();
        for (const bool bounds_only : {false, true}) {
            ASSERT_TRUE(read(s, bounds_only).ok) << shift;
            // x ends at 70000 and six steps take z to 6, whichever way the boundary cut the
            // stream.
            EXPECT_EQ(structure->size(), (Size{70001, 1, 7})) << shift;
            if (!bounds_only) {
                EXPECT_EQ(structure->count_non_air_blocks().value, 6u);
                EXPECT_EQ(placed.size(), 6u);
            }
        }
    }
}

TEST_F(BdxReaderTest, BytesAfterTerminatorAreIgnored) {
    // Byte 2 is an unknown command, so reading past the terminator would fail.
    auto s = stream().u8(14).end().raw("\x02\x03 not commands");
    auto file = write(s.bytes());
    auto bytes = testkit::read_file_bytes(file);
    // These bytes follow the compressed data on disk, while the ones above follow the terminator
    // inside it.
    bytes.insert(bytes.end(), {0xde, 0xad, 0xbe, 0xef});
    testkit::write_file_bytes(file, bytes);
    for (const bool bounds_only : {false, true}) {
        ASSERT_TRUE(read_file(file, bounds_only).ok);
        EXPECT_EQ(structure->size(), (Size{2, 1, 1}));
    }
}

TEST_F(BdxReaderTest, SmallFileDecodesAsFarAsTheFixedLimit) {
    // Under 1,000 bytes on disk, 70 MiB of debug data: the compression ratio does not bound the stream.
    constexpr std::uint32_t kDebugBytes = 73400320;
    const auto head = dir / "head";
    // Holds the header, command 39 and its length. The shell adds the zeros and an 'X', whose code
    // 88 is the terminator, so the test never holds the 70 MiB itself.
    testkit::write_file_text(head, stream().u8(39).u32(kDebugBytes).bytes());
    const auto file = dir / "t.bdx";
    ASSERT_EQ(testkit::run_command("{ printf 'BD@'; { cat '" + head.string() + "'; head -c " +
                                   std::to_string(kDebugBytes) + " /dev/zero; printf 'X'; } | brotli -c -q 5; } > '" +
                                   file.string() + "'"),
              0);
    ASSERT_LT(testkit::read_file_bytes(file).size(), 1000u);
    for (const bool bounds_only : {false, true}) {
        ASSERT_TRUE(read_file(file, bounds_only).ok);
        EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
    }
    // The same stream past a smaller limit stops at the limit.
    std::ifstream in(file, std::ios::binary);
    // The buffer expects Brotli data from its first byte, so the signature is passed over first.
    in.ignore(3);
    BrotliStreamBuffer buffer(in, std::uint64_t{64} << 20, nullptr);
    // Five header bytes, the command byte and its four length bytes, which leaves the buffer at
    // the start of the debug data.
    buffer.skip_bytes(10, "header");
    try {
        // The zeros end past 64 MiB, so skipping must stop with an error even though the bytes are
        // not kept.
        buffer.skip_bytes(kDebugBytes, "debug data");
        ADD_FAILURE() << "no limit";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "BDX Brotli 解压输出超过限制 67108864 bytes");
    }
    EXPECT_EQ(kBdxDecodedLimit, std::uint64_t{1} << 31);
}

TEST_F(BdxReaderTest, BoundsModeAgreesWithFullModeOnSizeAndAuthor) {
    auto s = BdxStream::with_header("someone").constant("minecraft:chest").u8(31).u8(117);
    // Command 40 places a chest with one item at the origin, then 15 and 19 step x and z down by
    // one.
    s.u8(40).u16(0).u16(0).u8(1).text("minecraft:apple").u8(3).u16(0).u8(4).u8(15).u8(19);
    // The raw bytes are a little-endian NBT compound with a single string, id = "Sign". Command 29
    // then moves y by the signed byte 0xfe, which is -2.
    s.u8(41).u16(0).u16(0).u16(0).raw(std::string("\x0a\0\0\x08\x02\0id\x04\0Sign\0", 15)).u8(29).u8(0xfe);
    s.u8(26).u32(1).text("say").text("").text("").u32(0).u32(0).end();
    ASSERT_TRUE(read(s).ok);
    const Size full_size = structure->size();
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
    // Two blocks but three entities: command 26 adds command block data at the cursor without
    // placing a block.
    EXPECT_EQ(entities_of_chunk({0, 0}).size(), 3u);
    ASSERT_TRUE(read(s, true).ok);
    EXPECT_EQ(structure->size(), full_size);
    EXPECT_EQ(structure->author_text(), "someone");
    // Counted when asked, by a replay of the file.
    EXPECT_EQ(structure->count_non_air_blocks().value, 2u);
    // The replay for the count does not collect block entities, so the chunk is listed but empty.
    EXPECT_TRUE(entities_of_chunk({0, 0}).empty());
}

}  // namespace
}  // namespace korvel
