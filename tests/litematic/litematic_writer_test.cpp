// The Litematic writer with a hand-made registry: its checks in order, the
// palette and packing of small structures, string property tags, the output
// kept on failure, and round trips through the reader.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "formats/command_streams/md5_digest.hpp"
#include "formats/nbt_structures/litematic_writer.hpp"
#include "litematic/litematic_test_support.hpp"
#include "nbt/io/izlibstream.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/failing_structure.hpp"
#include "support/gzip_member.hpp"
#include "support/hex_text.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace litematic_test;

// The document the single-threaded writer wrote for the large structure below.
constexpr std::size_t kLargeDocumentBytes = 8'907'962;
// Taken over the inflated bytes, so it does not depend on how the deflate work is split, but any
// changed NBT byte breaks it.
constexpr const char* kLargeDocumentMd5 = "338e3a689bae9b8d623a09969b0402a8";

// GoogleTest builds a new fixture for each test, so ids assigned in one test's registry and files
// in its directory do not reach another. Tests write through write(), then inspect the file with
// document() and the static accessors, or read it back with LitematicStructure.
class LitematicWriter : public ::testing::Test {
protected:
    std::unique_ptr<RuntimeRegistry> registry = make_small_registry();
    testkit::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::filesystem::path output = dir / "out.litematic";

    Result<void> write(const IStructure& structure, ConversionOptions options = {}) {
        return write_litematic(structure, *registry, output, options);
    }

    // The written document parsed whole by the NBT library; the root name beside it.
    std::pair<std::string, std::unique_ptr<nbt::tag_compound>> document() const {
        std::ifstream in(output, std::ios::binary);
        zlib::izlibstream inflated(in);
        return nbt::io::read_compound(inflated);
    }

    // The writer puts its blocks in a region named "region", whatever the regions of the source
    // were called. The reference points into root, which must outlive it.
    static const nbt::tag_compound& region_of(const nbt::tag_compound& root) {
        return root.at("Regions").as<nbt::tag_compound>().at("region").as<nbt::tag_compound>();
    }
    static std::vector<std::uint64_t> words_of(const nbt::tag_compound& root) {
        const auto& array = region_of(root).at("BlockStates").as<nbt::tag_long_array>();
        // The signed longs convert to unsigned modulo 2^64, which keeps their bits and lets tests
        // shift words without sign extension.
        return std::vector<std::uint64_t>(array.begin(), array.end());
    }
    static const nbt::tag_list& palette_of(const nbt::tag_compound& root) {
        return region_of(root).at("BlockStatePalette").as<nbt::tag_list>();
    }
};

struct CheckCase {
    const char* label;
    Size size;
    std::uint64_t budget;
    std::uint64_t window;
    const char* message;  // null: the checks pass
};

// Each failing case must give its exact message before a single block is asked for and without
// leaving an output file.
TEST_F(LitematicWriter, ChecksRunInOrderBeforeAnythingIsMaterialised) {
    // Limits are tried on both sides. 65536 * 32768 is 2^31, one more than int32 holds. 65535 is
    // one byte under 64 KiB. 48 by 48 blocks are 3 * 3 = 9 columns, so a window of 4 fails, 9
    // passes and 0 means no limit. The case with size -1 and budget 100 breaks two rules, and the
    // size message shows which is checked first.
    const CheckCase cases[] = {
        {"empty axis", {0, 1, 1}, 1u << 30, 0, "Litematic 输出尺寸无效或体积超过 int32"},
        {"volume past int32", {65536, 32768, 1}, 1u << 30, 0, "Litematic 输出尺寸无效或体积超过 int32"},
        {"size before budget", {-1, 1, 1}, 100, 0, "Litematic 输出尺寸无效或体积超过 int32"},
        {"budget", {1, 1, 1}, 65535, 0, "Litematic writer soft_memory_budget 至少需要 64 KiB"},
        {"window", {48, 16, 48}, 1u << 30, 4, "Litematic writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks"},
        {"window exact", {48, 16, 48}, 1u << 30, 9, nullptr},
        {"no window", {48, 16, 48}, 1u << 30, 0, nullptr},
        // One column of four subchunks, two layers of 16 KiB each plus 8 KiB,
        // and 16,384 blocks at 32 bits: 139,264 + 65,536 bytes.
        {"estimate one short", {16, 64, 16}, 204799, 0, "Litematic writer 需要的 chunk/packed 窗口超过 soft_memory_budget"},
        {"estimate exact", {16, 64, 16}, 204800, 0, nullptr},
    };
    for (const CheckCase& c : cases) {
        bool materialised = false;
        // The block function doubles as a probe: the flag is set as soon as the structure is asked
        // for a block.
        GeneratedStructure structure(c.size, [&](int, int, int) { materialised = true; return kStone; }, kAir);
        ConversionOptions options;
        options.limits.soft_memory_budget = c.budget;
        options.limits.max_in_flight_chunks = c.window;
        const Result<void> written = write(structure, options);
        if (c.message == nullptr) {
            EXPECT_TRUE(written.ok) << c.label << ": " << written.error;
        } else {
            EXPECT_EQ(written.error, c.message) << c.label;
            EXPECT_FALSE(materialised) << c.label;
            EXPECT_FALSE(std::filesystem::exists(output)) << c.label;
        }
        // A passing case leaves a file behind, which would make the next failing case's check for
        // a missing output fail.
        std::filesystem::remove(output);
    }
}

TEST_F(LitematicWriter, OneStoneBlockDocument) {
    ASSERT_TRUE(write(GeneratedStructure({1, 1, 1}, [](int, int, int) { return kStone; }, kAir)).ok);
    const auto [name, root] = document();
    EXPECT_EQ(name, "Litematic");
    // Air takes entry 0 even though the structure holds no air, so the single stone gets index 1.
    EXPECT_EQ(palette_of(*root).size(), 2u);
    EXPECT_EQ(palette_of(*root).at(0).as<nbt::tag_compound>(), (nbt::tag_compound{{"Name", "minecraft:air"}}));
    EXPECT_EQ(palette_of(*root).at(1).as<nbt::tag_compound>(), (nbt::tag_compound{{"Name", "minecraft:stone"}}));
    // One block of index 1 in the lowest bits makes the whole word 1.
    EXPECT_EQ(words_of(*root), (std::vector<std::uint64_t>{1}));
    const auto& metadata = root->at("Metadata").as<nbt::tag_compound>();
    // Both corners are inclusive, so a single block starts and ends at the same position.
    EXPECT_EQ(metadata.at("Description").as<nbt::tag_string>().get(), "(0,0,0) -> (0,0,0)");
    EXPECT_EQ(static_cast<std::int64_t>(metadata.at("TotalVolume").as<nbt::tag_long>()), 1);
}

// A one-entry palette still uses two bits per block: 125 blocks take 250 bits and so 4 words,
// where one bit each would need 2.
TEST_F(LitematicWriter, AllAirIsOneEntryAndZeroWords) {
    ASSERT_TRUE(write(GeneratedStructure({5, 5, 5}, [](int, int, int) { return kAir; }, kAir)).ok);
    const auto [name, root] = document();
    EXPECT_EQ(palette_of(*root).size(), 1u);
    EXPECT_EQ(words_of(*root), std::vector<std::uint64_t>(4, 0));  // ceil(2 * 125 / 64)
}

// Seventeen is the smallest palette that needs five bits, as four bits number 16 entries. Since 5
// does not divide 64, entries cross word boundaries.
TEST_F(LitematicWriter, SeventeenEntriesPackInFiveBitsAcrossWords) {
    // Row z = 0 brings air and 16 blocks in order; row z = 1 repeats them backwards.
    const auto block = [](int x, int, int z) {
        // The index equals the expected palette index because entries are numbered as they are
        // first met, x fastest: x = 0 is air, x = 1 is block 100 and x = 16 is block 115. The
        // second row adds no entries.
        const int index = z == 0 ? x : 16 - x;
        return index == 0 ? kAir : kFirstNumbered + static_cast<std::uint32_t>(index - 1);
    };
    ASSERT_TRUE(write(GeneratedStructure({17, 1, 2}, block, kAir)).ok);
    const auto [name, root] = document();
    ASSERT_EQ(palette_of(*root).size(), 17u);
    std::vector<std::uint32_t> indices;
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 17; ++x) indices.push_back(static_cast<std::uint32_t>(z == 0 ? x : 16 - x));
    const std::vector<std::uint64_t> words = words_of(*root);
    EXPECT_EQ(words, pack_bits(indices, 5));
    EXPECT_EQ(words.size(), 3u);  // 34 entries of 5 bits
    // Entry 12 starts at bit 12 * 5 = 60 and holds 12, binary 01100, so the top four bits of word
    // 0 are 1100.
    EXPECT_EQ(words[0] >> 60, 12u);             // entry 12: low four bits in word 0 ...
    EXPECT_EQ(words[1] & 1u, 0u);               // ... its fifth in word 1
    // Entry 25 is x = 8 of the second row. It starts at bit 125, which is bit 61 of word 1, so
    // three bits come from word 1 and the upper two from word 2.
    EXPECT_EQ((words[1] >> 61) | ((words[2] & 3u) << 3), 8u);  // entry 25 holds 16 - 8
}

// The door's Java state holds its flags as bytes 1 and 0, which must come out as the strings true
// and false, and dirt is registered without a namespace, which the writer has to add.
TEST_F(LitematicWriter, PropertiesAreStringTagsAndNamesGetTheirNamespace) {
    ASSERT_TRUE(write(GeneratedStructure({3, 1, 1}, [](int x, int, int) { return x == 0 ? kDoor : x == 1 ? kDirt : 999u; },
                                         kAir))
                    .ok);
    const auto [name, root] = document();
    const nbt::tag_list& palette = palette_of(*root);
    ASSERT_EQ(palette.size(), 3u);  // air, the door, dirt; 999 has no Java state and is air
    const nbt::tag_compound properties{{"facing", "north"}, {"open", "true"}, {"powered", "false"}};
    EXPECT_EQ(palette.at(1).as<nbt::tag_compound>(),
              (nbt::tag_compound{{"Name", "minecraft:oak_door"}, {"Properties", nbt::tag_compound(properties)}}));
    EXPECT_EQ(palette.at(2).as<nbt::tag_compound>(), (nbt::tag_compound{{"Name", "minecraft:dirt"}}));
}

// An id of five million is met twice among ordinary ids, so both its first lookup and its repeat
// must give air without adding a palette entry.
TEST_F(LitematicWriter, RuntimeIdsPastTheFlatTablesFindTheirEntries) {
    constexpr std::uint32_t kFar = 5'000'000;  // no Java state: air
    const std::uint32_t ids[] = {kDoor, kFar, kDirt, kFar, kDoor, kStone};
    ASSERT_TRUE(write(GeneratedStructure({3, 1, 2}, [&](int x, int, int z) { return ids[z * 3 + x]; }, kAir)).ok);
    const auto [name, root] = document();
    ASSERT_EQ(palette_of(*root).size(), 4u);  // air, the door, dirt, stone
    // Read row by row, the ids door, far, dirt, far, door, stone become 1, 0, 2, 0, 1, 3. Four
    // entries fit in two bits.
    EXPECT_EQ(words_of(*root), pack_bits({1, 0, 2, 0, 1, 3}, 2));
}

// A document larger than the writer deflates in one go is deflated in pieces
// on the workers: one gzip member whose document has exactly the bytes the
// single-threaded writer wrote before (MD5 of the inflated document), with
// one thread and with four.
TEST_F(LitematicWriter, LargeDocumentDeflatedInPiecesKeepsItsBytes) {
    // A fixed hash of the position, in unsigned arithmetic that wraps, gives the same blocks on
    // each run; changing a constant here invalidates the stored size and digest.
    const auto block = [](int x, int y, int z) -> std::uint32_t {
        const std::uint32_t v = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u) ^
                                (static_cast<std::uint32_t>(z) * 83492791u);
        const std::uint32_t k = (v >> 7) % 48;
        // Of the 48 values, 0 to 39 pick numbered blocks, 40 to 43 air, and 44 to 47 door, stone,
        // dirt and glass. That makes 45 palette entries, hence six bits.
        return k < 40 ? kFirstNumbered + k : k < 44 ? kAir : k == 44 ? kDoor : k == 45 ? kStone : k == 46 ? kDirt : kGlass;
    };
    // The 71,250,000 bits fill 1,113,282 words, or 8,906,256 bytes, which leaves 1,706 bytes of
    // the expected document for everything else.
    const GeneratedStructure source({250, 190, 250}, block, kAir);  // 11,875,000 blocks of 6 bits: 8.9 MB of words
    for (const std::uint64_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ConversionOptions options;
        options.limits.threads = threads;
        options.limits.soft_memory_budget = std::uint64_t{1} << 30;
        ASSERT_TRUE(write(source, options).ok);
        const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(output);
        // Compares the document and not the file, as compressed bytes may differ with the way the
        // data was cut while the content may not.
        const auto document = testkit::inflate_one_gzip_member(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->size(), kLargeDocumentBytes);
        const Md5Digest md5 = md5_digest({std::string_view(*document)});
        EXPECT_EQ(testkit::hex_of(std::vector<std::uint8_t>(md5.begin(), md5.end())), kLargeDocumentMd5);
    }
}

// Covers two failures: chunks that cannot be produced, where the structure's own message is kept
// behind the writer's prefix and the old file survives, and an output path that cannot be opened.
TEST_F(LitematicWriter, FailureKeepsAnExistingOutput) {
    testkit::write_file_text(output, "keep me");
    EXPECT_EQ(write(testkit::FailingStructure({2, 2, 2}, "no chunks today")).error,
              "生成 Litematic chunks 失败: no chunks today");
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // The parent directory does not exist and the writer does not create it, so the error carries
    // the path and the system's reason.
    EXPECT_EQ(write_litematic(GeneratedStructure({1, 1, 1}, [](int, int, int) { return kStone; }, kAir), *registry,
                              dir / "missing" / "x.litematic", {})
                  .error,
              "无法创建 Litematic: " + (dir / "missing" / "x.litematic").string() + ": No such file or directory");
}

// The sizes avoid multiples of 16: 17 and 33 leave one block in a last chunk, and a column of 40
// covers two full subchunks and half of a third. The all-air case checks that a structure without
// blocks keeps its size.
TEST_F(LitematicWriter, RoundTripsThroughTheReader) {
    const std::pair<Size, std::function<std::uint32_t(int, int, int)>> cases[] = {
        {{17, 5, 33}, [](int x, int y, int z) {
             // The values 0 to 22 give 16 numbered blocks, then air for 16 to 18, the door for 19
             // and 20, and stone for 21 and 22: 19 palette entries, so five bits.
             const int v = (x * 7 + y * 13 + z * 3) % 23;
             return v < 16 ? kFirstNumbered + static_cast<std::uint32_t>(v) : v < 19 ? kAir : v < 21 ? kDoor : kStone;
         }},
        {{5, 3, 5}, [](int, int, int) { return kAir; }},
        {{1, 40, 1}, [](int, int y, int) { return y % 3 == 0 ? kGlass : kDirt; }},
    };
    for (const auto& [size, block] : cases) {
        const GeneratedStructure source(size, block, kAir);
        ASSERT_TRUE(write(source).ok);
        LitematicStructure read(*registry);
        // The second read, in the message, runs only if the first one failed, to fetch its error.
        ASSERT_TRUE(read.read(output).ok) << read.read(output).error;
        EXPECT_EQ(read.size(), size);
        const std::vector<std::uint32_t> expected = all_blocks(source, kAir);
        EXPECT_EQ(all_blocks(read, kAir), expected);
        EXPECT_EQ(read.count_non_air_blocks().value,
                  static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(), [](std::uint32_t id) { return id != kAir; })));
    }
}

// The regions share the cells x 2, y 1 to 2, z 0. What is expected comes from the first read, so
// the test pins that the merged result survives writing, not which region wins in the shared
// cells.
TEST_F(LitematicWriter, OverlappingRegionsWithNegativeSizesRoundTripAsOne) {
    const std::vector<Part> palette = {entry("minecraft:air"), entry("minecraft:stone"), entry("minecraft:oak_door",
                                       {{"facing", "north"}, {"open", "true"}, {"powered", "false"}})};
    LitematicDoc doc;
    doc.regions.resize(2);
    doc.regions[0].name = "b";
    doc.regions[0].position = {4, 2, 0};
    // A negative size runs backwards from the position, which is itself included: x from 4 with
    // size -3 covers 4, 3 and 2.
    doc.regions[0].size = {-3, -2, 2};  // x 2..4, y 1..2, z 0..1
    doc.regions[0].palette = palette;
    doc.regions[0].words = pack_bits({2, 0, 2, 1, 0, 1, 2, 2, 0, 1, 1, 2}, 2);
    doc.regions[1].name = "a";
    doc.regions[1].size = {3, 3, 1};  // x 0..2, y 0..2, z 0
    doc.regions[1].palette = palette;
    doc.regions[1].words = pack_bits({1, 1, 1, 1, 0, 1, 1, 1, 1}, 2);
    LitematicStructure first(*registry);
    ASSERT_TRUE(read_document(first, testkit::gzip_bytes(litematic_document(doc))).ok);
    // The box around both regions: x 0 to 4, y 0 to 2, z 0 to 1.
    ASSERT_EQ(first.size(), (Size{5, 3, 2}));
    ASSERT_TRUE(write(first).ok);
    LitematicStructure second(*registry);
    ASSERT_TRUE(second.read(output).ok);
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(all_blocks(second, kAir), all_blocks(first, kAir));
    EXPECT_EQ(second.count_non_air_blocks().value, first.count_non_air_blocks().value);
}


// A block the Java edition has no name for is written as air and counted, in
// one unit and across the units of the worker pool alike.
TEST_F(LitematicWriter, UnnamedBlocksAreAirAndCounted) {
    // Gets a runtime id without any entry in the Java tables, so the writer finds no name for it.
    const std::uint32_t unnamed = registry->get_or_assign_runtime_id(BlockState{"minecraft:unknown", {}, 0});
    struct Case {
        Size size;
        std::uint64_t threads;
    };
    // The first case has one unnamed block, at x = 0. The second has 327,680 blocks in 5 * 4 = 20
    // columns, shared by two threads.
    for (const Case& c : {Case{{3, 1, 1}, 1}, Case{{80, 64, 64}, 2}}) {
        SCOPED_TRACE(c.size.x);
        const auto block = [&](int x, int y, int z) {
            const int kind = (x + y + z) % 3;
            return kind == 0 ? unnamed : kind == 1 ? kStone : kAir;
        };
        std::uint64_t expected = 0;
        for (int y = 0; y < c.size.y; ++y)
            for (int z = 0; z < c.size.z; ++z)
                for (int x = 0; x < c.size.x; ++x) expected += block(x, y, z) == unnamed ? 1 : 0;
        std::uint64_t counted = 0;
        ConversionOptions options;
        options.limits.threads = c.threads;
        // Adds up the reported numbers, so one call with the total and several calls with parts
        // both satisfy the test.
        options.callbacks.on_unnamed_blocks = [&](std::uint64_t blocks) { counted += blocks; };
        ASSERT_TRUE(write(GeneratedStructure(c.size, block, kAir), options).ok);
        const auto [name, root] = document();
        // Air and stone alone: unnamed blocks share entry 0 with air and get none of their own.
        ASSERT_EQ(palette_of(*root).size(), 2u);
        EXPECT_EQ(palette_of(*root).at(1).as<nbt::tag_compound>(), (nbt::tag_compound{{"Name", "minecraft:stone"}}));
        EXPECT_EQ(counted, expected);
    }
}

}  // namespace
}  // namespace korvel
