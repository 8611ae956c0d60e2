/*
 * Checks ZIP extraction against archives written by Python's zipfile and the zip command, against
 * worlds saved by the game, and against archives from build_zip. Tests of damaged input build a
 * valid archive, overwrite fields through the recorded offsets, extract it with extract_bytes and
 * compare the error text. Where the local header and the directory repeat a value, a test that
 * aims at a later check patches both, because a difference between the two is reported first.
 * Messages are compared in full or by their beginning, so rewording one in the reader means
 * changing it here as well. Tests that extract create their own TempDir.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"
#include "world/zip_reader.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using namespace korvel;
using namespace korvel::ziptest;
using korvel::testkit::TempDir;

namespace {

// Writes the archive to in.zip and extracts it into out under the same directory, so callers look
// for results in dir / "out". A limit of 0 sets no cap on the total size: tests that leave it out
// expect files with content to be extracted.
Result<void> extract_bytes(const TempDir& dir, const std::vector<std::uint8_t>& bytes, std::uint64_t limit = 0) {
    testkit::write_file_bytes(dir / "in.zip", bytes);
    return extract_zip_archive(dir / "in.zip", dir / "out", limit);
}

// Runs a python3 script (given as text) with arguments; the test fails when it does.
void run_python(const TempDir& dir, const std::string& script, const std::string& arguments) {
    testkit::write_file_text(dir / "script.py", script);
    std::string output;
    // The arguments reach the shell unchanged. This lets a caller append a pipe or a redirection,
    // but it must quote its own paths. Error output is merged into the captured text, which the
    // assertion prints when the status is not 0.
    const int status = testkit::run_command("python3 '" + (dir / "script.py").string() + "' " + arguments + " 2>&1", &output);
    ASSERT_EQ(status, 0) << output;
}

// Removes or inserts bytes before the end record, keeping the directory's offset right.
void erase_bytes(BuiltArchive& a, std::size_t at, std::size_t count) {
    // The range must lie before the first central header, because all central offsets and the
    // directory offset in the end record drop by count. local_offsets and data_offsets are left as
    // they were, so do not use those behind the range afterwards.
    a.bytes.erase(a.bytes.begin() + static_cast<std::ptrdiff_t>(at), a.bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    // Has to happen before the put_u32 below, which finds the end record in the shortened bytes
    // through this offset.
    a.end_offset -= count;
    for (std::size_t& offset : a.central_offsets) offset -= count;
    a.put_u32(a.end_offset + kEndDirectoryOffset, a.get_u32(a.end_offset + kEndDirectoryOffset) - static_cast<std::uint32_t>(count));
}

// Adds zero bytes and moves end_offset only. That is enough for bytes placed right before the end
// record: the directory starts earlier, so its offset stays the same. The directory size is left
// for the caller to raise.
void insert_bytes(BuiltArchive& a, std::size_t at, std::size_t count) {
    a.bytes.insert(a.bytes.begin() + static_cast<std::ptrdiff_t>(at), count, 0);
    a.end_offset += count;
}

// A backward search from position 0 can match only at the very start, so a long text is not
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Gives the same bytes for the same size and seed, so a failure can be repeated. Blocks of 4,096
// bytes alternate, letters first: 3,000 bytes hold no noise at all, while 10,000 hold it at
// positions 4,096 to 8,191.
std::string patterned(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        // Steps for every byte, in the letter blocks too, and wraps modulo 2^32 because the type
        // is unsigned. The noise is taken from the top byte, as the low bits of such a generator
        // repeat after a few steps.
        state = state * 1103515245u + 12345u;
        // Half predictable text, half noise, so that DEFLATE has work of both kinds.
        data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + (i % 26)) : static_cast<char>(state >> 24);
    }
    return data;
}

}  // namespace

// Covers a folder entry, both methods, an empty deflated file and a name outside ASCII.
// folder/deep has no entry of its own, so the reader must create missing parent folders itself.
TEST(ZipReader, ExtractsArchivesWrittenByPythonZipfile) {
    TempDir dir;
    const std::string big = patterned(300000, 7);
    testkit::write_file_text(dir / "big.bin", big);
    run_python(dir, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('folder/'), b'')
    z.writestr('folder/stored.txt', b'stored bytes', compress_type=zipfile.ZIP_STORED)
    z.writestr('folder/deep/deflated.txt', b'deflated ' * 1000, compress_type=zipfile.ZIP_DEFLATED)
    z.write(sys.argv[2], 'big.bin', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('empty.txt', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('\u4e16\u754c/level.dat', b'\x08\x00\x00\x00', compress_type=zipfile.ZIP_STORED)
)",
               "'" + (dir / "py.zip").string() + "' '" + (dir / "big.bin").string() + "'");
    const Result<void> result = extract_zip_archive(dir / "py.zip", dir / "out", 0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(fs::is_directory(dir / "out/folder"));
    EXPECT_EQ(testkit::read_file_text(dir / "out/folder/stored.txt"), "stored bytes");
    std::string repeated;
    for (int i = 0; i < 1000; ++i) repeated += "deflated ";
    EXPECT_EQ(testkit::read_file_text(dir / "out/folder/deep/deflated.txt"), repeated);
    EXPECT_EQ(testkit::read_file_text(dir / "out/big.bin"), big);
    EXPECT_TRUE(fs::exists(dir / "out/empty.txt"));
    EXPECT_EQ(fs::file_size(dir / "out/empty.txt"), 0u);
    // The length is given because the content includes zero bytes; without it the expected string
    // would end after the first byte.
    EXPECT_EQ(testkit::read_file_text(dir / "out" / fs::path(u8"\u4e16\u754c/level.dat")), std::string("\x08\0\0\0", 4));
}

TEST(ZipReader, ExtractsArchivesWrittenByTheZipCommand) {
    TempDir dir;
    fs::create_directories(dir / "src/db");
    const std::string table = patterned(200000, 3);
    testkit::write_file_text(dir / "src/db/000005.ldb", table);
    testkit::write_file_text(dir / "src/level.dat", "level");
    // The options run the same tree through storing, default compression and the strongest level.
    for (const char* options : {"-q -r -0", "-q -r", "-q -r -9"}) {
        SCOPED_TRACE(options);
        // zip updates an archive that already exists, so without this the later rounds would start
        // from the entries of the earlier one. Clearing out keeps files left by the previous round
        // from satisfying the checks.
        fs::remove(dir / "cmd.zip");
        fs::remove_all(dir / "out");
        // Running inside src makes the stored names relative to it, so the table appears as
        // db/000005.ldb and not under its full path.
        ASSERT_EQ(testkit::run_command("cd '" + (dir / "src").string() + "' && zip " + options + " '" +
                                       (dir / "cmd.zip").string() + "' ."),
                  0);
        const Result<void> result = extract_zip_archive(dir / "cmd.zip", dir / "out", 0);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(testkit::read_file_text(dir / "out/db/000005.ldb"), table);
        EXPECT_EQ(testkit::read_file_text(dir / "out/level.dat"), "level");
    }
}

// Sizes and CRC are unknown when a streamed local header is written, so the reader must rely on
// the directory and check the descriptor behind the data. -fz- keeps zip from using ZIP64 for
// input of unknown length, which the reader refuses. Reading standard input, zip also names the
// entry "-", hence the odd path checked below.
TEST(ZipReader, ExtractsStreamedEntriesWithSignedDataDescriptors) {
    TempDir dir;
    const std::string data = patterned(150000, 11);
    testkit::write_file_text(dir / "data.bin", data);
    // Written to a pipe, neither tool can seek back, so both follow each entry by a data descriptor.
    ASSERT_EQ(testkit::run_command("zip -fz- -q - - < '" + (dir / "data.bin").string() + "' | cat > '" +
                                   (dir / "zip.zip").string() + "'"),
              0);
    // The arguments end in a pipe to cat, so the script's standard output cannot seek and cat is
    // what writes py.zip. Redirecting straight to the file would let zipfile go back and fill in
    // the header.
    run_python(dir, R"(
import sys, zipfile
with open(sys.argv[2], 'rb') as f: data = f.read()
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('streamed.bin', 'w') as e: e.write(data)
    with z.open('empty.bin', 'w') as e: pass
)",
               "'" + (dir / "py.zip").string() + "' '" + (dir / "data.bin").string() + "' | cat > '" +
                   (dir / "py.zip").string() + "'");
    // Confirms that the tools produced what this test depends on. Byte 6 is the low byte of the
    // first local header's flags, where 0x08 announces a descriptor. The size check makes sure
    // that a complete 30-byte header is there before it is read.
    for (const char* archive : {"zip.zip", "py.zip"}) {
        const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(dir / archive);
        ASSERT_GT(bytes.size(), 30u);
        EXPECT_EQ(bytes[6] & 0x08, 0x08) << archive << " has no data descriptor";
    }
    Result<void> result = extract_zip_archive(dir / "zip.zip", dir / "out", 0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(testkit::read_file_text(dir / "out/-"), data);
    result = extract_zip_archive(dir / "py.zip", dir / "out2", 0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(testkit::read_file_text(dir / "out2/streamed.bin"), data);
    EXPECT_EQ(fs::file_size(dir / "out2/empty.bin"), 0u);
}

// Tries both forms with stored and deflated data. No flag tells a 12-byte unsigned descriptor from
// a 16-byte signed one, so the reader must find out from the bytes. Two entries are used because
// the bytes after a descriptor differ: behind a.txt comes another local header, behind b.txt the
// central directory.
TEST(ZipReader, AcceptsDataDescriptorsWithAndWithoutSignature) {
    for (const Descriptor descriptor : {Descriptor::with_signature, Descriptor::without_signature}) {
        for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
            TempDir dir;
            const BuiltArchive archive =
                build_zip({{"a.txt", "alpha alpha alpha", method, descriptor}, {"b.txt", "beta", method, descriptor}});
            const Result<void> result = extract_bytes(dir, archive.bytes);
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(testkit::read_file_text(dir / "out/a.txt"), "alpha alpha alpha");
            EXPECT_EQ(testkit::read_file_text(dir / "out/b.txt"), "beta");
        }
    }
}

TEST(ZipReader, FindsTheEndRecordBehindALongCommentHoldingADecoy) {
    TempDir dir;
    // A decoy end record whose comment length does not reach the end of the file.
    std::string decoy("PK\x05\x06", 4);
    // After the 4-byte signature come 16 zero bytes and a comment length of 16, stored low byte
    // first. That makes a full 22-byte record, but 65,513 bytes follow it in the comment, so the
    // length does not fit.
    decoy += std::string(16, '\0');
    decoy += std::string("\x10\x00", 2);
    // 65,535 is the longest comment the 16-bit field can state. It puts the real end record as far
    // from the end of the file as it can be, 22 + 65,535 = 65,557 bytes, so the search has to
    // cover that whole span.
    const std::string comment = decoy + std::string(65535 - decoy.size(), 'c');
    testkit::write_file_text(dir / "comment.bin", comment);
    run_python(dir, R"(
import sys, zipfile
with open(sys.argv[2], 'rb') as f: comment = f.read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('inside.txt', b'found me', compress_type=zipfile.ZIP_DEFLATED)
    z.comment = comment
)",
               "'" + (dir / "c.zip").string() + "' '" + (dir / "comment.bin").string() + "'");
    const Result<void> result = extract_zip_archive(dir / "c.zip", dir / "out", 0);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(testkit::read_file_text(dir / "out/inside.txt"), "found me");
}

TEST(ZipReader, TakesADecoyWhoseOwnCommentReachesTheEnd) {
    TempDir dir;
    // The last record that fits the end of the file wins, even inside a comment:
    // this one claims an empty archive, so nothing is extracted.
    std::string decoy("PK\x05\x06", 4);
    // Eighteen zero bytes complete a 22-byte record with no entries and a comment length of 0,
    // ending exactly where the file ends. The real record fits too, with its 24-byte comment, so
    // the direction of the search decides.
    decoy += std::string(18, '\0');
    BuiltArchive archive = build_zip({{"real.txt", "real", 8}}, "xx" + decoy);
    const Result<void> result = extract_bytes(dir, archive.bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::exists(dir / "out/real.txt"));
}

TEST(ZipReader, SafeNameRules) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Slash and backslash both separate components. A component that is exactly ".." is refused
    // wherever it stands, but "..a" and "a.." are ordinary names. Empty and "." components are
    // accepted inside a relative path, while a leading separator, a drive prefix, an empty name
    // and an embedded zero byte are not. That last case needs its explicit length, or the string
    // would stop at "a".
    const Case cases[] = {
        {"level.dat", true},   {"db/CURRENT", true},    {"a/./b", true},       {"a//b", true},
        {"a\\b", true},        {"./x", true},           {"..a", true},         {"a..", true},
        {"../evil", false},    {"/abs", false},         {"\\abs", false},      {"C:x", false},
        {"a/../b", false},     {"a\\..\\b", false},     {"..", false},         {"a/..", false},
        {"", false},           {std::string("a\0b", 3), false},               {"d:", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_safe_zip_entry_path(c.name), c.safe) << c.name;
}

TEST(ZipReader, RefusesUnsafeEntryNames) {
    for (const std::string name : {"../evil", "/abs", "\\abs", "C:x", "a/../b", "x\\..\\..\\y"}) {
        TempDir dir;
        const Result<void> result = extract_bytes(dir, build_zip({{name, "bad", 0}}).bytes);
        EXPECT_FALSE(result.ok) << name;
        // The message repeats the name exactly as stored, with its backslashes and before any
        // normalising.
        EXPECT_EQ(result.error, "ZIP entry 路径不安全: " + name);
        // From dir / "out" the name "../evil" leads to this path, so a file here would mean that
        // something was written outside the destination.
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }
}

// Empty and "." components vanish from the path, and a backslash starts a new folder even on
// systems where it may be part of a file name. The checks read the files back under the shortened
// paths.
TEST(ZipReader, NormalisesSafeNamesAndBackslashes) {
    TempDir dir;
    const Result<void> result = extract_bytes(
        dir, build_zip({{"a/./b", "one", 0}, {"c//d", "two", 8}, {"win\\sub\\file.txt", "three", 8}}).bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(testkit::read_file_text(dir / "out/a/b"), "one");
    EXPECT_EQ(testkit::read_file_text(dir / "out/c/d"), "two");
    EXPECT_EQ(testkit::read_file_text(dir / "out/win/sub/file.txt"), "three");
}

// The byte E9 would need continuation bytes after it in UTF-8, but a dot follows. The message
// spells it as the four characters \xE9, so the error text stays valid UTF-8 itself.
TEST(ZipReader, RefusesNamesThatAreNotUtf8WithAReadableMessage) {
    TempDir dir;
    const Result<void> result = extract_bytes(dir, build_zip({{"caf\xe9.txt", "x", 0}}).bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "ZIP entry 路径无效: caf\\xE9.txt");
}

// A name ending in a slash or a backslash denotes a folder. Emptiness has to be judged by the
// uncompressed size, since a deflated folder entry still has two bytes of data, and a descriptor
// may follow even then.
TEST(ZipReader, DirectoryEntriesMustBeEmpty) {
    TempDir dir;
    // Stored, and deflated as an empty stream of two bytes (Python's writestr
    // alone, Java's ZipOutputStream with a signed data descriptor).
    Result<void> result = extract_bytes(dir, build_zip({{"dir/", "", 0},
                                                        {"dir\\sub\\", "", 0},
                                                        {"deflated/", "", 8},
                                                        {"java/", "", 8, Descriptor::with_signature},
                                                        {"bare/", "", 8, Descriptor::without_signature}})
                                                 .bytes);
    ASSERT_TRUE(result.ok) << result.error;
    for (const char* folder : {"dir/sub", "deflated", "java", "bare"}) {
        EXPECT_TRUE(fs::is_directory(dir / "out" / folder)) << folder;
    }

    TempDir bad;
    // Nine stored bytes under a folder name are an error; they are not silently dropped.
    result = extract_bytes(bad, build_zip({{"dir/", "not empty", 0}}).bytes);
    EXPECT_EQ(result.error, "ZIP 目录 entry 长度无效: dir/");
}

// Entries 0 and 2 meet at the same path once "./" is dropped, entries 1 and 3 are the same folder,
// and entries 4 and 5 the same file. The later one wins on disk, and the earlier one is reported
// with the position and length of both its central header and its local record.
TEST(ZipReader, ListsTheEntriesALaterOneOfTheSamePathReplaced) {
    TempDir dir;
    const BuiltArchive a = build_zip({{"a.txt", "one", 8, Descriptor::with_signature},
                                      {"dir/", "", 8},
                                      {"./a.txt", "two", 0},
                                      {"dir/", "", 0},
                                      {"b.txt", "three", 8, Descriptor::without_signature},
                                      {"b.txt", "four", 8}});
    testkit::write_file_bytes(dir / "in.zip", a.bytes);
    std::vector<zip::EntryBytes> shadowed;
    const Result<void> result = extract_zip_archive(dir / "in.zip", dir / "out", 0, {}, &shadowed);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(testkit::read_file_text(dir / "out/a.txt"), "two");
    EXPECT_EQ(testkit::read_file_text(dir / "out/b.txt"), "four");
    struct Expected {
        const char* path;
        std::size_t entry;
        std::size_t name_length;
    };
    // Replaced entries are listed in archive order, here 0, 1 and 4. The path of a folder loses
    // its slash, but name_length counts the stored name, so "dir/" gives 4. No replaced entry is
    // the last in the archive, so the lookup of e.entry + 1 below stays in range.
    const Expected expected[] = {{"a.txt", 0, 5}, {"dir", 1, 4}, {"b.txt", 4, 5}};
    ASSERT_EQ(shadowed.size(), std::size(expected));
    for (std::size_t i = 0; i < shadowed.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(shadowed[i].path, e.path);
        EXPECT_EQ(shadowed[i].central_offset, a.central_offsets[e.entry]) << e.path;
        // 46 bytes is the fixed part of a central header. build_zip writes neither an extra field
        // nor an entry comment, so only the name adds to it.
        EXPECT_EQ(shadowed[i].central_size, 46 + e.name_length) << e.path;
        EXPECT_EQ(shadowed[i].record_offset, a.local_offsets[e.entry]) << e.path;
        // Each record, data descriptor included, ends where the next begins.
        EXPECT_EQ(shadowed[i].record_size, a.local_offsets[e.entry + 1] - a.local_offsets[e.entry]) << e.path;
    }
}

// Copies of replaced entries must not share bytes either, or folder entries
// pointing at one large record would make the write-back copy it many times.
TEST(ZipReader, RefusesReplacedEntriesThatShareTheirRecord) {
    TempDir dir;
    BuiltArchive a = build_zip({{"d/", "", 8}, {"d/", "", 8}, {"d/", "", 8}});
    constexpr std::size_t kCentralLocalOffset = 42;
    // Points the second and third headers at the record of the first. Its name, method, CRC and
    // sizes match theirs, so the shared bytes are the only thing left to object to. The first two
    // entries are replaced ones, which shows that the overlap check covers them as well.
    for (std::size_t entry : {1, 2}) a.put_u32(a.central_offsets[entry] + kCentralLocalOffset, 0);
    testkit::write_file_bytes(dir / "in.zip", a.bytes);
    std::vector<zip::EntryBytes> shadowed;
    const Result<void> result = extract_zip_archive(dir / "in.zip", dir / "out", 0, {}, &shadowed);
    EXPECT_EQ(result.error, "ZIP entry 数据区与其他 entry 重叠: d/");
}

TEST(ZipReader, LocalNameMustMatchTheCentralName) {
    TempDir dir;
    BuiltArchive archive = build_zip({{"name.txt", "data", 0}});
    // The fixed part of a local header has 30 bytes, so this is the first letter of the name. The
    // directory still says name.txt while the local header now says Name.txt.
    archive.bytes[archive.local_offsets[0] + 30] = 'N';
    EXPECT_EQ(extract_bytes(dir, archive.bytes).error, "ZIP local header 名称不匹配");
}

TEST(ZipReader, RefusesZip64Markers) {
    TempDir dir;
    BuiltArchive archive = build_zip({{"a", "x", 0}});
    // Both counts are changed together, because counts that differ are reported as a split
    // archive.
    archive.put_u16(archive.end_offset + kEndEntriesHere, 0xFFFF);
    archive.put_u16(archive.end_offset + kEndEntries, 0xFFFF);
    EXPECT_EQ(extract_bytes(dir, archive.bytes).error, "不支持 ZIP64");
}

TEST(ZipReader, RefusesAnArchiveClaiming65535EntriesEvenWhenItHoldsThem) {
    TempDir dir;
    std::vector<BuildEntry> entries;
    // 65,535 is 0xFFFF, the value that marks ZIP64 in the count field. A true count of that size
    // cannot be told from the marker, so the reader refuses it even though the directory is
    // complete. The numbers serve as names to keep every path distinct.
    for (int i = 0; i < 65535; ++i) entries.push_back({std::to_string(i), "", 0});
    const BuiltArchive archive = build_zip(entries);
    EXPECT_EQ(extract_bytes(dir, archive.bytes).error, "不支持 ZIP64");
}

TEST(ZipReader, DeclaredSizeLimitStopsBeforeTheEntryThatPassesIt) {
    TempDir dir;
    const std::string sixty(60, 's');
    // The first 60 bytes fit under 100, but 60 + 60 = 120 does not. The limit is applied entry by
    // entry, so the file already extracted stays in place.
    const Result<void> result = extract_bytes(dir, build_zip({{"one", sixty, 8}, {"two", sixty, 8}}).bytes, 100);
    EXPECT_EQ(result.error, "ZIP 解压总量超过 temporary_file_limit_bytes");
    EXPECT_EQ(testkit::read_file_text(dir / "out/one"), sixty);
    EXPECT_FALSE(fs::exists(dir / "out/two"));

    TempDir exact;
    // The limit is inclusive: a total of exactly 120 passes.
    EXPECT_TRUE(extract_bytes(exact, build_zip({{"one", sixty, 8}, {"two", sixty, 8}}).bytes, 120).ok);
}

TEST(ZipReader, ReportsEachStructuralMismatch) {
    // patch alters a freshly built archive, and message is the complete expected error. A case
    // therefore also fixes which check reports the damage when several could.
    struct Case {
        const char* what;
        std::vector<BuildEntry> entries;
        std::function<void(BuiltArchive&)> patch;
        std::string message;
    };
    // The text has 54 bytes, the length against which the false sizes 3, 10 and 1,000 below are
    // wrong.
    const std::string text = "some text to be compressed, some text to be compressed";
    const std::vector<BuildEntry> stored{{"s.txt", text, 0}};
    const std::vector<BuildEntry> deflated{{"d.txt", text, 8}};
    // The second entry puts a local header, and not the directory, directly behind the data of
    // d.txt. The case with a compressed size that is too large needs this.
    const std::vector<BuildEntry> deflated_pair{{"d.txt", text, 8}, {"e.txt", "e", 0}};
    // A signed descriptor takes 16 bytes and here ends where the directory starts. So it begins 16
    // bytes before central_offsets[0], and its CRC lies 12 bytes before it; the descriptor cases
    // below count back in this way.
    const std::vector<BuildEntry> described{{"d.txt", text, 8, Descriptor::with_signature}};
    // The case with invalid deflate data overwrites the first data byte with 0xFF. This sets the
    // type of the first block to binary 11, which DEFLATE reserves, so the stream fails at once.
    const Case cases[] = {
        {"split archive", stored, [](BuiltArchive& a) { a.put_u16(a.end_offset + kEndDisk, 1); }, "不支持分卷 ZIP"},
        {"directory disk", stored, [](BuiltArchive& a) { a.put_u16(a.end_offset + kEndDirectoryDisk, 2); },
         "不支持分卷 ZIP"},
        {"entry counts differ", stored, [](BuiltArchive& a) { a.put_u16(a.end_offset + kEndEntriesHere, 0); },
         "不支持分卷 ZIP"},
        {"directory size marker", stored,
         [](BuiltArchive& a) { a.put_u32(a.end_offset + kEndDirectorySize, 0xFFFFFFFF); }, "不支持 ZIP64"},
        {"directory past end record", stored,
         [](BuiltArchive& a) { a.put_u32(a.end_offset + kEndDirectoryOffset, a.get_u32(a.end_offset + 16) + 1); },
         "ZIP central directory 越界"},
        {"directory starting inside data", stored,
         [](BuiltArchive& a) {
             // The start moves back by 4 and the size grows by 4, so the directory still ends at
             // the end record. What is wrong is its first entry, which now begins with the last
             // four bytes of the text.
             a.put_u32(a.end_offset + kEndDirectoryOffset, a.get_u32(a.end_offset + kEndDirectoryOffset) - 4);
             a.put_u32(a.end_offset + kEndDirectorySize, a.get_u32(a.end_offset + kEndDirectorySize) + 4);
         },
         "ZIP central directory entry 无效"},
        {"central signature", stored, [](BuiltArchive& a) { a.bytes[a.central_offsets[0]] = 'X'; },
         "ZIP central directory entry 无效"},
        {"encrypted", stored, [](BuiltArchive& a) { a.put_u16(a.central_offsets[0] + kCentralFlags, 1); },
         "不支持加密 ZIP entry"},
        {"entry size marker", stored,
         [](BuiltArchive& a) { a.put_u32(a.central_offsets[0] + kCentralSize, 0xFFFFFFFF); }, "不支持 ZIP64 entry"},
        {"local offset marker", stored,
         [](BuiltArchive& a) { a.put_u32(a.central_offsets[0] + kCentralLocalOffset, 0xFFFFFFFF); },
         "不支持 ZIP64 entry"},
        {"local header past the file", stored,
         [](BuiltArchive& a) { a.put_u32(a.central_offsets[0] + kCentralLocalOffset, 0x7FFFFFF0); },
         "ZIP local header 越界"},
        {"local signature", stored, [](BuiltArchive& a) { a.bytes[a.local_offsets[0] + 1] = 'Q'; },
         "ZIP local header 无效"},
        {"local encrypted", stored, [](BuiltArchive& a) { a.put_u16(a.local_offsets[0] + kLocalFlags, 1); },
         "ZIP local header 与 central directory 不匹配"},
        {"local method", deflated, [](BuiltArchive& a) { a.put_u16(a.local_offsets[0] + kLocalMethod, 0); },
         "ZIP local header 与 central directory 不匹配"},
        {"local crc", stored, [](BuiltArchive& a) { a.put_u32(a.local_offsets[0] + kLocalCrc, 1); },
         "ZIP local header 长度或 CRC 不匹配"},
        {"local size", deflated, [](BuiltArchive& a) { a.put_u32(a.local_offsets[0] + kLocalSize, 1); },
         "ZIP local header 长度或 CRC 不匹配"},
        {"unknown method", stored,
         [](BuiltArchive& a) {
             // Changed in both headers, since a difference in method alone is reported as a
             // mismatch between them.
             a.put_u16(a.local_offsets[0] + kLocalMethod, 12);
             a.put_u16(a.central_offsets[0] + kCentralMethod, 12);
         },
         "不支持 ZIP 压缩方法: 12"},
        {"data into the directory", deflated,
         [](BuiltArchive& a) {
             // 4,000 bytes reach far past this small archive. Both headers state it, so they still
             // agree with each other.
             a.put_u32(a.local_offsets[0] + kLocalCompressed, 4000);
             a.put_u32(a.central_offsets[0] + kCentralCompressed, 4000);
         },
         "ZIP entry 数据越界"},
        {"stored sizes differ", stored,
         [](BuiltArchive& a) {
             // Stored data is not compressed, so its two sizes must be equal; here they are 3 and
             // 54.
             a.put_u32(a.local_offsets[0] + kLocalSize, 3);
             a.put_u32(a.central_offsets[0] + kCentralSize, 3);
         },
         "ZIP stored entry 长度不匹配"},
        {"stored crc", stored,
         [](BuiltArchive& a) {
             // Both headers carry the same wrong CRC, so the error can only come from comparing it
             // with the CRC of the extracted data.
             a.put_u32(a.local_offsets[0] + kLocalCrc, 5);
             a.put_u32(a.central_offsets[0] + kCentralCrc, 5);
         },
         "ZIP entry CRC32 不匹配: s.txt"},
        {"deflated crc", deflated,
         [](BuiltArchive& a) {
             a.put_u32(a.local_offsets[0] + kLocalCrc, 5);
             a.put_u32(a.central_offsets[0] + kCentralCrc, 5);
         },
         "ZIP entry CRC32 不匹配: d.txt"},
        {"declared size too small", deflated,
         [](BuiltArchive& a) {
             // The stream yields 54 bytes where 10 are declared, so output has to stop before the
             // end of the stream is reached.
             a.put_u32(a.local_offsets[0] + kLocalSize, 10);
             a.put_u32(a.central_offsets[0] + kCentralSize, 10);
         },
         "ZIP entry 解压长度超过声明值: d.txt"},
        {"declared size too large", deflated,
         [](BuiltArchive& a) {
             // The opposite case: the stream ends properly after 54 bytes, short of the 1,000
             // declared.
             a.put_u32(a.local_offsets[0] + kLocalSize, 1000);
             a.put_u32(a.central_offsets[0] + kCentralSize, 1000);
         },
         "ZIP entry 解压长度不匹配: d.txt"},
        {"compressed size too large", deflated_pair,
         [](BuiltArchive& a) {
             // The one byte too many is the first byte of the next local header. The stream ends
             // before it, which leaves input unused.
             const std::uint32_t size = a.get_u32(a.central_offsets[0] + kCentralCompressed) + 1;
             a.put_u32(a.local_offsets[0] + kLocalCompressed, size);
             a.put_u32(a.central_offsets[0] + kCentralCompressed, size);
         },
         "ZIP entry deflate 压缩长度不匹配: d.txt"},
        {"compressed size too small", deflated,
         [](BuiltArchive& a) {
             // Without its last three bytes the stream never reaches its end marker, so the input
             // runs out first.
             const std::uint32_t size = a.get_u32(a.central_offsets[0] + kCentralCompressed) - 3;
             a.put_u32(a.local_offsets[0] + kLocalCompressed, size);
             a.put_u32(a.central_offsets[0] + kCentralCompressed, size);
         },
         "ZIP entry deflate 数据截断: d.txt"},
        {"invalid deflate data", deflated, [](BuiltArchive& a) { a.bytes[a.data_offsets[0]] = 0xFF; },
         "ZIP entry deflate 数据无效: d.txt"},
        {"descriptor crc", described,
         [](BuiltArchive& a) { a.put_u32(a.central_offsets[0] - 12, 0x12345678); },
         "ZIP entry data descriptor 不匹配: d.txt"},
        {"descriptor differs from directory", described,
         [](BuiltArchive& a) { a.put_u32(a.central_offsets[0] + kCentralCrc, 0); },
         "ZIP entry CRC32 不匹配: d.txt"},
        {"descriptor missing", described, [](BuiltArchive& a) { erase_bytes(a, a.central_offsets[0] - 16, 16); },
         "ZIP entry data descriptor 越界: d.txt"},
        {"directory longer than its entries", stored,
         [](BuiltArchive& a) {
             // Puts four zero bytes between the last central header and the end record. The raised
             // size makes the directory reach the end record again, but its single entry accounts
             // for four bytes fewer than stated.
             insert_bytes(a, a.end_offset, 4);
             a.put_u32(a.end_offset + kEndDirectorySize, a.get_u32(a.end_offset + kEndDirectorySize) + 4);
         },
         "ZIP central directory 长度不匹配"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        BuiltArchive archive = build_zip(c.entries);
        c.patch(archive);
        const Result<void> result = extract_bytes(dir, archive.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.message);
    }
}

TEST(ZipReader, RemovesTheFileBeingWrittenOnFailure) {
    TempDir dir;
    BuiltArchive archive = build_zip({{"good.txt", "fine", 8}, {"bad.txt", std::string(5000, 'b'), 8}});
    // Both headers get the same wrong CRC, so the fault shows only after the data of bad.txt has
    // been inflated. By then its file may already exist, and the reader has to delete it.
    archive.put_u32(archive.local_offsets[1] + kLocalCrc, 1);
    archive.put_u32(archive.central_offsets[1] + kCentralCrc, 1);
    EXPECT_EQ(extract_bytes(dir, archive.bytes).error, "ZIP entry CRC32 不匹配: bad.txt");
    // Only the failing file is removed; entries finished before it remain.
    EXPECT_EQ(testkit::read_file_text(dir / "out/good.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir / "out/bad.txt"));
}

TEST(ZipReader, RefusesEntriesThatShareData) {
    TempDir dir;
    // Two central headers naming one local entry: each would expand the same bytes again.
    BuiltArchive one = build_zip({{"same.txt", std::string(10000, 'z'), 8}});
    // build_zip cannot make two headers share a record, so the archive is put together by hand:
    // everything up to the end record, the single central header once more, then the end record.
    const std::size_t header_length = one.end_offset - one.central_offsets[0];
    std::vector<std::uint8_t> bytes(one.bytes.begin(), one.bytes.begin() + one.end_offset);
    bytes.insert(bytes.end(), one.bytes.begin() + one.central_offsets[0], one.bytes.begin() + one.end_offset);
    bytes.insert(bytes.end(), one.bytes.begin() + one.end_offset, one.bytes.end());
    // The lists of offsets stay empty because the patches below need only end_offset, which the
    // extra header has moved. The directory's own offset needs no change, as it still starts at
    // the same place.
    BuiltArchive twice{bytes, {}, {}, {}, one.end_offset + header_length};
    twice.put_u16(twice.end_offset + kEndEntriesHere, 2);
    twice.put_u16(twice.end_offset + kEndEntries, 2);
    twice.put_u32(twice.end_offset + kEndDirectorySize, static_cast<std::uint32_t>(2 * header_length));
    EXPECT_EQ(extract_bytes(dir, twice.bytes).error, "ZIP entry 数据区与其他 entry 重叠: same.txt");

    // A second, valid local header hidden inside the first entry's stored data.
    TempDir nested;
    const BuiltArchive inner = build_zip({{"x", "y", 0}});
    // Keeps just the local record of the inner archive, 30 + 1 + 1 = 32 bytes of header, name and
    // data.
    const std::string hidden(inner.bytes.begin(), inner.bytes.begin() + static_cast<std::ptrdiff_t>(inner.central_offsets[0]));
    BuiltArchive pair = build_zip({{"outer", hidden, 0}, {"x", "y", 0}});
    // Entry x now refers to the copy inside the data of outer, at offset 30 + 5 = 35. The copy has
    // the same name, sizes and CRC as the real record, so its header matches the directory and
    // only the overlap gives it away.
    pair.put_u32(pair.central_offsets[1] + kCentralLocalOffset, static_cast<std::uint32_t>(pair.data_offsets[0]));
    EXPECT_EQ(extract_bytes(nested, pair.bytes).error, "ZIP entry 数据区与其他 entry 重叠: x");
}

TEST(ZipReader, FailsCleanlyOnEveryTruncation) {
    const BuiltArchive archive = build_zip({{"a/one.txt", patterned(3000, 1), 8, Descriptor::with_signature},
                                            {"two.txt", "two", 0},
                                            {"dir/", "", 0}});
    TempDir full;
    // The whole archive must extract first, or the failures below would prove nothing about the
    // cuts.
    ASSERT_TRUE(extract_bytes(full, archive.bytes).ok);
    // Tries every shorter length from 0 up. The archive has no comment, so even the longest prefix
    // lacks a byte of the end record. An end record takes at least 22 bytes, which is why shorter
    // files get a message of their own.
    for (std::size_t length = 0; length < archive.bytes.size(); ++length) {
        TempDir dir;
        const std::vector<std::uint8_t> cut(archive.bytes.begin(), archive.bytes.begin() + length);
        const Result<void> result = extract_bytes(dir, cut);
        ASSERT_FALSE(result.ok) << length;
        EXPECT_FALSE(result.error.empty());
        if (length < 22) EXPECT_EQ(result.error, "ZIP 文件过短");
    }
}

TEST(ZipReader, ReportsMissingAndShortFiles) {
    TempDir dir;
    Result<void> result = extract_zip_archive(dir / "missing.zip", dir / "out", 0);
    EXPECT_EQ(result.error, "无法打开 ZIP: " + (dir / "missing.zip").string());
    // 21 bytes is one less than the smallest possible archive, a lone end record. The 5,000 bytes
    // further down are long enough but contain no end record signature.
    testkit::write_file_text(dir / "short.zip", std::string(21, 'x'));
    EXPECT_EQ(extract_zip_archive(dir / "short.zip", dir / "out", 0).error, "ZIP 文件过短");
    testkit::write_file_text(dir / "plain.zip", std::string(5000, 'x'));
    EXPECT_EQ(extract_zip_archive(dir / "plain.zip", dir / "out", 0).error, "ZIP 缺少 EOCD");
}

TEST(ZipReader, ReportsADestinationThatCannotBeCreated) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so creating file/out fails whatever
    // the permissions are.
    testkit::write_file_text(dir / "file", "x");
    testkit::write_file_bytes(dir / "in.zip", build_zip({{"a", "b", 0}}).bytes);
    const Result<void> result = extract_zip_archive(dir / "in.zip", dir / "file/out", 0);
    EXPECT_TRUE(starts_with(result.error, "创建 ZIP 解压目录失败: ")) << result.error;
}

TEST(ZipReader, InflaterRefusesOutputBeyondTheDeclaredSize) {
    // Straight through the entry function: a stream of a million zeros declared as 1,000 bytes.
    const std::string compressed = raw_deflate(std::string(1000000, '\0'));
    std::istringstream input(compressed);
    std::ostringstream output;
    // The output buffer holds 65,536 bytes, so a single inflate step can yield far more than the
    // 1,000 declared. The limit on the written size below holds only if the excess is noticed
    // before the buffer is written out.
    std::vector<unsigned char> in(65536), out(65536);
    const Result<void> result =
        inflate_entry(input, output, static_cast<std::uint32_t>(compressed.size()), 1000, 0, "bomb", in, out);
    EXPECT_EQ(result.error, "ZIP entry 解压长度超过声明值: bomb");
    EXPECT_LE(output.str().size(), 1000u);
}

TEST(ZipReader, ExtractsTheGameSavedWorlds) {
    for (const char* name : {"game-1.16.100-v8.mcworld", "game-1.21.72-v9.mcworld"}) {
        SCOPED_TRACE(name);
        const fs::path world = testkit::fixtures_dir() / "worlds" / name;
        KORVEL_REQUIRE_FIXTURE(world);
        TempDir dir;
        const Result<void> result = extract_zip_archive(world, dir / "ours", 0);
        ASSERT_TRUE(result.ok) << result.error;
        // python3 zipfile unpacks the same archive; both trees must agree byte for byte.
        run_python(dir, R"(
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
)",
                   "'" + world.string() + "' '" + (dir / "theirs").string() + "'");
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "theirs")) {
            // Maps a path in Python's tree to the same place in the reader's tree, so that the two
            // can be compared one by one.
            const fs::path relative = entry.path().lexically_relative(dir / "theirs");
            if (entry.is_directory()) {
                EXPECT_TRUE(fs::is_directory(dir / "ours" / relative)) << relative;
                continue;
            }
            ++files;
            EXPECT_EQ(testkit::read_file_text(dir / "ours" / relative), testkit::read_file_text(entry.path())) << relative;
        }
        // Guards against an empty or nearly empty tree, for which the loop would pass without
        // comparing anything.
        EXPECT_GT(files, 3u);
    }
}

TEST(ZipReader, ReportsNamesTooDeepForTheFileSystem) {
    TempDir dir;
    std::string name;
    while (name.size() + 2 <= 65535) name += "a/";
    // The loop stops at 65,534 bytes, 32,767 nested folders, and this letter brings the name to
    // 65,535, the most its 16-bit length field can state. The name itself is valid, so the failure
    // comes from creating the folders.
    name += "f";
    const Result<void> result = extract_bytes(dir, build_zip({{name, "x", 0}}).bytes);
    // The message can contain the enormous path, so only its beginning is printed.
    EXPECT_TRUE(starts_with(result.error, "创建 ZIP entry 父目录失败: ")) << result.error.substr(0, 200);
}

TEST(ZipReader, RefusesAnEntryInflatingPastAThousandTimesBeforeWritingAnything) {
    TempDir dir;
    // 1 GiB of zeros deflates to about 1 MB.
    run_python(dir, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('level.dat', b'small')
    with z.open('db/000005.ldb', 'w') as f:
        zeros = bytes(1 << 20)
        for _ in range(1024):
            f.write(zeros)
)",
               "'" + (dir / "bomb.mcworld").string() + "'");
    // The script writes 1,024 blocks of 1 MiB. DEFLATE can shrink data by a little more than 1,000
    // times at best, so a long run of zeros is what passes the limit.
    const Result<void> result = extract_zip_archive(dir / "bomb.mcworld", dir / "out", 0);
    EXPECT_EQ(result.error, "ZIP entry 解压比超过 1000 倍: db/000005.ldb");
    // level.dat comes first in the archive and is harmless by itself. Its absence shows that the
    // ratios of all entries are checked before extraction starts, unlike the limit on the total
    // size, which leaves earlier files behind.
    EXPECT_FALSE(fs::exists(dir / "out" / "level.dat"));
    EXPECT_FALSE(fs::exists(dir / "out" / "db"));
}

TEST(ZipReader, LargeEntriesOfOrdinaryRatioAndSmallHighlyCompressedOnesPass) {
    TempDir dir;
    // 8 MiB of zeros inflate about 1000 times, but stay below the 64 MiB floor.
    run_python(dir, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('zeros', bytes(8 << 20))
)",
               "'" + (dir / "fine.zip").string() + "'");
    // Together with the refused archive above, this shows that a high ratio alone is not enough:
    // the entry must also be large.
    EXPECT_TRUE(extract_zip_archive(dir / "fine.zip", dir / "out", 0).ok);
    EXPECT_EQ(fs::file_size(dir / "out" / "zeros"), 8u << 20);
}

TEST(ZipReader, RefusesAnArchiveThatDoesNotFitTheFreeSpaceBeforeWritingAnything) {
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory that contains it still
    // exists.
    testkit::SmallTmpfs small(dir / "small");
    if (small.path().empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // Each block takes 40 KiB, 80 KiB together. The message expected below names the second entry,
    // so the space must suffice for the first alone but not for both.
    const std::string block(40 * 1024, 'x');
    const BuiltArchive archive = build_zip({{"first", block, 0}, {"second", block, 0}});
    // The archive lies outside the small file system and so takes none of its space.
    testkit::write_file_bytes(dir / "in.zip", archive.bytes);
    const Result<void> result = extract_zip_archive(dir / "in.zip", small.path() / "out", 0);
    // The text between the parenthesis and the entry name is not compared, as it depends on the
    // space available.
    EXPECT_EQ(result.error.rfind("ZIP 解压所需空间超过临时目录可用空间 (", 0), 0u) << result.error;
    EXPECT_NE(result.error.find("): second"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(small.path() / "out" / "first"));
}
