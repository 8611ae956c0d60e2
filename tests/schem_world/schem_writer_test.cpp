// The Schem writer: document layout of both formats, palette numbering and
// texts, varints, stripe order, the checks and their messages, cleanup, and
// outputs that survive failures.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/schem/schem_palette_builder.hpp"
#include "formats/schem/schem_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "schem_world_support.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"

namespace korvel::schem_world_test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and one output path in it, along with the shared
// registry and two known ids. Without the assets the whole test is skipped, even where it builds a
// registry of its own.
class SchemWriter : public ::testing::Test {
protected:
    void SetUp() override {
        registry = full_registry();
        if (registry == nullptr) GTEST_SKIP() << "assets missing";
        air = registry->air_runtime_id;
        // A missing stone falls back to air, which the assertion below turns into a failure;
        // otherwise tests that tell the two apart would compare a block with itself.
        stone = registry->find_java_runtime_id("minecraft:stone").value_or(air);
        ASSERT_NE(stone, air);
    }

    // Writes to the same path each time, so a second call in a test replaces the first document;
    // read the first one before writing again.
    Result<void> write(const IStructure& structure, StructureId format, const ConversionOptions& options = {}) {
        return write_schem(structure, *registry, format, output, options);
    }

    // The document's BlockData (V1) or Blocks/Data (V2) as palette indices.
    static std::vector<std::uint32_t> block_indices(const nbt::tag_compound& root, StructureId format) {
        // Format 2 is the flat layout and format 3 the nested one. The tests' v1 and v2 name these
        // two, while the Version tag inside the file holds 2 and 3.
        const nbt::tag_compound& holder = format == 2 ? root : root.at("Blocks").as<nbt::tag_compound>();
        const auto& bytes = holder.at(format == 2 ? "BlockData" : "Data").as<nbt::tag_byte_array>().get();
        return decode_varints(bytes);
    }

    // The document compound: the root of the flat layout, the "Schematic" child of the nested one.
    std::unique_ptr<nbt::tag_compound> read_document() const {
        auto [name, root] = read_gzip_nbt(output);
        // The root's name tells the layouts apart: the flat one is called "Schematic", the nested
        // one has an empty name and keeps its document one level down. That child is copied out
        // because its parent is destroyed on return.
        if (!name.empty()) return std::move(root);
        return std::make_unique<nbt::tag_compound>(root->at("Schematic").as<nbt::tag_compound>());
    }

    RuntimeRegistry* registry = nullptr;
    std::uint32_t air = 0;
    std::uint32_t stone = 0;
    testkit::TempDir dir;
    // Built from dir, so it has to stay declared after it; members are initialised in declaration
    // order.
    fs::path output = dir / "out.schem";
};

TEST_F(SchemWriter, SingleAirBlockAsBothLayouts) {
    DenseStructure structure({1, 1, 1}, {air}, air);
    ASSERT_TRUE(write(structure, 2).ok);
    auto [name, v1] = read_gzip_nbt(output);
    EXPECT_EQ(name, "Schematic");
    EXPECT_EQ(v1->at("DataVersion").as<nbt::tag_int>().get(), 4556);
    // This is the number of entries, not the highest index, which is 0 here.
    EXPECT_EQ(v1->at("PaletteMax").as<nbt::tag_int>().get(), 1);
    EXPECT_EQ(v1->at("Palette").as<nbt::tag_compound>(), (nbt::tag_compound{{"minecraft:air", std::int32_t(0)}}));
    EXPECT_EQ(v1->at("BlockData").as<nbt::tag_byte_array>().get(), std::vector<std::int8_t>{0});
    EXPECT_EQ(v1->at("Version").as<nbt::tag_int>().get(), 2);
    EXPECT_FALSE(v1->has_key("Offset"));

    ASSERT_TRUE(write(structure, 3).ok);
    auto [name2, root2] = read_gzip_nbt(output);
    EXPECT_EQ(name2, "");
    // The wrapper holds the "Schematic" child and nothing else, which read_document relies on.
    ASSERT_EQ(root2->size(), 1u);
    const auto v2 = read_document();
    EXPECT_EQ(v2->at("Version").as<nbt::tag_int>().get(), 3);
    EXPECT_EQ(v2->at("DataVersion").as<nbt::tag_int>().get(), 4556);
    EXPECT_FALSE(v2->has_key("PaletteMax"));
    const auto& blocks = v2->at("Blocks").as<nbt::tag_compound>();
    EXPECT_EQ(blocks.at("Palette").as<nbt::tag_compound>(), (nbt::tag_compound{{"minecraft:air", std::int32_t(0)}}));
    EXPECT_EQ(blocks.at("Data").as<nbt::tag_byte_array>().get(), std::vector<std::int8_t>{0});
    // Palette and Data are the only entries; nothing is written for block entities.
    EXPECT_EQ(blocks.size(), 2u);
}

// Where the entry (type byte, u16 name length, name) starts in the document; npos when absent.
std::size_t entry_at(const std::string& document, std::uint8_t type, const std::string& name) {
    std::string key(1, static_cast<char>(type));
    // NBT stores the name length big-endian, so an int called "Version" is searched as 03 00 07
    // and then the name. Having the length in the key keeps "Data" from matching the tail of
    // "BlockData".
    key += static_cast<char>(name.size() >> 8);
    key += static_cast<char>(name.size() & 0xFF);
    return document.find(key + name);
}

// Entry order is part of the layout; the tag tree sorts names, so read the raw bytes.
TEST_F(SchemWriter, EntriesComeInDocumentOrder) {
    DenseStructure structure({1, 1, 1}, {stone}, air);
    const auto document = [&](StructureId format) {
        // An EXPECT, because a fatal ASSERT returns without a value and this lambda has to return
        // a string.
        EXPECT_TRUE(write(structure, format).ok);
        const std::vector<std::uint8_t> bytes = gunzip_file(output);
        return std::string(bytes.begin(), bytes.end());
    };
    const auto expect_order = [](const std::string& text, std::vector<std::pair<std::uint8_t, std::string>> keys) {
        // Offset 0 belongs to the root tag, so even the first listed entry must lie beyond it.
        std::size_t last = 0;
        for (const auto& [type, name] : keys) {
            const std::size_t at = entry_at(text, type, name);
            ASSERT_NE(at, std::string::npos) << name;
            EXPECT_GT(at, last) << name;
            last = at;
        }
        EXPECT_EQ(static_cast<std::uint8_t>(text.back()), 0);
    };
    const std::string v1 = document(2);
    expect_order(v1, {{3, "Version"}, {3, "DataVersion"}, {2, "Width"}, {2, "Height"},
                      {2, "Length"}, {7, "BlockData"}, {3, "PaletteMax"}, {10, "Palette"}});
    const std::string v2 = document(3);
    // The length is given because the literal contains zero bytes, where a plain C string would
    // end.
    EXPECT_EQ(v2.substr(0, 3), std::string("\x0A\x00\x00", 3)) << "an unnamed root";
    expect_order(v2, {{10, "Schematic"}, {3, "Version"}, {3, "DataVersion"}, {2, "Width"}, {2, "Height"},
                      {2, "Length"}, {10, "Blocks"}, {7, "Data"}, {10, "Palette"}});
    EXPECT_EQ(v2.substr(v2.size() - 2), std::string("\x00\x00", 2)) << "both compounds closed";
    EXPECT_EQ(entry_at(v2, 3, "PaletteMax"), std::string::npos);
}

// The nested layout numbers states as they first appear, so stone, air becomes 0, 1. The flat
// layout reserves 0 for air, so the same blocks become 1, 0.
TEST_F(SchemWriter, AirTakesIndexZeroOnlyInTheFirstLayout) {
    DenseStructure structure({2, 1, 1}, {stone, air}, air);
    ASSERT_TRUE(write(structure, 3).ok);
    auto v2 = read_document();
    EXPECT_EQ(block_indices(*v2, 3), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(v2->at("Blocks").at("Palette").at("minecraft:stone").as<nbt::tag_int>().get(), 0);
    ASSERT_TRUE(write(structure, 2).ok);
    auto v1 = read_document();
    EXPECT_EQ(block_indices(*v1, 2), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(v1->at("Palette").at("minecraft:stone").as<nbt::tag_int>().get(), 1);
}

// Indices 0 to 127 fit in one byte each and 128 needs two, so 129 blocks give 128 + 2 = 130 bytes.
// The nested layout is used because it adds no air entry ahead of the ids, which keeps each index
// equal to its block's position.
TEST_F(SchemWriter, PaletteIndex128TakesTwoBytes) {
    const std::vector<std::uint32_t> ids = distinct_java_ids(*registry, 129);
    ASSERT_EQ(ids.size(), 129u);
    DenseStructure structure({129, 1, 1}, ids, air);
    ASSERT_TRUE(write(structure, 3).ok);
    auto root = read_document();
    const auto& bytes = root->at("Blocks").at("Data").as<nbt::tag_byte_array>().get();
    ASSERT_EQ(bytes.size(), 130u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[127]), 127);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[128]), 0x80);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[129]), 0x01);
    EXPECT_EQ(root->at("Blocks").at("Palette").as<nbt::tag_compound>().size(), 129u);
}

// Width 17, Height 18, Length 17: two chunk columns, two stripes, two subchunk keys.
TEST_F(SchemWriter, BlocksComeInSchemOrderAcrossStripesAndColumns) {
    const std::vector<std::uint32_t> ids = distinct_java_ids(*registry, 6);
    const Size size{17, 18, 17};
    std::vector<std::uint32_t> blocks(static_cast<std::size_t>(size.x) * size.y * size.z);
    // Every fifth block is air and the rest cycle through the six ids, so the pattern repeats
    // after 30 blocks. A row of 17 is not a divisor of that, so neighbouring rows start at
    // different phases and swapped axes or misplaced chunks show up as wrong blocks.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = (i * 7) % 5 == 0 ? air : ids[(i * 13) % ids.size()];
    // Both layer orders describe the same blocks, so the written document must decode to the same
    // states; only the slot arithmetic differs.
    for (const bool native : {false, true}) {
        DenseStructure structure(size, blocks, air);
        structure.native_output = native;
        ASSERT_TRUE(write(structure, 2).ok);
        // A length of 17 reaches into two rows of chunks along z. The writer asks for the chunks
        // of a row together and releases the caches once per row, hence two of each.
        EXPECT_EQ(structure.calls, 2);
        EXPECT_EQ(structure.releases, 2);
        auto root = read_document();
        const std::vector<std::uint32_t> indices = block_indices(*root, 2);
        ASSERT_EQ(indices.size(), blocks.size());
        // Palette numbers are the writer's own choice, so the palette is inverted and states are
        // compared by text. An index without an entry yields an empty string and fails the
        // comparison.
        std::map<std::int32_t, std::string> text_of;
        for (const auto& [text, value] : root->at("Palette").as<nbt::tag_compound>()) {
            text_of[value.as<nbt::tag_int>().get()] = text;
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_EQ(text_of[static_cast<std::int32_t>(indices[i])], schem_block_state_text(*registry, blocks[i]))
                << "entry " << i << (native ? " native" : " frame");
        }
    }
}

TEST_F(SchemWriter, MissingSubchunkWritesAir) {
    // Only the upper subchunk holds a block; the lower one is never materialised.
    std::vector<std::uint32_t> blocks(32, air);
    // With a width and length of 1 the array index is the height, and 20 lies in the second
    // subchunk, which covers 16 to 31.
    blocks[20] = stone;
    DenseStructure structure({1, 32, 1}, blocks, air);
    ASSERT_TRUE(write(structure, 3).ok);
    auto root = read_document();
    const std::vector<std::uint32_t> indices = block_indices(*root, 3);
    ASSERT_EQ(indices.size(), 32u);
    // Air comes first from the bottom and takes index 0 in this layout, which leaves 1 for stone.
    for (std::size_t y = 0; y < 32; ++y) EXPECT_EQ(indices[y], y == 20 ? 1u : 0u) << y;
}

// Two ids, one with the namespace and one without, both spell "minecraft:stone". Palette entries
// must be keyed by text, since a compound cannot hold the same name twice and the second index
// would have no entry.
TEST_F(SchemWriter, EqualTextsShareOneEntry) {
    RuntimeRegistry local;
    RegistryTables tables;
    tables.java_states_by_id[5] = BlockState{"minecraft:stone", {}, 0};
    tables.java_states_by_id[6] = BlockState{"stone", {}, 0};
    local.install_tables(std::move(tables));
    DenseStructure structure({3, 1, 1}, {5, 6, 5}, local.air_runtime_id);
    ASSERT_TRUE(write_schem(structure, local, 3, output, {}).ok);
    auto root = read_document();
    EXPECT_EQ(block_indices(*root, 3), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(root->at("Blocks").at("Palette").as<nbt::tag_compound>(),
              (nbt::tag_compound{{"minecraft:stone", std::int32_t(0)}}));
}

// The properties are listed out of order on purpose. Byte values come out as true or false, while
// the int 3 and the string x keep their spelling. Id 7 is not in the table and falls back to the
// air text.
TEST_F(SchemWriter, TextSortsPropertiesAndSpellsFlags) {
    RuntimeRegistry local;
    RegistryTables tables;
    tables.java_states_by_id[5] = BlockState{"oak_log",
                                             {{"waterlogged", BlockStatePropertyType::byte_value, "0"},
                                              {"axis", BlockStatePropertyType::string_value, "x"},
                                              {"lit", BlockStatePropertyType::byte_value, "1"},
                                              {"age", BlockStatePropertyType::int_value, "3"}},
                                             0};
    tables.java_states_by_id[6] = BlockState{"mod:thing", {}, 0};
    local.install_tables(std::move(tables));
    EXPECT_EQ(schem_block_state_text(local, 5), "minecraft:oak_log[age=3,axis=x,lit=true,waterlogged=false]");
    EXPECT_EQ(schem_block_state_text(local, 6), "mod:thing");
    EXPECT_EQ(schem_block_state_text(local, 7), "minecraft:air");
}

// One row of the table below, filled by position, so a reordered or added field means changing
// every row.
struct CheckCase {
    const char* label;
    Size size;
    StructureId format;
    std::uint64_t budget;
    // A window of 0 sets no chunk limit: the width_max case needs 2048 chunks in one row and still
    // succeeds with it.
    std::uint64_t window;
    bool spool;
    const char* message;  // empty: the write succeeds
};

class SchemWriterChecks : public SchemWriter, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SchemWriterChecks, MessageOrSuccess) {
    const CheckCase& c = GetParam();
    // Sizes beyond what is worth materialising come from a structure without blocks.
    class Empty : public DenseStructure {
    public:
        using DenseStructure::DenseStructure;
        // The base version would index the block vector, which is empty here. Columns without
        // subchunks read as air, so a large size costs no memory for blocks.
        Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
            ChunkDataMap map;
            for (const ChunkPos& pos : positions) map[pos];
            return make_value(std::move(map));
        }
    } empty(c.size, {}, air);
    ConversionOptions options;
    options.limits.soft_memory_budget = c.budget;
    options.limits.max_in_flight_chunks = c.window;
    options.limits.allow_temporary_spool = c.spool;
    const Result<void> result = write(empty, c.format, options);
    // The error text is empty on success, so this one comparison covers passing and failing cases
    // alike.
    EXPECT_EQ(result.error, c.message);
    EXPECT_EQ(result.ok, std::string(c.message).empty());
    // Each case has a fresh folder, so a file here can only come from this write; a refused write
    // must not leave one.
    EXPECT_EQ(fs::exists(output), result.ok);
}

constexpr const char* kSizeMessage = "Schem 输出尺寸无效、超过 int16 或体积超过 int32";
// Large enough that the cases using it are decided by their other fields and not by memory.
constexpr std::uint64_t kBudget = 471'859'200;

// Most cases sit right at a limit. 2048 x 2048 x 512 is 2^31, one more than an int32 holds,
// although each side fits an int16. A width of 33 spans three chunks (16 + 16 + 1), so a window of
// 3 passes and 2 fails. The same row needs 3 x 65,536 bytes of budget, and row_window offers one
// byte less.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemWriterChecks,
    ::testing::Values(
        CheckCase{"format", {1, 1, 1}, 4, kBudget, 0, true, "Schem writer 收到不支持的格式"},
        CheckCase{"spool", {1, 1, 1}, 2, kBudget, 0, false,
                  "capability error: Schem writer 需要临时 BlockData spool，allow_temporary_spool=false"},
        CheckCase{"budget_below", {1, 1, 1}, 2, 65'535, 0, true, "Schem writer soft_memory_budget 至少需要 64 KiB"},
        CheckCase{"budget_exact", {1, 1, 1}, 2, 65'536, 0, true, ""},
        CheckCase{"width_max", {32'767, 1, 1}, 3, kBudget, 0, true, ""},
        CheckCase{"width_over", {32'768, 1, 1}, 3, kBudget, 0, true, kSizeMessage},
        CheckCase{"zero", {0, 1, 1}, 3, kBudget, 0, true, kSizeMessage},
        CheckCase{"volume_over", {2048, 2048, 512}, 3, kBudget, 0, true, kSizeMessage},
        CheckCase{"window_equal", {33, 1, 1}, 3, kBudget, 3, true, ""},
        CheckCase{"window_short", {33, 1, 1}, 3, kBudget, 2, true,
                  "Schem writer 无法在 max_in_flight_chunks 窗口内保持整行 chunk；请增大窗口或使用直接流式 reader"},
        CheckCase{"row_window", {33, 1, 1}, 2, 65'536 * 3 - 1, 0, true,
                  "Schem writer 的单行 chunk 窗口超过 soft_memory_budget；无法安全物化输入"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// Stripe files of this process only: other test programs run beside this one
// and write stripes of their own into the same temporary folder.
std::vector<fs::path> stripe_files() {
    // The dash after the process id matters: without it, process 12 would also pick up the files
    // of process 123.
    const std::string own_prefix = "korvel_schem_" + std::to_string(platform::process_id()) + "-";
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty range instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(platform::system_temp_directory(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(own_prefix, 0) == 0 && entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    // Directory order is unspecified, and callers compare whole lists from before and after a
    // write.
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(SchemWriter, FailureKeepsTheEarlierOutputAndRemovesStripes) {
    testkit::write_file_text(output, "earlier");
    const auto before = stripe_files();
    std::vector<std::uint32_t> blocks(16 * 40, stone);
    DenseStructure structure({1, 1, 40 * 16}, blocks, air);
    // The length of 640 makes 40 rows of chunks, and the third request fails, so the error arrives
    // in the middle of the work, after two rows were delivered.
    structure.fail_on_call = 2;
    const Result<void> result = write(structure, 2);
    EXPECT_EQ(result.error, "生成 Schem chunks 失败: planned failure");
    EXPECT_EQ(testkit::read_file_bytes(output), (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(stripe_files(), before);
    // The call counter is not reset, but it never equals -1, so the same structure now writes to
    // the end.
    structure.fail_on_call = -1;
    ASSERT_TRUE(write(structure, 2).ok);
    EXPECT_EQ(stripe_files(), before);
    EXPECT_EQ(read_gzip_nbt(output).first, "Schematic");
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(dir.path())) leftovers.push_back(entry.path().filename());
    // Listing the whole folder also catches a partial output left beside the target under another
    // name.
    EXPECT_EQ(leftovers, std::vector<fs::path>{"out.schem"});
}

// The parent folders do not exist and the writer does not create them; the message carries the
// full path and the system's reason.
TEST_F(SchemWriter, UnwritableOutputNamesThePath) {
    DenseStructure structure({1, 1, 1}, {stone}, air);
    const fs::path missing = dir / "no" / "such" / "out.schem";
    const Result<void> result = write_schem(structure, *registry, 2, missing, {});
    EXPECT_EQ(result.error, "无法创建 Schem: " + missing.string() + ": No such file or directory");
}

// The failure keeps its text and adds the cause: a folder where the file
// belongs, or the system's text of a full disk.
TEST_F(SchemWriter, FailedOutputNamesItsCause) {
    // About a bit a block after deflate: some 130 KB, twice what the small disk holds.
    std::vector<std::uint32_t> blocks(128 * 64 * 128);
    // A fixed seed gives the same blocks on every run, so the compressed size does not vary
    // between runs.
    std::uint32_t state = 7;
    for (auto& block : blocks) {
        state = state * 1664525u + 1013904223u;
        // The top four bits are used because the low bits of such a generator repeat after short
        // periods and would compress far too well. Values 0 to 7 of 16 pick stone, so about half
        // the 1,048,576 blocks are stone.
        block = (state >> 28) < 8 ? stone : air;
    }
    DenseStructure structure({128, 64, 128}, blocks, air);
    fs::create_directories(dir / "folder.schem");
    const Result<void> folder = write_schem(structure, *registry, 2, dir / "folder.schem", {});
    EXPECT_EQ(folder.error, "无法创建 Schem: " + (dir / "folder.schem").string() + ": Is a directory");
    // The failed write must not have removed or replaced the folder that stood in its way.
    EXPECT_TRUE(fs::is_directory(dir / "folder.schem"));

    testkit::SmallTmpfs small(dir / "small");
    // Skipping this late still keeps the folder checks above, which have already run.
    if (small.path().empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const Result<void> full = write_schem(structure, *registry, 2, small.path() / "out.schem", {});
    // A full disk stops the gzip stream mid-document, so the serialiser's text leads.
    EXPECT_FALSE(full.ok);
    EXPECT_NE(full.error.find("No space left on device"), std::string::npos) << full.error;
}

}  // namespace
}  // namespace korvel::schem_world_test
