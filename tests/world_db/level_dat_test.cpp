// level.dat: the default of a new world, a world's own file and name left as
// they were, and files that are refused rather than overwritten or reported as written.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "world_storage/level_dat.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/world.hpp"
#include "world_test_support.hpp"

namespace {

using korvel::testkit::read_file_bytes;
using korvel::testkit::TempDir;
using korvel::testkit::write_file_bytes;
using worlddb_test::Bytes;
using worlddb_test::bytesOf;
using worlddb_test::hexOf;
using worlddb_test::textOf;

// Builds a whole level.dat: four header bytes, the payload length as four little-endian bytes, the
// payload, then any trailing bytes. Only the first header byte carries the value, so header must
// fit in one byte. The length leaves the trailing bytes out: the nine bytes of customPayload()
// give 09 00 00 00 whatever follows them.
Bytes levelDatFile(std::uint32_t header, const Bytes& payload, const Bytes& trailing = {}) {
    Bytes file = bytesOf({static_cast<int>(header), 0, 0, 0});
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    file.insert(file.end(), payload.begin(), payload.end());
    file.insert(file.end(), trailing.begin(), trailing.end());
    return file;
}

// A payload that is not the default: a compound holding one byte tag "x".
Bytes customPayload() { return bytesOf({0x0A, 0, 0, 0x01, 1, 0, 'x', 7, 0}); }

// A failed ASSERT here returns from this helper only; the calling test goes on to its own checks.
void openAndClose(const std::filesystem::path& folder) {
    auto opened = Delvane::World::open(folder);
    ASSERT_TRUE(opened.ok) << opened.error;
    const auto closed = opened.value.close();
    ASSERT_TRUE(closed.ok) << closed.error;
}

TEST(LevelDat, NewWorldGetsTheDefaultFile) {
    TempDir folder;
    auto opened = Delvane::World::open(folder.path());
    ASSERT_TRUE(opened.ok) << opened.error;
    // Written at opening already, before any close.
    const Bytes file = read_file_bytes(folder / "level.dat");
    // 8 bytes of header and length, then the 143 bytes of the default payload.
    ASSERT_EQ(file.size(), 151u);
    // 0A is the header value 10, and 8F is 143, the payload length, both little-endian.
    EXPECT_EQ(hexOf(Bytes(file.begin(), file.begin() + 8)), "0A 00 00 00 8F 00 00 00");
    EXPECT_EQ(Bytes(file.begin() + 8, file.end()), Delvane::detail::defaultLevelDat());
    EXPECT_EQ(textOf(read_file_bytes(folder / "levelname.txt")), "World");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "db"));
}

TEST(LevelDat, DefaultPayloadBytes) {
    const Bytes payload = Delvane::detail::defaultLevelDat();
    // The root's tag and empty name take 3 bytes, the seven tags 21, 19, 28, 15, 16, 21 and 19,
    // and the closing end tag 1. A changed version string or an added tag alters this sum and the
    // file size checked above.
    ASSERT_EQ(payload.size(), 143u);
    // A compound (0A) with an empty name, then a string tag (08) whose name is 0F 00, that is 15,
    // bytes long.
    Bytes start = bytesOf({0x0A, 0x00, 0x00, 0x08, 0x0F, 0x00});
    const Bytes name = bytesOf(std::string("baseGameVersion"));
    start.insert(start.end(), name.begin(), name.end());
    // The string's value: length 1 in two little-endian bytes, then 2A, an asterisk.
    for (const int b : {0x01, 0x00, 0x2A}) start.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
    // The end tag that closes the root compound.
    EXPECT_EQ(payload.back(), 0x00);
}

TEST(LevelDat, DefaultPayloadParsesWithAnIndependentNbtReader) {
    const auto module = korvel::testkit::node_modules_dir() / "prismarine-nbt";
    if (!std::filesystem::exists(module)) GTEST_SKIP() << "prismarine-nbt missing: " << module;
    TempDir folder;
    write_file_bytes(folder / "payload.nbt", Delvane::detail::defaultLevelDat());
    // Prints the root name, a bar, then each tag as key:type=value in stored order. Under node,
    // argv[2] is the first argument after the script's path, here the payload file.
    const std::string script =
        "const nbt=require('" + module.string() + "');"
        "const r=nbt.parseUncompressed(require('fs').readFileSync(process.argv[2]),'little');"
        "console.log(r.name+'|'+Object.entries(r.value).map(([k,v])=>k+':'+v.type+'='+v.value).join(','))";
    write_file_bytes(folder / "check.js", bytesOf(script));
    std::string output;
    ASSERT_EQ(korvel::testkit::run_command("node '" + (folder / "check.js").string() + "' '" +
                                               (folder / "payload.nbt").string() + "'",
                                           &output),
              0);
    // Nothing stands before the bar because the root's name is empty; the final newline comes from
    // console.log.
    EXPECT_EQ(output,
              "|baseGameVersion:string=*,LevelName:string=World,InventoryVersion:string=1.21.90,GameType:int=1,"
              "Generator:int=2,StorageVersion:int=9,WorldVersion:int=1\n");
}

struct DamagedFile {
    const char* name;
    Bytes file;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.name; }

class DamagedLevelDat : public ::testing::TestWithParam<DamagedFile> {};

// Replacing a damaged level.dat by the default would lose the world's
// settings; the world is refused and nothing of it created.
TEST_P(DamagedLevelDat, IsRefusedAndLeftAsItWas) {
    TempDir folder;
    write_file_bytes(folder / "level.dat", GetParam().file);
    const auto opened = Delvane::World::open(folder.path());
    EXPECT_FALSE(opened.ok);
    EXPECT_NE(opened.error.find("level.dat is damaged: "), std::string::npos) << opened.error;
    EXPECT_EQ(read_file_bytes(folder / "level.dat"), GetParam().file);
    // With neither the database folder nor levelname.txt present, the refusal must come before
    // open creates anything.
    EXPECT_FALSE(std::filesystem::exists(folder / "db"));
    EXPECT_FALSE(std::filesystem::exists(folder / "levelname.txt"));
}

// One byte short of the eight-byte prefix; a length of 9 with 2 bytes left; a length of
// 4294967295, which would wrap to 7 if 8 were added in 32 bits; and a file that exists but is
// empty, which must count as damaged, not as missing. The names become part of the test names, so
// they hold only letters.
INSTANTIATE_TEST_SUITE_P(Files, DamagedLevelDat,
                         ::testing::Values(DamagedFile{"sevenBytes", bytesOf({10, 0, 0, 0, 3, 0, 0})},
                                           DamagedFile{"lengthPastEnd", bytesOf({10, 0, 0, 0, 9, 0, 0, 0, 1, 2})},
                                           DamagedFile{"hugeLength", bytesOf({10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
                                           DamagedFile{"empty", Bytes{}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelDat, ReadableFileAndWorldNameAreLeftAsTheyWere) {
    TempDir folder;
    // Header 8 instead of the default's 10, and three bytes past the declared length: both are
    // accepted, and a rewrite from the parsed payload would lose them.
    const Bytes kept = levelDatFile(8, customPayload(), bytesOf({0xEE, 0xEE, 0xEE}));
    write_file_bytes(folder / "level.dat", kept);
    korvel::testkit::write_file_text(folder / "levelname.txt", "My Castle\n");
    openAndClose(folder.path());
    EXPECT_EQ(read_file_bytes(folder / "level.dat"), kept);
    EXPECT_EQ(textOf(read_file_bytes(folder / "levelname.txt")), "My Castle\n");
}

TEST(LevelDat, UnreadableFileIsRefusedAndNeverReplaced) {
    TempDir folder;
    // A folder in the place of level.dat exists but cannot be read as a file.
    std::filesystem::create_directories(folder / "level.dat" / "inside");
    korvel::testkit::write_file_text(folder / "levelname.txt", "Kept");
    const auto opened = Delvane::World::open(folder.path());
    EXPECT_FALSE(opened.ok);
    // The whole text is compared, so the message must name both the world folder and the level.dat
    // path.
    EXPECT_EQ(opened.error, "World::open failed: " + folder.path().string() +
                                ": level.dat is not a regular file: " + (folder / "level.dat").string());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "level.dat" / "inside"));
    EXPECT_EQ(textOf(read_file_bytes(folder / "levelname.txt")), "Kept");
}

TEST(LevelDat, WriteFailedAtOpenIsTriedAgainAndReportedAtClose) {
    TempDir folder;
    // A link into a missing folder: level.dat is missing and cannot be created.
    std::filesystem::create_symlink(folder / "missing" / "level.dat", folder / "level.dat");
    auto opened = Delvane::World::open(folder.path());
    // The failed write does not fail the open; it surfaces only from close().
    ASSERT_TRUE(opened.ok) << opened.error;
    const auto closed = opened.value.close();
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.error, "World::close: failed to open level.dat");
    // A close that reports an error still leaves the handle closed.
    EXPECT_FALSE(opened.value.isOpen());
    // Its database now exists: the world is no longer new and gets no default.
    std::filesystem::remove(folder / "level.dat");
    // The line above removed the link itself, so level.dat is now plainly absent while the db
    // folder remains.
    auto reopened = Delvane::World::open(folder.path());
    EXPECT_FALSE(reopened.ok);
    EXPECT_NE(reopened.error.find(": level.dat is missing: " + (folder / "level.dat").string()), std::string::npos)
        << reopened.error;
}

// /dev/full opens normally but refuses the data with a no-space error, which buffered output may
// notice only when flushed.
TEST(LevelDat, WriteThatFailsOnlyWhenFlushedIsReportedAsFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
    TempDir folder;
    const auto world = Delvane::detail::NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(world);
    // Set by hand, since this test works on the database layer directly and the last check needs
    // the flag to start out true.
    world->levelDatPending = true;
    // Removing an absent file is no error, whereas create_symlink would throw if the name were
    // still taken.
    std::filesystem::remove(folder / "level.dat");
    std::filesystem::create_symlink("/dev/full", folder / "level.dat");
    EXPECT_EQ(world->writeLevelDat(), "failed to write level.dat");
    // A failed write must leave the flag set, or the file would pass for written.
    EXPECT_TRUE(world->levelDatPending);
}

}  // namespace
