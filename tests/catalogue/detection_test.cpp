/*
 * Checks how detect_format turns a path into a catalogue row. Each test builds real files or
 * folders in a temporary directory and compares the resulting id or the exact error text. The
 * cases fix the precedence: telling content wins over the extension, the extension settles what
 * content leaves open, and folders are judged by what they hold. Successful cases mostly go
 * through detect_id, while failures call detect_format directly to read the error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/format_detection.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Uses EXPECT because GoogleTest's fatal assertions cannot return from a function with a return
// value. After a failed detection the id is still returned, so the caller's comparison runs as
// well.
StructureId detect_id(const fs::path& path) {
    auto result = detect_format(path);
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.id;
}

// Each value is cut to its low byte, so a list can mix character literals and hex numbers.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

struct ByteCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    StructureId expected;
};

// PK bytes give 6 even under .schem, whereas 0x1F 0x8B is shared by several formats and leaves the
// choice to the extension: 1 for .schematic, 16 for .buildingx, 4 for .LITEMATIC. The upper-case
// names also show that extension case is ignored.
TEST(FormatDetection, LeadingBytesAndExtensions) {
    TempDir dir;
    const std::vector<ByteCase> cases = {
        {"x.schem", {}, 2},                                      // empty: extension fallback, first row
        {"a.sibi", {}, 33},
        {"h.bin", bytes_of({'H', '4', 0}), 33},
        {"i.dat", bytes_of({'I', 'B', 'I'}), 12},
        {"c.dat", bytes_of({'B', 'C', 'F', 1}), 34},
        {"b.dat", bytes_of({'B', 'D', '@'}), 7},
        {"k.construction", bytes_of({'c', 'o', 'n'}), 8},
        {"world.zip", bytes_of({'P', 'K', 3, 4}), 6},
        {"any.schem", bytes_of({'P', 'K', 3, 4}), 6},
        {"a.buildingx", bytes_of({0x1F, 0x8B, 8}), 16},
        {"a.schematic", bytes_of({0x1F, 0x8B, 8}), 1},
        {"z.building", bytes_of({0x78, 0x9C}), 15},
        {"y.building", bytes_of({0x28, 0x15}), 15},
        {"w.building", bytes_of({0x28, 0x16}), 15},               // probe undecided, then extension
        {"g.reb", bytes_of({0x78, 0x9C}), 23},
        {"f.fhbuild", bytes_of({0x78, 0x01}), 31},
        {"t.TIBI", bytes_of({1, 2, 3}), 35},
        {"n.np", bytes_of({0x91}), 37},
        {"s.bds", bytes_of({0x91}), 32},
        {"nbt.mcstructure", bytes_of({0x0A, 0, 0}), 5},
        {"nbt.dat", bytes_of({0x0A, 0, 0}), 5},
        {"axiom.bp", bytes_of({0x0A, 0xE5, 0xBB}), 9},
        {"lit.LITEMATIC", bytes_of({0x1F, 0x8B}), 4},
    };
    for (const auto& c : cases) {
        testkit::write_file_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(detect_id(dir / c.name), c.expected) << c.name;
    }
}

// A leading line feed is also how NBT compounds start: text formats that may
// begin with an empty line are not taken for MCStructure.
TEST(FormatDetection, LineFeedFirstKeepsTextFormats) {
    TempDir dir;
    testkit::write_file_text(dir / "a.json", "\n{\"version\": \"TimeBuilder\"}");
    testkit::write_file_text(dir / "b.json", "\nnot json");
    testkit::write_file_text(dir / "c.mcfunction", "\nsetblock 0 0 0 stone\n");
    testkit::write_file_text(dir / "d.txt", "\nfill 0 0 0 1 1 1 stone\n");
    testkit::write_file_text(dir / "e.bp", "\n");
    // The first byte is 0x0A, as in nbt.dat above, which gives 5. Here the JSON content is still
    // probed and yields 26.
    EXPECT_EQ(detect_id(dir / "a.json"), 26);
    // Content that is not JSON falls back to the first row listing .json.
    EXPECT_EQ(detect_id(dir / "b.json"), 13);
    EXPECT_EQ(detect_id(dir / "c.mcfunction"), 10);
    EXPECT_EQ(detect_id(dir / "d.txt"), 10);
    EXPECT_EQ(detect_id(dir / "e.bp"), 9);
}

TEST(FormatDetection, MissingPathAndUnknownFile) {
    TempDir dir;
    auto missing = detect_format(dir / "nothing.schem");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "文件不存在: " + (dir / "nothing.schem").string());
    testkit::write_file_text(dir / "notes.xyz", "hello");
    auto unknown = detect_format(dir / "notes.xyz");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "无法识别结构文件格式: " + (dir / "notes.xyz").string());
    // With no bytes and no extension there is nothing to decide by, so detection fails.
    testkit::write_file_text(dir / "noext", "");
    EXPECT_FALSE(detect_format(dir / "noext").ok);
}

TEST(FormatDetection, WorldFolders) {
    TempDir dir;
    const fs::path world = dir / "world";
    fs::create_directories(world / "db");
    // An empty level.dat is enough: together with the db folder its presence makes a world, and
    // its content is not needed.
    testkit::write_file_text(world / "level.dat", "");
    EXPECT_EQ(detect_id(world), 6);

    const fs::path fake = dir / "fake";
    fs::create_directories(fake);
    testkit::write_file_text(fake / "level.dat", "");
    // Here db is a regular file, so both names exist but the folder is still refused.
    testkit::write_file_text(fake / "db", "");
    auto failed = detect_format(fake);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "目录不是有效的 Bedrock world: " + fake.string());

    fs::create_directories(dir / "empty.schem");
    EXPECT_FALSE(detect_format(dir / "empty.schem").ok) << "a folder is never taken by its extension";
}

TEST(FormatDetection, DetectedRowIsACopyOfTheCatalogueRow) {
    TempDir dir;
    testkit::write_file_bytes(dir / "x.bdx", bytes_of({'B', 'D', '@'}));
    auto result = detect_format(dir / "x.bdx");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value.name, "BDX");
    EXPECT_EQ(result.value.capabilities(), 0x7Fu);
}

}  // namespace
}  // namespace korvel
