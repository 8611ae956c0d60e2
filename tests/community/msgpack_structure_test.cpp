// BDS and NexusNP documents written by @msgpack/msgpack: layouts, block
// resolution by data kind, bounds, offsets and every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "community/community_support.hpp"
#include "core/format_ids.hpp"
#include "formats/community/msgpack_structure.hpp"
#include "support/structure_checks.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace community_test;

// Reads BDS and NexusNP files through MsgpackStructure and compares errors or blocks with fixed
// expectations. A script writes the documents once for the suite, and a table runs each of them
// both from its path and from a memory stream. Damaged or oversized inputs are made by the tests
// themselves in a directory of their own. The remaining tests act on the structure: they swap the
// file between passes, move it with an offset, query chunks and read a second file into it.
struct MsgpackCase {
    const char* file;
    ReadOutcome outcome;
};

// Failures of one entry add the block index after this prefix, while failures of the whole
// document follow it directly.
const std::string kBdsFailed = "parse BDS failed: ";
const std::string kNpFailed = "parse NexusNP failed: ";

// As in the other outcome tables, an empty error means success and is followed by size, non-air
// count and blocks.
std::vector<MsgpackCase> msgpack_cases() {
    // The size is the largest position plus one: span.bds has blocks at x 0 and 15 and so is 16
    // wide. In data_kinds.bds the last two cells become the unknown block and still count, giving
    // 11. A file whose entries are air only is an error and not an empty structure.
    return {
        {"one_stone.bds", "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        {"span.bds", "", {16, 1, 1}, 2, {{{0, 0, 0}, kStone}, {{15, 0, 0}, kDirt}}},
        {"air_only.bds", kBdsFailed + "structure has no non-air blocks"},
        {"skipped_entries.bds", "", {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"data_kinds.bds", "", {11, 1, 1}, 11,
         {{{0, 0, 0}, kWhiteWool}, {{1, 0, 0}, kDiorite}, {{2, 0, 0}, kWhiteWool}, {{3, 0, 0}, kRedWool},
          {{4, 0, 0}, kRedWool}, {{5, 0, 0}, kRedWool}, {{6, 0, 0}, kWhiteWool}, {{7, 0, 0}, kWhiteWool},
          {{8, 0, 0}, kWhiteWool}, {{9, 0, 0}, kUnknown}, {{10, 0, 0}, kUnknown}}},
        {"extensions.bds", "", {1, 1, 1}, 1, {{{0, 0, 0}, kStone}}},
        // Two records of one cell: the later one, counted once.
        {"same_position.bds", "", {1, 1, 1}, 1, {{{0, 0, 0}, kDirt}}},
        {"x_beyond_int32.bds", kBdsFailed + "BDS block index 0: x exceeds int32"},
        {"far_apart.bds", kBdsFailed + "structure bounds are invalid"},
        {"short_entry.bds", kBdsFailed + "BDS block index 0: block entry is too short"},
        {"empty_blocks.bds", kBdsFailed + "block array is empty"},
        {"empty_top.bds", kBdsFailed + "top-level array is too short"},
        {"np_short_top.np", kNpFailed + "top-level array is too short"},
        {"np_actor_map.np", "", {4, 1, 2}, 2, {{{3, 0, 1}, kRedWool}, {{0, 0, 0}, kDiorite}}},
        {"np_text_data.np", kNpFailed + "NexusNP block index 0: block data is not an integer"},
        {"np_nil_data.np", kNpFailed + "NexusNP block index 1: block data is not an integer"},
    };
}

// Shares the script's files across the suite, while each test gets a new registry and its own
// directory. Tests that change a file must copy it into that directory first, or later tests would
// read the altered version.
class MsgpackStructureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cases_dir = new testkit::TempDir();
        run_script("msgpack_cases.js", "'" + cases_dir->path().string() + "'");
    }
    static void TearDownTestSuite() {
        delete cases_dir;
        cases_dir = nullptr;
    }

    // Decides by extension alone, and whatever is not .np counts as BDS. Plain strings convert to
    // a path, so the file names of the table can be passed as they are.
    static StructureId id_of(const std::filesystem::path& file) {
        return file.extension() == ".np" ? kNexusNpId : kBdsId;
    }

    // Uses EXPECT because ASSERT returns without a value, which this function cannot do. After a
    // failed read the test is marked as failed but still receives the structure.
    std::unique_ptr<MsgpackStructure> read_ok(const std::string& name) {
        auto structure = std::make_unique<MsgpackStructure>(*registry, id_of(name));
        const Result<void> read = structure->read(cases_dir->path() / name);
        EXPECT_TRUE(read.ok) << read.error;
        return structure;
    }

    static testkit::TempDir* cases_dir;
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
};

testkit::TempDir* MsgpackStructureTest::cases_dir = nullptr;

// The string keeps zero bytes, so a list such as 0x91, 0xdd, 0, 0, 0, 5 is written as six bytes.
void write_bytes(const std::filesystem::path& file, std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    testkit::write_file_text(file, text);
}

TEST_F(MsgpackStructureTest, Documents) {
    for (const MsgpackCase& c : msgpack_cases()) {
        SCOPED_TRACE(c.file);
        MsgpackStructure structure(*registry, id_of(c.file));
        const Result<void> read = structure.read(cases_dir->path() / c.file);
        expect_outcome(structure, read, c.outcome, kAir);
        const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(cases_dir->path() / c.file);
        // Rebuilds the same bytes as a stream. A separate structure reads them, so the result from
        // the path cannot stand in for the one from the stream.
        std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
        MsgpackStructure streamed(*registry, id_of(c.file));
        expect_outcome(streamed, streamed.read_stream(input), c.outcome, kAir);
    }
}

TEST_F(MsgpackStructureTest, NamesAndRefusedExport) {
    MsgpackStructure bds(*registry, kBdsId);
    MsgpackStructure np(*registry, kNexusNpId);
    EXPECT_EQ(bds.name(), "BDS");
    EXPECT_EQ(np.name(), "NexusNP");
    EXPECT_EQ(np.id(), kNexusNpId);
    EXPECT_EQ(testkit::read_from_world_error(bds), "BDS file writer is not implemented yet");
    EXPECT_EQ(testkit::read_from_world_error(np), "NexusNP file writer is not implemented yet");
}

TEST_F(MsgpackStructureTest, CountsAndLengthsBeyondTheInput) {
    MsgpackStructure structure(*registry, kBdsId);
    const auto file = dir / "short.bds";
    // One top-level element announces five blocks and the input ends. The count passes the item
    // limit, so the failure belongs to block 0, at the end of the six bytes.
    write_bytes(file, {0x91, 0xdd, 0, 0, 0, 5});
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "BDS block index 0: MessagePack block entry at offset 6");
    // The name claims 200 bytes and one is left. The offset is 5: three array markers, the string
    // marker and its length byte.
    write_bytes(file, {0x91, 0x91, 0x96, 0xd9, 200, 'a'});
    EXPECT_EQ(structure.read(file).error,
              kBdsFailed + "BDS block index 0: MessagePack block name exceeds length limit at offset 5");
    // The count is 8,388,609, one over the limit. It concerns the whole list, so the message has
    // no block index.
    write_bytes(file, {0x91, 0xdd, 0x00, 0x80, 0x00, 0x01});
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "MessagePack BDS blocks exceeds item limit at offset 6");
    write_bytes(file, {0x81});
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "MessagePack top-level array is not an array at offset 1");
}

TEST_F(MsgpackStructureTest, MissingFile) {
    MsgpackStructure structure(*registry, kNexusNpId);
    const auto missing = dir / "absent.np";
    EXPECT_EQ(structure.read(missing).error, kNpFailed + "cannot open MessagePack file: " + missing.string());
}

TEST_F(MsgpackStructureTest, InputSizeLimit) {
    const auto file = dir / "huge.bds";
    { std::ofstream create(file, std::ios::binary); }
    // Resizing extends the file with zero bytes, so the test need not write 2 GiB itself.
    std::filesystem::resize_file(file, MsgpackStructure::kMaxInputBytes + 1);
    MsgpackStructure structure(*registry, kBdsId);
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "MessagePack input exceeds 2 GiB");
    // Exactly 2 GiB is taken, and decoding starts (zero bytes are no array).
    std::filesystem::resize_file(file, MsgpackStructure::kMaxInputBytes);
    // A zero byte is the integer 0 in MessagePack, so the first marker is refused as soon as it
    // has been read.
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "MessagePack top-level array is not an array at offset 1");
}

TEST_F(MsgpackStructureTest, FileChangedBetweenPasses) {
    const auto file = dir / "changing.bds";
    std::filesystem::copy_file(cases_dir->path() / "span.bds", file);
    MsgpackStructure structure(*registry, kBdsId);
    // The replacement holds a coordinate beyond int32, which the first pass never saw. The same
    // error as in a fresh read shows that the later pass repeats the range check.
    structure.set_between_passes([&] { std::filesystem::copy_file(cases_dir->path() / "x_beyond_int32.bds", file,
                                                                 std::filesystem::copy_options::overwrite_existing); });
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "BDS block index 0: x exceeds int32");
    structure.set_between_passes([&] {
        std::filesystem::copy_file(cases_dir->path() / "far_apart.bds", file,
                                   std::filesystem::copy_options::overwrite_existing);
    });
    // The first read left the replaced file behind, so the original is copied back before the next
    // one.
    std::filesystem::copy_file(cases_dir->path() / "span.bds", file, std::filesystem::copy_options::overwrite_existing);
    // These coordinates fit int32 but do not agree with the first pass, so the reader reports a
    // change instead of storing blocks outside the measured bounds.
    EXPECT_EQ(structure.read(file).error, kBdsFailed + "BDS block index 0: MessagePack input changed between passes");
    // The failed read leaves no size behind, although the first pass had completed.
    EXPECT_EQ(structure.size(), Size{});
}

TEST_F(MsgpackStructureTest, OffsetLimits) {
    // The file has stone at x 0 and dirt at x 1, which is what the offsets below push to the
    // limits.
    auto structure = read_ok("offset_block.bds");
    structure->set_offset(BlockPos{2'147'483'646, 0, 0});
    // The width would be 2 + 2,147,483,646 = 2^31, one more than int32 holds, so it is capped.
    EXPECT_EQ(structure->size().x, 2'147'483'647);
    // This chunk starts at 134,217,727 * 16 = 2,147,483,632, so the stone falls on local x 14 and
    // the dirt on 15, the last int32 coordinate.
    const std::vector<ChunkPos> last{{134'217'727, 0}};
    const auto chunks = structure->get_chunks(last);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    const SubChunkBlocks& sub = chunks.value.at(last[0]).subchunks.at(-4);
    EXPECT_EQ(sub.layers[0][frame_layer_index(14, 0, 0)], kStone);
    EXPECT_EQ(sub.layers[0][frame_layer_index(15, 0, 0)], kDirt);

    // Now the dirt would lie at 2^31. Setting the offset and asking for the size still work; the
    // error appears only when chunks are fetched, with or without the second layer.
    structure->set_offset(BlockPos{2'147'483'647, 0, 0});
    EXPECT_EQ(structure->size().x, 2'147'483'647);
    EXPECT_EQ(structure->get_chunks(last).error, "BDS offset moves block outside int32 range");
    EXPECT_EQ(structure->get_chunks_primary_layer(last).error, "BDS offset moves block outside int32 range");

    structure->set_offset(BlockPos{-2'147'483'648, -5, 0});
    // Negative offsets enlarge the size too: the height becomes 1 + 5 = 6 and the width is capped
    // again.
    EXPECT_EQ(structure->size(), (Size{2'147'483'647, 6, 1}));
    const std::vector<ChunkPos> first{{-134'217'728, 0}};
    const auto moved = structure->get_chunks(first);
    ASSERT_TRUE(moved.ok) << moved.error;
    // Structure y 0 lies at world y -64, and the offset moves it to -69. Sub-chunk -5 covers -80
    // to -65, so the local y is 11.
    EXPECT_EQ(moved.value.at(first[0]).subchunks.at(-5).layers[0][frame_layer_index(1, 11, 0)], kDirt);
}

TEST_F(MsgpackStructureTest, LayersAndRepeatedPositions) {
    auto structure = read_ok("offset_block.bds");
    // The repeated position must collapse into one result, giving two chunks for three requests. A
    // chunk without blocks is still present, with no sub-chunks.
    const std::vector<ChunkPos> twice{{0, 0}, {0, 0}, {1, 0}};
    const auto both = structure->get_chunks(twice);
    ASSERT_TRUE(both.ok) << both.error;
    EXPECT_EQ(both.value.size(), 2u);
    EXPECT_TRUE(both.value.at(ChunkPos{1, 0}).subchunks.empty());
    const SubChunkBlocks& sub = both.value.at(ChunkPos{0, 0}).subchunks.at(-4);
    // The second layer has to be filled with the registry's air id, which need not be zero.
    for (const std::uint32_t id : sub.layers[1]) ASSERT_EQ(id, kAir);
    const auto primary = structure->get_chunks_primary_layer(twice);
    ASSERT_TRUE(primary.ok) << primary.error;
    const SubChunkBlocks& first_layer = primary.value.at(ChunkPos{0, 0}).subchunks.at(-4);
    EXPECT_EQ(first_layer.layers[0][frame_layer_index(1, 0, 0)], kDirt);
    // A cell without a block in a sub-chunk that has others must read as air.
    EXPECT_EQ(first_layer.layers[0][frame_layer_index(2, 0, 0)], kAir);
}

TEST_F(MsgpackStructureTest, ReadsAgainFromEmpty) {
    auto structure = read_ok("span.bds");
    // The first file has two blocks and is 16 wide. Anything kept from it would show in the size
    // or the count after this second read.
    ASSERT_TRUE(structure->read(cases_dir->path() / "one_stone.bds").ok);
    EXPECT_EQ(structure->size(), (Size{1, 1, 1}));
    EXPECT_EQ(structure->count_non_air_blocks().value, 1u);
}

}  // namespace
}  // namespace korvel
