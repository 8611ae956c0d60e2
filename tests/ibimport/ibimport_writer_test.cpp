// IBImport files written from structures: the segments to the byte, the
// command lines, the figures, both encoding paths, the command blocks, read
// back by our reader and by an independent decoder.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/command_streams/ibimport_command_text.hpp"
#include "formats/command_streams/ibimport_segment_writer.hpp"
#include "formats/command_streams/ibimport_structure.hpp"
#include "formats/command_streams/ibimport_writer.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "support/generated_structure.hpp"
#include "ibimport/ibimport_test_support.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_primitive.hpp"
#include "nbt/tag_string.hpp"
#include "support/failing_structure.hpp"
#include "support/test_support.hpp"
#include "world_storage/block_entity_nbt.hpp"

namespace korvel::ibimport_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Blocks by a function of the position; optionally streamed as palettes over
// one shared palette of the registry's states, with command-block entities.
class TestSource final : public IStructure {
public:
    // Size, block function and registry fix the content; the public fields below are set
    // afterwards, before the write, to choose the encoding path or plant a failure. The registry
    // is held by reference and must outlive the source.
    TestSource(Size size, std::function<std::uint32_t(int, int, int)> block, const RuntimeRegistry& registry)
        : size_(size), block_(std::move(block)), registry_(registry) {}

    bool palettes = false;
    int fail_palette_on_call = 0;  // 1-based column; 0 never
    // Hands out 4095 indices per subchunk instead of 4096, to reach the writer's length check.
    bool short_indices = false;
    // Sets the first index of each subchunk to the palette's length, 128, one past its last entry.
    bool index_at_length = false;
    // Keyed by chunk x and z. Positions are relative to the chunk in x and z, and y counts from
    // -64: {1, -62, 3} under key {1, 0} is block 17, 2, 3 of the structure.
    std::map<std::pair<int, int>, std::vector<BlockEntity>> entities;
    // Columns handed out so far, summed over all visits; mutable because visiting is const.
    mutable int palette_columns = 0;

    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Test"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }

    // Builds the columns from the block function. Every requested position gets an entry, but a
    // subchunk appears only with its first non-air block, so an all-air column comes back with no
    // subchunks.
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        ChunkDataMap chunks;
        for (const ChunkPos& pos : positions) {
            ChunkData& column = chunks[pos];
            // The upper bounds clip an edge chunk to the structure: with a width of 70, chunk x =
            // 4 covers 64 to 69 only.
            for (int y = 0; y < size_.y; ++y)
                for (int z = pos.z * 16; z < std::min(pos.z * 16 + 16, size_.z); ++z)
                    for (int x = pos.x * 16; x < std::min(pos.x * 16 + 16, size_.x); ++x) {
                        const std::uint32_t id = block_(x, y, z);
                        if (id == registry_.air_runtime_id) continue;
                        const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
                        auto [sub, added] = column.subchunks.try_emplace(key);
                        // A new subchunk is filled with air first, since only non-air blocks are
                        // stored below and the remaining positions must still read as air.
                        if (added) {
                            sub->second.layers[0].fill(registry_.air_runtime_id);
                            sub->second.layers[1].fill(registry_.air_runtime_id);
                        }
                        sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(x & 15), static_cast<std::uint32_t>(y & 15),
                                                                static_cast<std::uint32_t>(z & 15))] = id;
                    }
        }
        return make_value(std::move(chunks));
    }

    Result<void> visit_chunk_palettes(std::span<const ChunkPos> positions, const ChunkPaletteVisitor& visitor) const override {
        // With palettes off the base class answers, which is how a test selects the generic path;
        // the profile test then expects palette_used=0.
        if (!palettes) return IStructure::visit_chunk_palettes(positions, visitor);
        // Built once, on the first visit, with one entry per runtime id from 0 to 127, so an index
        // equals the id and needs no lookup. An id without a state becomes air. States registered
        // after the first visit are not seen, and a block id of 128 or more would lie past the
        // end.
        if (!shared_) {
            auto palette = std::make_shared<std::vector<BlockState>>();
            for (std::uint32_t id = 0; id < 128; ++id) palette->push_back(registry_.find_block_state(id).value_or(BlockState{"minecraft:air", {}, 0}));
            shared_ = palette;
        }
        for (const ChunkPos& pos : positions) {
            // The count goes up before the comparison, so the first column is number 1 and a
            // setting of 0 never matches.
            if (++palette_columns == fail_palette_on_call) return make_error("palette source broke");
            std::vector<SubChunkPaletteData> subchunks;
            // Subchunks run from the world floor up until one would start at or above the
            // structure's height. A height of 40 gives three, starting at 0, 16 and 32.
            for (int key = -4; 16 * key + kWorldFloorOffset < size_.y; ++key) {
                SubChunkPaletteData sub;
                sub.y = key;
                sub.shared_palette = shared_;
                sub.indices.assign(short_indices ? 4095 : 4096, 0);
                for (int x = 0; x < 16; ++x)
                    for (int y = 0; y < 16; ++y)
                        for (int z = 0; z < 16; ++z) {
                            const int X = pos.x * 16 + x, Y = 16 * key + kWorldFloorOffset + y, Z = pos.z * 16 + z;
                            // Positions outside the structure keep index 0, the entry for runtime
                            // id 0, which is air in the test registry. A short list is left
                            // untouched, because the largest index computed below, 4095, would not
                            // fit in it.
                            if (X >= size_.x || Y >= size_.y || Z >= size_.z || sub.indices.size() < 4096) continue;
                            // Palette indices run x first, then y, then z: local 3, 5, 7 lands at
                            // 3 * 256 + 5 * 16 + 7 = 855. The block layers above use
                            // frame_layer_index instead, so the two must not be mixed.
                            sub.indices[static_cast<std::size_t>(x * 256 + y * 16 + z)] = static_cast<std::uint16_t>(block_(X, Y, Z));
                        }
                if (index_at_length) sub.indices[0] = static_cast<std::uint16_t>(shared_->size());
                subchunks.push_back(std::move(sub));
            }
            // An error from the visitor ends the walk and is passed back unchanged.
            Result<void> visited = visitor(pos, subchunks);
            if (!visited.ok) return visited;
        }
        return make_ok();
    }

    Result<BlockEntityMap> get_block_entities(std::span<const ChunkPos> positions) const override {
        BlockEntityMap map;
        for (const ChunkPos& pos : positions) {
            const auto found = entities.find({pos.x, pos.z});
            // A chunk without entities still gets an empty list, so each requested position is
            // present in the result.
            map[pos] = found == entities.end() ? std::vector<BlockEntity>() : found->second;
        }
        return make_value(std::move(map));
    }

private:
    Size size_;
    std::function<std::uint32_t(int, int, int)> block_;
    const RuntimeRegistry& registry_;
    mutable std::shared_ptr<const std::vector<BlockState>> shared_;
};

// Builds a command block's entity data as little-endian NBT. With no value for `automatic` the
// "auto" tag is left out altogether, a different input from a stored 0, and `id` can be changed to
// make an entity that is no command block.
std::vector<std::uint8_t> command_block(const std::string& command, const std::string& name, std::optional<std::int8_t> automatic,
                                        std::int32_t delay, std::int8_t conditional, const std::string& id = "CommandBlock") {
    nbt::tag_compound c;
    c.put("Command", command);
    c.put("CustomName", name);
    if (automatic) c.put("auto", *automatic);
    c.put("TickDelay", delay);
    c.put("conditionalMode", conditional);
    c.put("id", id);
    return nbt_to_le_bytes(c);
}

// The plain data of each segment, by an independent reading of the framing.
std::vector<std::string> plain_segments(const std::vector<std::uint8_t>& file) {
    // Works without the project's reader, so an error shared by reader and writer cannot hide. The
    // first nine bytes are skipped unchecked; after them come segments, each a length, a key byte
    // and that many data bytes.
    std::vector<std::string> out;
    std::size_t at = 9;
    while (at < file.size()) {
        std::uint64_t length = 0;
        // The length holds seven bits per byte, lowest first, and ends at a byte below 0x80. C8 81
        // 80 80 00 gives 72 + 128 = 200, the later bytes adding nothing.
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = file[at++];
            length |= std::uint64_t{b & 0x7Fu} << shift;
            if (b < 0x80) break;
        }
        const std::uint8_t key = file[at++];
        std::string data;
        // The length counts the data alone, not the key byte, and each data byte is XORed with
        // that key.
        for (std::uint64_t i = 0; i < length; ++i) data.push_back(static_cast<char>(file[at++] ^ key));
        out.push_back(data);
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so states that a test adds to the registry, and
// the files it writes, do not reach the next one.
class IbImportWriterTest : public ::testing::Test {
protected:
    Result<void> write(const IStructure& source, ConversionOptions options = {}) {
        return write_ibimport(source, *registry, out, options);
    }
    std::vector<std::string> segments() const { return plain_segments(testkit::read_file_bytes(out)); }

    std::unique_ptr<RuntimeRegistry> registry = make_registry();
    testkit::TempDir dir;
    // Initialised from `dir`, so it has to stay declared after it.
    fs::path out = dir / "out.ibi";
};

// A script without a command is no file the reader takes back: the writer
// refuses, and a file already at the output stays as it was.
TEST_F(IbImportWriterTest, AnAllAirStructureIsRefused) {
    testkit::write_file_text(out, "earlier");
    testkit::GeneratedStructure air(Size{3, 2, 5}, [](int, int, int) { return kAir; }, kAir);
    EXPECT_EQ(write(air).error, "IBImport writer: 结构不含非空气方块，没有 setblock 或 fill 命令可写");
    EXPECT_EQ(testkit::read_file_text(out), "earlier");
}

TEST_F(IbImportWriterTest, SegmentLengthsAreFiveBytes) {
    std::ostringstream stream;
    {
        IbImportSegmentWriter segment(stream);
        segment.write(std::string(200, 'a'));
        segment.finish();
    }
    const std::string bytes = stream.str();
    // Five length bytes, one key byte and 200 data bytes. The length of 200 would fit in two
    // bytes; the writer pads it to five.
    ASSERT_EQ(bytes.size(), 206u);
    // The explicit count of 5 is needed because the last length byte is zero, where a plain string
    // literal would end.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xC8\x81\x80\x80\x00", 5) + static_cast<char>(kIbImportWriterKey));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[6]), 'a' ^ kIbImportWriterKey);
}

TEST_F(IbImportWriterTest, CommandLines) {
    // Each case gives a size, a block function and the exact script. A lone block becomes a
    // setblock, a box a fill, and the "minecraft:" prefix is dropped. The 256-high column is cut
    // at height 128, which makes each fill 16 * 16 * 128 = 32768 blocks. Alternating stone and
    // glass merges only along z. A byte property of 0 is written as false, an int as its number,
    // and the unregistered id 4000 as unknown.
    const std::vector<std::tuple<Size, std::function<std::uint32_t(int, int, int)>, std::string>> cases = {
        {Size{3, 3, 4}, [](int x, int y, int z) { return x == 1 && y == 2 && z == 3 ? kStone : kAir; }, "setblock ~1 ~2 ~3 stone []\r\n"},
        {Size{2, 1, 1}, [](int, int, int) { return kStone; }, "fill ~0 ~0 ~0 ~1 ~0 ~0 stone []\r\n"},
        {Size{16, 256, 16}, [](int, int, int) { return kDirt; },
         "fill ~0 ~0 ~0 ~15 ~127 ~15 dirt []\r\nfill ~0 ~128 ~0 ~15 ~255 ~15 dirt []\r\n"},
        {Size{4, 1, 2}, [](int x, int, int) { return x % 2 ? kStone : kGlass; },
         "fill ~0 ~0 ~0 ~0 ~0 ~1 glass []\r\nfill ~1 ~0 ~0 ~1 ~0 ~1 stone []\r\nfill ~2 ~0 ~0 ~2 ~0 ~1 glass []\r\n"
         "fill ~3 ~0 ~0 ~3 ~0 ~1 stone []\r\n"},
        {Size{1, 1, 1}, [](int, int, int) { return kStairs; },
         "setblock ~0 ~0 ~0 oak_stairs [\"upside_down_bit\"=false,\"weirdo_direction\"=1]\r\n"},
        {Size{1, 1, 1}, [](int, int, int) { return 4000u; }, "setblock ~0 ~0 ~0 unknown []\r\n"},
    };
    for (const auto& [size, block, text] : cases) {
        testkit::GeneratedStructure source(size, block, kAir);
        ASSERT_TRUE(write(source).ok);
        // Segment 0 is the command script; command blocks, when there are any, are in segment 1.
        EXPECT_EQ(segments().at(0), text);
    }
}

TEST_F(IbImportWriterTest, ALineFitsTheLimitExactly) {
    // 28 bytes with the line ending, so a limit of 28 accepts the line and 27 refuses it.
    const std::string line = "setblock ~1 ~2 ~3 stone []\r\n";
    // The spool setting changes the wording of the error, not the limit.
    for (const bool spool : {true, false}) {
        StringWriter exact(line.size(), spool);
        append_command_batch(exact, "setblock", 1, 2, 3, 1, 2, 3, "stone []");
        EXPECT_EQ(exact.text(), line);
        StringWriter short_by_one(line.size() - 1, spool);
        try {
            append_command_batch(short_by_one, "setblock", 1, 2, 3, 1, 2, 3, "stone []");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      spool ? "capability error: IBImport writer 命令批次超过 soft_memory_budget，当前协议不支持受控临时 spool"
                            : "capability error: IBImport writer 命令缓冲超过 soft_memory_budget，且 allow_temporary_spool=false");
        }
        // The limit is tested before anything is kept: a refused line leaves no partial text
        // behind.
        EXPECT_TRUE(short_by_one.text().empty());
    }
}

TEST_F(IbImportWriterTest, Figures) {
    ConversionOptions options;
    // One byte under the smallest budget that passes for this size. The limit is 172032, twice the
    // column estimate of 86016.
    options.limits.soft_memory_budget = 172031;
    EXPECT_EQ(ibimport_write_figures(Size{16, 16, 16}, options, 0).error, "IBImport writer 单 chunk 命令窗口超过 soft_memory_budget");
    options.limits.soft_memory_budget = 172032;
    const auto passing = ibimport_write_figures(Size{16, 16, 16}, options, 0);
    ASSERT_TRUE(passing.ok);
    EXPECT_EQ(passing.value.column_estimate, 86016u);
    // One byte under 64 KiB. This budget is too small for the column window as well, so the
    // message shows that the 64 KiB check comes first.
    options.limits.soft_memory_budget = 65535;
    EXPECT_EQ(ibimport_write_figures(Size{16, 16, 16}, options, 0).error, "IBImport writer soft_memory_budget 至少需要 64 KiB");
    EXPECT_EQ(ibimport_write_figures(Size{0, 16, 16}, ConversionOptions{}, 0).error, "IBImport 输出尺寸无效");
    // 64 by 64 blocks are 16 chunk columns. The default options give three workers and a queue
    // twice as deep.
    const auto defaults = ibimport_write_figures(Size{64, 16, 64}, ConversionOptions{}, 0);
    EXPECT_EQ(defaults.value.workers, 3u);
    EXPECT_EQ(defaults.value.queue_depth, 6u);
    ConversionOptions window;
    // One chunk in flight outranks the eight threads asked for: workers, queue and both batch
    // sizes all drop to one.
    window.limits.max_in_flight_chunks = 1;
    window.limits.threads = 8;
    const auto one = ibimport_write_figures(Size{64, 16, 64}, window, 0);
    EXPECT_EQ(one.value.workers, 1u);
    EXPECT_EQ(one.value.queue_depth, 1u);
    EXPECT_EQ(one.value.palette_batch, 1u);
    EXPECT_EQ(one.value.generic_batch, 1u);
    // `options` still holds the budget of 65535. The source would fail with "x", so getting the
    // budget error shows that the figures are checked before the source is read.
    EXPECT_EQ(write(testkit::FailingStructure(Size{1, 1, 1}, "x"), options).error,
              "IBImport writer soft_memory_budget 至少需要 64 KiB");
}

// A fixed mix of blocks that varies along each axis. The remainder v runs from 0 to 10: 0 to 3
// air, 4 to 6 stone, 7 and 8 glass, 9 stairs, 10 dirt. Position 19, 5, 23 gives 263 % 11 = 10, so
// dirt.
std::uint32_t pattern(int x, int y, int z) {
    const int v = (x * 7 + y * 3 + z * 5) % 11;
    return v < 4 ? kAir : v < 7 ? kStone : v < 9 ? kGlass : v < 10 ? kStairs : kDirt;
}

TEST_F(IbImportWriterTest, OutputIsTheSameForAnyWorkerCountAndPath) {
    std::vector<std::vector<std::uint8_t>> files;
    for (const bool palettes : {false, true}) {
        for (const std::uint64_t threads : {1u, 3u}) {
            // 70 by 35 blocks make five by three chunk columns, with partly filled ones at both
            // far edges and a height that ends inside a subchunk.
            TestSource source(Size{70, 40, 35}, pattern, *registry);
            source.palettes = palettes;
            ConversionOptions options;
            options.limits.threads = threads;
            const Result<void> r = write(source, options);
            ASSERT_TRUE(r.ok) << r.error;
            files.push_back(testkit::read_file_bytes(out));
        }
    }
    // The first file, from the generic path with one thread, is the reference. Equal bytes mean
    // that columns finished by several workers are still written in a fixed order.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(files[i], files[0]) << i;
    IbImportStructure back(*registry);
    ASSERT_TRUE(back.read(out).ok);
    EXPECT_EQ(back.size(), (Size{70, 40, 35}));
    std::uint64_t expected = 0;
    for (int x = 0; x < 70; ++x)
        for (int y = 0; y < 40; ++y)
            for (int z = 0; z < 35; ++z) expected += pattern(x, y, z) != kAir;
    EXPECT_EQ(back.count_non_air_blocks().value, expected);
    // Chunk 1, 1 with local position 3, 5, 7 is block 19, 5, 23 of the structure; heights 0 to 15
    // lie in subchunk -4.
    const ChunkPos c{1, 1};
    const auto chunk = back.get_chunks(std::span(&c, 1)).value.at(c);
    EXPECT_EQ(chunk.subchunks.at(-4).layers[0][frame_layer_index(3, 5, 7)], pattern(19, 5, 23));
}

TEST_F(IbImportWriterTest, ProfileLineNamesThePath) {
    const testkit::ScopedEnv profile("KORVEL_PROFILE", "1");
    for (const bool palettes : {false, true}) {
        TestSource source(Size{20, 4, 20}, pattern, *registry);
        source.palettes = palettes;
        testing::internal::CaptureStderr();
        const Result<void> r = write(source);
        const std::string captured = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ok) << r.error;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix;
        // the figures that follow on the line may vary.
        EXPECT_EQ(captured.rfind(std::string("ibimport_writer_profile palette_used=") + (palettes ? "1" : "0"), 0), 0u)
            << captured;
    }
}

TEST_F(IbImportWriterTest, PaletteFailures) {
    const std::string p = "序列化 IBImport 失败: IBImport palette 流水线中途失败: ";
    // A length of 40 gives three columns, so the failure comes after one good column and before
    // the last.
    TestSource broken(Size{40, 4, 4}, pattern, *registry);
    broken.palettes = true;
    broken.fail_palette_on_call = 2;
    EXPECT_EQ(write(broken).error, p + "palette source broke");
    TestSource short_list(Size{4, 4, 4}, pattern, *registry);
    short_list.palettes = true;
    short_list.short_indices = true;
    EXPECT_EQ(write(short_list).error, p + "IBImport palette subchunk indices 不是 4096 项");
    TestSource past_end(Size{4, 4, 4}, pattern, *registry);
    past_end.palettes = true;
    past_end.index_at_length = true;
    EXPECT_EQ(write(past_end).error, p + "IBImport palette index 越界");
    // The second row of columns fails while it is read ahead of the encoding.
    TestSource later(Size{70, 4, 35}, pattern, *registry);
    later.palettes = true;
    later.fail_palette_on_call = 7;
    ConversionOptions three;
    three.limits.threads = 3;
    EXPECT_EQ(write(later, three).error, p + "palette source broke");
}

TEST_F(IbImportWriterTest, CommandBlocksInTheSecondSegment) {
    // The small registry has no command block states, so they are added here, before the source
    // builds its palette or the writer looks the ids up.
    const std::uint32_t chain = registry->get_or_assign_runtime_id(BlockState{"minecraft:chain_command_block", {}, 0});
    const std::uint32_t repeating = registry->get_or_assign_runtime_id(BlockState{"minecraft:repeating_command_block", {}, 0});
    // The block at an entity's position decides its mode in the output: chain at x = 1 gives 1,
    // repeating at x = 17 gives 2, and the stone under the second entity gives 0.
    TestSource source(Size{20, 4, 4}, [&](int x, int, int) { return x == 1 ? chain : x == 17 ? repeating : kStone; }, *registry);
    // Of these four, two are written. The third has z = 9 in a structure only 4 deep, and the
    // fourth has the id "Chest"; both are dropped without an error.
    source.entities[{0, 0}] = {BlockEntity{BlockPos{1, -64, 2}, command_block("say hi", "T", std::nullopt, 5, 1)},
                               BlockEntity{BlockPos{2, -63, 0}, command_block("", "", std::int8_t{1}, 0, 0)},
                               BlockEntity{BlockPos{3, -64, 9}, command_block("out", "", std::int8_t{1}, 0, 0)},
                               BlockEntity{BlockPos{0, -64, 0}, command_block("chest", "", std::int8_t{1}, 0, 0, "Chest")}};
    // Stored relative to its chunk, x = 1 in chunk 1 comes out as ~17, and y = -62 as ~2. The
    // delay of -1 is kept as it is.
    source.entities[{1, 0}] = {BlockEntity{BlockPos{1, -62, 3}, command_block("loop", "", std::int8_t{0}, -1, 0)}};
    ASSERT_TRUE(write(source).ok);
    // The command is base64 text: "c2F5IGhp" is "say hi". "isRedstone" is true when "auto" is
    // missing or 0, and is left out when "auto" is 1. The comparison is exact, so key order,
    // indentation and the closing newline are fixed too.
    EXPECT_EQ(segments().at(1),
              "[\n"
              R"(    {"CommandMessage":"c2F5IGhp","Commandtitle":"T","Conditional":1,"isRedstone":true,"isTime":5,"mode":1,"posX":"~1","posY":"~0","posZ":"~2"},)" "\n"
              R"(    {"CommandMessage":"","Commandtitle":"","Conditional":0,"isTime":0,"mode":0,"posX":"~2","posY":"~1","posZ":"~0"},)" "\n"
              R"(    {"CommandMessage":"bG9vcA==","Commandtitle":"","Conditional":0,"isRedstone":true,"isTime":-1,"mode":2,"posX":"~17","posY":"~2","posZ":"~3"})" "\n"
              "]\n");
    IbImportStructure back(*registry);
    ASSERT_TRUE(back.read(out).ok);
    ASSERT_EQ(back.block_entities().size(), 3u);
    // Read back, positions count from the structure's own corner, with y from 0 and not from -64.
    EXPECT_EQ(back.block_entities()[2].position, (BlockPos{17, 2, 3}));
}

TEST_F(IbImportWriterTest, AFailedWriteKeepsTheTarget) {
    testkit::write_file_text(out, "keep me");
    // The source's own message comes last, behind one prefix for the write and one for the chunk
    // step.
    EXPECT_EQ(write(testkit::FailingStructure(Size{4, 4, 4}, "broken source")).error,
              "序列化 IBImport 失败: 生成 IBImport chunk 失败: broken source");
    EXPECT_EQ(testkit::read_file_bytes(out), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(IbImportWriterTest, NamesThatWouldSplitALineAreRefused) {
    // Written as it stands, this name would end its line after "stone" and begin a second command,
    // "setblock 0 0 0 tnt".
    const std::uint32_t injected = registry->get_or_assign_runtime_id(BlockState{"minecraft:stone\r\nsetblock 0 0 0 tnt", {}, 0});
    testkit::GeneratedStructure generic(Size{1, 1, 1}, [&](int, int, int) { return injected; }, kAir);
    const Result<void> g = write(generic);
    // Only the start of the message is compared, up to and including the runtime id.
    EXPECT_EQ(g.error.rfind("序列化 IBImport 失败: IBImport 方块名含空白或控制字符，无法写入命令: runtime id " + std::to_string(injected), 0), 0u) << g.error;
    // The test palette covers ids 0 to 127; a higher id would not be in it, and the palette half
    // of the test would fail for another reason.
    ASSERT_LT(injected, 128u);
    TestSource palette(Size{1, 1, 1}, [&](int, int, int) { return injected; }, *registry);
    palette.palettes = true;
    const Result<void> p = write(palette);
    EXPECT_EQ(p.error.rfind("序列化 IBImport 失败: IBImport palette 流水线中途失败: IBImport 方块名含空白或控制字符，无法写入命令: palette entry ", 0), 0u) << p.error;
}

// Real files, read, written and decoded by the Python decoder into voxels
// that equal the source's.
RuntimeRegistry* full_registry() {
    // Loaded once and shared by the tests below, which get a pointer they do not own. A missing
    // mapping file gives null, and that result is kept too, so each of those tests skips itself.
    static std::unique_ptr<RuntimeRegistry> registry = [] {
        if (!fs::exists(testkit::assets_dir() / "block_mappings_v1.json")) return std::unique_ptr<RuntimeRegistry>();
        auto r = std::make_unique<RuntimeRegistry>();
        load_context_assets(*r, testkit::assets_dir());
        return r;
    }();
    return registry.get();
}

TEST_F(IbImportWriterTest, RoundTripsThroughAnIndependentDecoder) {
    RuntimeRegistry* full = full_registry();
    if (full == nullptr) GTEST_SKIP() << "assets missing";
    for (const fs::path& file : {testkit::fixtures_dir() / "schem/worldedit-v3-small.schem",
                                 testkit::node_modules_dir() / "prismarine-schematic/test/schematics/smallhouse1.schem"}) {
        KORVEL_REQUIRE_FIXTURE(file);
        Result<StructureHandle> source = open_structure(file, *full, OpenOptions{});
        ASSERT_TRUE(source.ok) << source.error;
        ASSERT_TRUE(write_ibimport(*source.value, *full, out, ConversionOptions{}).ok);
        std::string decoded;
        // The paths are quoted for the shell. The decoder's output is captured as JSON, and a
        // non-zero exit status ends the test before that is parsed.
        ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + (testkit::source_dir() / "tests/ibimport/decode_ibimport.py").string() +
                                       "' '" + out.string() + "'", &decoded), 0);
        // Keyed by "x,y,z", with entries for non-air blocks only.
        const json voxels = json::parse(decoded)["voxels"];
        const Size size = source.value->size();
        std::vector<ChunkPos> positions;
        for (int cz = 0; cz < chunk_count_z(size); ++cz)
            for (int cx = 0; cx < chunk_count_x(size); ++cx) positions.push_back({cx, cz});
        const auto chunks = source.value->get_chunks(positions);
        ASSERT_TRUE(chunks.ok);
        std::size_t non_air = 0;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
                for (int z = 0; z < size.z; ++z) {
                    const std::uint32_t id = chunk_block_at(chunks.value, *full, x, y, z);
                    const std::string key = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
                    // Checked in both directions: air must be absent from the decoded voxels, and
                    // a solid block must be present.
                    if (id == full->air_runtime_id) {
                        EXPECT_FALSE(voxels.contains(key)) << key;
                        continue;
                    }
                    ++non_air;
                    ASSERT_TRUE(voxels.contains(key)) << key;
                }
        // Equal counts rule out extra voxels outside the structure's box, which the loops above
        // never ask for.
        EXPECT_EQ(voxels.size(), non_air) << file;
        IbImportStructure back(*full);
        ASSERT_TRUE(back.read(out).ok);
        EXPECT_EQ(back.count_non_air_blocks().value, non_air);
    }
}

// The game's own structure file with a command block: its settings reach the
// second segment and read back as the same command.
TEST_F(IbImportWriterTest, AGameStructureWithACommandBlock) {
    RuntimeRegistry* full = full_registry();
    if (full == nullptr) GTEST_SKIP() << "assets missing";
    const fs::path file = testkit::fixtures_dir() / "mcstructure/cmdblock.mcstructure";
    KORVEL_REQUIRE_FIXTURE(file);
    Result<StructureHandle> source = open_structure(file, *full, OpenOptions{});
    ASSERT_TRUE(source.ok) << source.error;
    ASSERT_TRUE(write_ibimport(*source.value, *full, out, ConversionOptions{}).ok);
    // The second segment is parsed as JSON here, not compared as text, so the test does not depend
    // on the fixture's exact commands.
    const json blocks = json::parse(segments().at(1));
    // Without this, an empty list on both sides would satisfy the count below.
    ASSERT_FALSE(blocks.empty());
    IbImportStructure back(*full);
    ASSERT_TRUE(back.read(out).ok);
    EXPECT_EQ(back.block_entities().size(), blocks.size());
}

}  // namespace
}  // namespace korvel::ibimport_test
