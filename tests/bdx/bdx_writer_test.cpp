// The BDX writer: decoded streams checked byte for byte after decompression
// by the brotli tool, its limits and batches, and round trips through the
// reader.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_brotli_writer.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "formats/bdx/bdx_writer.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;
using BlockFunction = std::function<std::uint32_t(int, int, int)>;

// Blocks from a function of position; counts its chunk requests and may fail one.
class FunctionStructure final : public IStructure {
public:
    FunctionStructure(Size size, BlockFunction block) : size_(size), block_(std::move(block)) {}
    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Function"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        // Recorded before the failure check, so a failing request is counted too and
        // fail_at_request starts at 1; 0 turns failing off. The vector has no lock, so get_chunks
        // must be called by one thread at a time.
        requests.push_back(positions.size());
        if (fail_at_request && requests.size() == fail_at_request) return make_failure<ChunkDataMap>("boom");
        ChunkDataMap chunks;
        for (const ChunkPos& pos : positions) {
            ChunkData& chunk = chunks[pos];
            // Whole columns, also past the size, which the writer must not read.
            for (int y = 0; y < size_.y; ++y)
                for (int lz = 0; lz < 16; ++lz)
                    for (int lx = 0; lx < 16; ++lx) {
                        // The key is shifted down by kWorldFloorOffset while the index inside the
                        // subchunk uses the plain y. The two agree because whole subchunks are
                        // shifted.
                        auto [slot, inserted] =
                            chunk.subchunks.try_emplace(static_cast<int>(floor_div16(y - kWorldFloorOffset)));
                        // Filled once, when the subchunk is created. With a height of 20, the rows
                        // y 20 to 31 of the second subchunk therefore stay air.
                        if (inserted) slot->second.layers[0].fill(kAir);
                        slot->second.layers[0][frame_layer_index(lx, static_cast<std::uint32_t>(floor_mod16(y)), lz)] =
                            block_(pos.x * 16 + lx, y, pos.z * 16 + lz);
                    }
        }
        return make_value(std::move(chunks));
    }
    // Counted so that a test can check that the writer lets go of the source's caches once per
    // batch. The counters are mutable because the interface's methods are const.
    void release_caches() const override { ++releases; }
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }

    mutable std::vector<std::size_t> requests;
    mutable std::size_t releases = 0;
    std::size_t fail_at_request = 0;

private:
    Size size_;
    BlockFunction block_;
};

class BdxWriterTest : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_bdx_registry();
    testkit::TempDir dir;
    // Shared by all writes of one test: a limit set for one case stays in force until it is
    // changed, also after a loop over cases.
    ConversionOptions options;

    Result<void> write(const IStructure& structure, const std::string& name = "out.bdx") {
        return write_bdx(structure, *registry, dir / name, options);
    }

    // The decoded stream of a written file, by the brotli tool.
    std::string decoded(const std::string& name = "out.bdx") {
        const auto bytes = testkit::read_file_bytes(dir / name);
        // The three bytes of the file's mark are stored uncompressed in front of the brotli data.
        // Reading them needs a file at least that long, so this is called after a write that
        // succeeded.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "BD@");
        std::string out;
        // tail counts bytes from 1, so +4 skips exactly those three. Decoding with the separate
        // brotli tool keeps the project's own reader out of these checks.
        EXPECT_EQ(testkit::run_command("tail -c +4 '" + (dir / name).string() + "' | brotli -d -c", &out), 0);
        return out;
    }
};

// Opcode 1, the text and a closing zero byte. The zero is built as a string of one character,
// because a literal holding only a zero would append nothing.
std::string constant(const std::string& text) { return "\x01" + text + std::string(1, '\0'); }

std::string place(std::uint16_t name_id, std::uint16_t states_id) {
    // Opcode 5 with two 16-bit ids, the constant with the block's name first and the one with its
    // states second.
    return BdxStream().u8(5).u16(name_id).u16(states_id).bytes();
}

TEST_F(BdxWriterTest, AllAirIsTheHeaderAndTerminator) {
    const FunctionStructure air({3, 20, 5}, [](int, int, int) { return kAir; });
    ASSERT_TRUE(write(air).ok);
    // The length is given because the text contains zero bytes. Air adds neither constants nor
    // moves, so only the closing X follows the header.
    EXPECT_EQ(decoded(), std::string("BDX\0\0X", 6));
}

TEST_F(BdxWriterTest, CursorMovesAndSharedConstantPairs) {
    // Stone at (0,0,0) and (0,0,1), then in column 12 dirt at (200,0,1) and stone at (200,3,1), then an unknown block.
    const FunctionStructure blocks({201, 4, 300}, [](int x, int y, int z) {
        if (x == 0 && y == 0 && (z == 0 || z == 1)) return kStone;
        if (x == 200 && y == 0 && z == 1) return kDirt;
        if (x == 200 && y == 3 && z == 1) return kStone;
        if (x == 0 && y == 0 && z == 299) return 77u;
        return kAir;
    });
    ASSERT_TRUE(write(blocks).ok);
    std::string expected("BDX\0\0", 5);
    // Each new state adds a pair of constants just before its first use: stone gets ids 0 and 1
    // and later placements reuse them. Dirt brings its own empty states text as id 3 instead of
    // sharing id 1.
    expected += constant("minecraft:stone") + constant("[]") + place(0, 1);
    expected += "\x12" + place(0, 1);                                // z + 1
    // 200 does not fit a signed byte, so the 16-bit move is used, high byte first. z is 1 already,
    // so no move along z is written.
    expected += std::string("\x14\x00\xc8", 3) + constant("minecraft:dirt") + constant("[]") + place(2, 3);
    expected += std::string("\x1d\x03", 2) + place(0, 1);            // y + 3 by the i8 opcode
    expected += std::string("\x14\xff\x38", 3);                      // x - 200 by the i16 opcode
    expected += std::string("\x1d\xfd", 2);                          // y - 3
    // The cursor goes from (200, 3, 1) to (0, 0, 299), one axis after the other in the order x, y,
    // z, and 299 - 1 = 298 is 0x012a.
    expected += std::string("\x18\x01\x2a", 3);                      // z + 298 by the i16 opcode
    expected += constant("minecraft:unknown") + constant("[]") + place(4, 5) + "X";
    EXPECT_EQ(decoded(), expected);
}

TEST_F(BdxWriterTest, BatchesMadeSideBySideKeepTheCursorAndFirstUseOrder) {
    // One column per batch: each batch's first move and its new states are
    // settled when it is appended, whatever was made first.
    const FunctionStructure blocks({33, 2, 2}, [](int x, int y, int z) {
        if (x == 0 && y == 0 && z == 0) return kStone;
        if (x == 16 && y == 0) return z == 0 ? kDirt : kStone;
        if (x == 32 && y == 1) return z == 0 ? kOrangeWool : kDirt;
        return kAir;
    });
    // With one column per batch, the three columns at x 0, 16 and 32 become three batches, which
    // several threads may finish in any order.
    options.limits.max_in_flight_chunks = 1;
    for (const std::uint64_t threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        options.limits.threads = threads;
        ASSERT_TRUE(write(blocks).ok);
        std::string expected("BDX\0\0", 5);
        expected += constant("minecraft:stone") + constant("[]") + place(0, 1);
        // The cursor still stands at (0, 0, 0) from the first batch, so the second starts with x +
        // 16 by the 8-bit opcode.
        expected += std::string("\x1c\x10", 2) + constant("minecraft:dirt") + constant("[]") + place(2, 3);
        expected += "\x12" + place(0, 1);
        // From (16, 0, 1) to (32, 1, 0): x + 16, y + 1, z - 1. The last step is needed only
        // because the batch before ended at z 1, which is known once that batch has been appended.
        expected += std::string("\x1c\x10\x10\x13", 4) + constant("minecraft:wool") + constant("[\"color\"=\"orange\"]") +
                    place(4, 5);
        // Dirt was first used in the second batch and keeps its ids 2 and 3 here. Numbering states
        // separately in each batch would break this.
        expected += "\x12" + place(2, 3) + "X";
        EXPECT_EQ(decoded(), expected);
    }
}

TEST_F(BdxWriterTest, SameFileForAnyWorkerCountBatchAndBudget) {
    // States that first appear in later rows and columns, air in between.
    const FunctionStructure varied({70, 40, 50}, [](int x, int y, int z) {
        const int v = (x * 5 + y * 3 + z * 7) % 13;
        if (v < 4) return kAir;
        if (x > 40 && v == 4) return kOrangeWool;
        if (z > 30 && v == 5) return kChest;
        if (x + z > 90 && v == 6) return 150u + static_cast<std::uint32_t>(y % 3);
        return v % 2 ? kStone : kDirt;
    });
    const struct {
        std::uint64_t threads;
        std::uint64_t window;
        std::uint64_t budget;
    } cases[] = {
        {1, 0, kDefaultSoftMemoryBudget}, {2, 1, kDefaultSoftMemoryBudget}, {3, 2, kDefaultSoftMemoryBudget},
        {8, 1, kDefaultSoftMemoryBudget}, {0, 0, kDefaultSoftMemoryBudget},
        // Room for one batch: made and appended in turn; then for three.
        {4, 0, 393216}, {4, 1, 983040},
    };
    std::vector<std::uint8_t> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " " << c.window << " " << c.budget);
        options.limits.threads = c.threads;
        options.limits.max_in_flight_chunks = c.window;
        options.limits.soft_memory_budget = c.budget;
        ASSERT_TRUE(write(varied).ok);
        const auto bytes = testkit::read_file_bytes(dir / "out.bdx");
        // The single-threaded first case is the reference. Comparing compressed bytes also
        // requires the compressor to get its input cut in the same places.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first);
    }
}

TEST_F(BdxWriterTest, CommandsLentToTheCompressorGiveTheCopiedFile) {
    // Six columns of about 390 KB of commands each, a 16 MiB budget (256 KiB
    // input chunks). Whole-row batches leave room for one batch only: the
    // calling thread copies the commands. Smaller batches lend parts of one
    // and of three columns (over 1 MiB, which the encoder would take as a
    // hint of a long stream if handed at once) to the compressing worker.
    // Every state is in the first row, so the first part goes out in one run.
    const FunctionStructure tall({96, 256, 16}, [](int x, int y, int z) {
        // The remainder of 7 is taken first and then that of 3, so no cell is air. Each of the
        // 65,536 blocks in a column takes five bytes to place and about one to move, which gives
        // the 390 KB.
        const int v = (x * 3 + y * 5 + z) % 7 % 3;
        return v == 0 ? kOrangeWool : v == 1 ? kStone : kDirt;
    });
    options.limits.soft_memory_budget = std::uint64_t{16} << 20;
    ASSERT_TRUE(write(tall).ok);
    // The default thread and window limits make the reference; the cases below change only those
    // two and keep the budget.
    const auto copied = testkit::read_file_bytes(dir / "out.bdx");
    const struct {
        std::uint64_t threads;
        std::uint64_t window;
    } cases[] = {{2, 2}, {1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " " << c.window);
        options.limits.threads = c.threads;
        options.limits.max_in_flight_chunks = c.window;
        ASSERT_TRUE(write(tall).ok);
        EXPECT_EQ(testkit::read_file_bytes(dir / "out.bdx"), copied);
    }
}

TEST_F(BdxWriterTest, LargeUniformBuildReadsBack) {
    // A flat stone layer compresses far beyond 4,096 decoded bytes per stored byte.
    const Size size{256, 13, 256};
    // 256 * 13 * 256 = 851,968 blocks at about six bytes each are some 5.1 MB of commands, so the
    // last check asks for a file below roughly 1,250 bytes. The reader must not take such a ratio
    // for a damaged file.
    const FunctionStructure flat(size, [](int, int, int) { return kStone; });
    ASSERT_TRUE(write(flat).ok);
    const std::uint64_t stored = testkit::read_file_bytes(dir / "out.bdx").size();
    BdxStructure reader(*registry);
    const Result<void> read = reader.read(dir / "out.bdx");
    ASSERT_TRUE(read.ok) << read.error;
    // The size matches exactly because the writer moves the cursor only towards a next block and
    // leaves no stop beyond the last one that would widen the bounds.
    EXPECT_EQ(reader.size(), size);
    EXPECT_EQ(reader.count_non_air_blocks().value, std::size_t{256} * 13 * 256);
    EXPECT_LT(stored * 4096, decoded().size());
}

TEST(BdxBrotliWriterLimit, AStreamPastTheDecodedLimitIsRefused) {
    std::ostringstream out;
    BdxBrotliWriter writer(out, 4096, 1, 6000);
    const std::vector<std::uint8_t> bytes(3000, 14);
    writer.put_bytes(bytes);
    writer.put_bytes(bytes);
    // Two times 3000 bytes are exactly the limit of 6000, and that is still accepted.
    EXPECT_NO_THROW(writer.finish());
    std::ostringstream past;
    BdxBrotliWriter small(past, 4096, 1, 6000);
    small.put_bytes(bytes);
    small.put_bytes(bytes);
    // Byte 6001. The call itself returns normally, and the error appears when finish is called.
    small.put_u8(88);
    try {
        small.finish();
        // Reached only if finish does not throw. Without this line, a writer that ignored the
        // limit would pass.
        ADD_FAILURE() << "no limit";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "BDX 命令流超过限制 6000 bytes");
    }
}

TEST(BdxStateText, SortedQuotedAndTyped) {
    using Type = BlockStatePropertyType;
    EXPECT_EQ(bdx_state_text({"minecraft:stone", {}, 0}), "[]");
    // Given as open, then facing_direction, but written in the order of the names. A byte becomes
    // true or false, while an int is written bare, without quotes.
    EXPECT_EQ(bdx_state_text({"x", {{"open", Type::byte_value, "1"}, {"facing_direction", Type::int_value, "3"}}, 0}),
              "[\"facing_direction\"=3,\"open\"=true]");
    EXPECT_EQ(bdx_state_text({"x", {{"color", Type::string_value, "red"}}, 0}), "[\"color\"=\"red\"]");
    // A byte of 2 is true like any other than 0, and a sorts before ab. Names are escaped in the
    // same way as string values.
    EXPECT_EQ(bdx_state_text({"x", {{"b", Type::byte_value, "2"}, {"a", Type::byte_value, "0"},
                                    {"ab", Type::long_value, "-5"}, {"q\"\\", Type::string_value, "v\"\\"}}, 0}),
              "[\"a\"=false,\"ab\"=-5,\"b\"=true,\"q\\\"\\\\\"=\"v\\\"\\\\\"]");
    EXPECT_EQ(escape_state_text("a\\b\"c"), "a\\\\b\\\"c");
}

TEST_F(BdxWriterTest, LimitsOfTheBudget) {
    const FunctionStructure small({1, 1, 1}, [](int, int, int) { return kStone; });
    options.limits.soft_memory_budget = 65535;
    EXPECT_EQ(write(small).error, "BDX writer soft_memory_budget 至少需要 64 KiB");
    // 65,536 passes the general minimum but not the need of one column. A single subchunk takes
    // 196,608, which is where the write first succeeds.
    options.limits.soft_memory_budget = 65536;
    EXPECT_EQ(write(small).error, "BDX writer 单 chunk 超过 soft_memory_budget");
    options.limits.soft_memory_budget = 196608;
    EXPECT_TRUE(write(small).ok);
    const FunctionStructure tall({1, 384, 1}, [](int, int, int) { return kStone; });
    options.limits.soft_memory_budget = 1703935;
    // 384 high is 24 subchunks, and (24 + 2) * 65,536 = 1,703,936. One byte less is refused, so
    // the limit is exact.
    EXPECT_EQ(write(tall).error, "BDX writer 单 chunk 超过 soft_memory_budget");
    options.limits.soft_memory_budget = 1703936;
    EXPECT_TRUE(write(tall).ok);
    // The budget left over from the case above is large enough, so the error can come only from
    // the zero width.
    const FunctionStructure empty({0, 1, 1}, [](int, int, int) { return kStone; });
    EXPECT_EQ(write(empty).error, "BDX writer: 结构尺寸无效");
}

TEST_F(BdxWriterTest, BatchesFollowTheWindowAndTheBudget) {
    // 40 columns a row, two rows; a budget of 589,824 fits three columns of one subchunk.
    std::vector<std::size_t> row(13, 3);
    row.push_back(1);
    std::vector<std::size_t> threes = row;
    threes.insert(threes.end(), row.begin(), row.end());
    const struct {
        std::uint64_t window;
        std::uint64_t budget;
        std::vector<std::size_t> requests;
    } cases[] = {
        {0, 471859200, {32, 8, 32, 8}},
        {1, 471859200, std::vector<std::size_t>(80, 1)},
        {100, 471859200, {32, 8, 32, 8}},
        {0, 589824, threes},
    };
    for (const auto& c : cases) {
        const FunctionStructure wide({640, 1, 20}, [](int x, int, int) { return x % 3 ? kStone : kAir; });
        options.limits.max_in_flight_chunks = c.window;
        options.limits.soft_memory_budget = c.budget;
        ASSERT_TRUE(write(wide).ok);
        EXPECT_EQ(wide.requests, c.requests) << c.window << " " << c.budget;
        EXPECT_EQ(wide.releases, wide.requests.size());
    }
    // 17 wide: two columns a row, and nothing of the second column past x = 16.
    const FunctionStructure narrow({17, 1, 1}, [](int, int, int) { return kStone; });
    // Still under the window of 0 and the budget of 589,824 from the last case, which has room for
    // both columns in one request.
    ASSERT_TRUE(write(narrow).ok);
    EXPECT_EQ(narrow.requests, (std::vector<std::size_t>{2}));
    std::string expected("BDX\0\0", 5);
    expected += constant("minecraft:stone") + constant("[]") + place(0, 1);
    // The step from x 15 to x 16 crosses into the second column and is still a plain x + 1. The
    // source fills that column with stone up to x 31, so any block past 16 would show up here.
    for (int x = 1; x < 17; ++x) expected += "\x0e" + place(0, 1);
    EXPECT_EQ(decoded(), expected + "X");
}

TEST_F(BdxWriterTest, PaletteOf32768StatesAtMostAndFailuresKeepTheOldFile) {
    const std::string old_text = "old content";
    const std::vector<std::uint8_t> old(old_text.begin(), old_text.end());
    testkit::write_file_text(dir / "out.bdx", old_text);
    // 256 * 129 = 33,024 positions with an id each. At two constants per state that makes 66,048,
    // more than the 65,536 that a 16-bit id can name; the 32,768 states below use up precisely
    // that range.
    const FunctionStructure many({256, 1, 129}, [](int x, int, int z) { return 1000u + static_cast<std::uint32_t>(z * 256 + x); });
    EXPECT_EQ(write(many).error, "BDX writer palette 超过 constant string uint16 范围");
    EXPECT_EQ(testkit::read_file_bytes(dir / "out.bdx"), old);
    const FunctionStructure most({256, 1, 128}, [](int x, int, int z) { return 1000u + static_cast<std::uint32_t>(z * 256 + x); });
    ASSERT_TRUE(write(most).ok);

    // Put back because the write just before succeeded and replaced the old content.
    testkit::write_file_text(dir / "out.bdx", old_text);
    FunctionStructure failing({64, 1, 64}, [](int, int, int) { return kStone; });
    // With one column per batch, two requests succeed before the third fails, so the old file must
    // survive a write that was already under way.
    failing.fail_at_request = 3;
    options.limits.max_in_flight_chunks = 1;
    EXPECT_EQ(write(failing).error, "BDX writer 获取 chunks 失败: boom");
    EXPECT_EQ(testkit::read_file_bytes(dir / "out.bdx"), old);
}

TEST_F(BdxWriterTest, RoundTripThroughTheReader) {
    const BlockFunction block = [](int x, int y, int z) {
        const int v = (x * 7 + y * 13 + z * 3) % 11;
        return v < 4 ? kAir : v < 7 ? kStone : v < 9 ? kDirt : v < 10 ? kOrangeWool : kChest;
    };
    const Size size{37, 70, 21};
    std::map<std::tuple<int, int, int>, std::uint32_t> expected;
    for (int x = 0; x < size.x; ++x)
        for (int y = 0; y < size.y; ++y)
            for (int z = 0; z < size.z; ++z)
                if (block(x, y, z) != kAir) expected[{x, y, z}] = block(x, y, z);
    // The default budget compresses the ~200 KB stream in one input chunk;
    // 512 KiB cuts it into 64 KiB chunks, handed to the compressing worker.
    for (const std::uint64_t budget : {kDefaultSoftMemoryBudget, std::uint64_t{512} * 1024}) {
        SCOPED_TRACE(budget);
        options.limits.soft_memory_budget = budget;
        const FunctionStructure source(size, block);
        ASSERT_TRUE(write(source).ok);
        // Declared inside the loop so that blocks from the first pass cannot hide ones missing in
        // the second.
        std::map<std::tuple<int, int, int>, std::uint32_t> placed;
        auto run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // A run gives its start and one id for each cell along z, so the cell number is
                // added to the start's z.
                placed[{start.x, start.y, start.z + static_cast<int>(i)}] = ids[i];
            }
        };
        BdxStructure reader(*registry);
        // The sinks are set before read, which calls them while it decodes. Both write to placed
        // by reference, and single blocks and runs end up in the same map.
        reader.set_placement_sinks([&](BlockPos p, std::uint32_t id) { placed[{p.x, p.y, p.z}] = id; },
                                   BdxRunSink(run));
        ASSERT_TRUE(reader.read(dir / "out.bdx").ok);
        EXPECT_EQ(placed, expected);
        EXPECT_EQ(reader.count_non_air_blocks().value, expected.size());
    }
}

}  // namespace
}  // namespace korvel
