#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/thread_pool.hpp"
#include "support/file_size_limit.hpp"
#include "support/small_tmpfs.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/zip_reader.hpp"
#include "world/zip_writer.hpp"

namespace fs = std::filesystem;
using namespace korvel;
using korvel::testkit::TempDir;

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | (static_cast<std::uint32_t>(bytes.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(bytes.at(at + 2)) << 16) | (static_cast<std::uint32_t>(bytes.at(at + 3)) << 24);
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A small world with files of every kind the packer meets.
void make_sample_world(const fs::path& root) {
    fs::create_directories(root / "db");
    fs::create_directories(root / "empty_folder/inner");
    fs::create_directories(root / "resource_packs");
    testkit::write_file_text(root / "level.dat", std::string("\x0a\x00\x00\x00level", 9));
    testkit::write_file_text(root / "levelname.txt", "My World");
    testkit::write_file_text(root / "db/CURRENT", "MANIFEST-000001\n");
    testkit::write_file_text(root / "db/LOCK", "");
    std::string table(700000, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < table.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        table[i] = (i / 8192) % 3 == 0 ? static_cast<char>(state >> 24) : static_cast<char>('A' + i % 7);
    }
    testkit::write_file_text(root / "db/000005.ldb", table);
    testkit::write_file_text(root / fs::path(u8"resource_packs/\u65b9\u5757.json"), "{}");
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compares two folders' regular files byte for byte. unzip reads the names of
// entries made on "DOS" hosts (version made by 20) in the OEM code page and
// ignores the UTF-8 flag, so its output is compared on ASCII names only.
void expect_same_files(const fs::path& expected, const fs::path& actual, bool ascii_names_only = false) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(expected)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        const fs::path relative = entry.path().lexically_relative(expected);
        if (ascii_names_only && !is_ascii(relative.string())) continue;
        EXPECT_EQ(testkit::read_file_text(actual / relative), testkit::read_file_text(entry.path())) << relative;
    }
    std::size_t actual_count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(actual)) actual_count += entry.is_regular_file();
    EXPECT_EQ(actual_count, count);
}

}  // namespace

// Files deflated with data descriptors, folders stored empty; each entry
// dated with its modification time in local time, as the DOS fields hold it.
TEST(ZipWriter, WritesEntriesInPathOrderWithDescriptorsAndTimes) {
    TempDir dir;
    fs::create_directories(dir / "world/db");
    testkit::write_file_text(dir / "world/level.dat", "level data");
    testkit::write_file_text(dir / "world/db/CURRENT", "MANIFEST-000002\n");
    const Result<void> result = pack_world_archive(dir / "world", dir / "out.mcworld", 0);
    ASSERT_TRUE(result.ok) << result.error;

    const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(dir / "out.mcworld");
    // First local header: the folder db/, stored, flags 0x0800, no CRC or sizes.
    ASSERT_EQ(u32_at(bytes, 0), 0x04034b50u);
    EXPECT_EQ(u16_at(bytes, 4), 20);
    EXPECT_EQ(u16_at(bytes, 6), 0x0800);
    EXPECT_EQ(u16_at(bytes, 8), 0);
    for (std::size_t at : {14, 18, 22}) EXPECT_EQ(u32_at(bytes, at), 0u);
    EXPECT_EQ(u16_at(bytes, 26), 3);
    EXPECT_EQ(u16_at(bytes, 28), 0);
    EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 33), "db/");
    // Then db/CURRENT, deflated, its CRC and sizes in the descriptor.
    EXPECT_EQ(u32_at(bytes, 33), 0x04034b50u);
    EXPECT_EQ(u16_at(bytes, 33 + 6), 0x0808);
    EXPECT_EQ(u16_at(bytes, 33 + 8), 8);

    // python3 zipfile reads the same entries, order, flags and CRCs, finds no
    // fault, and each date is the file's own modification time.
    std::string output;
    testkit::write_file_text(dir / "check.py", R"(
import os, sys, time, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    t = time.localtime(os.path.getmtime(os.path.join(sys.argv[2], i.filename)))
    own = t[:5] + (t[5] // 2 * 2,)
    print(i.filename, hex(i.flag_bits), i.compress_type, i.date_time == own, i.external_attr, i.file_size,
          i.CRC == zlib.crc32(z.read(i)))
)");
    ASSERT_EQ(testkit::run_command("python3 " + quoted(dir / "check.py") + " " + quoted(dir / "out.mcworld") + " " +
                                       quoted(dir / "world"),
                                   &output),
              0)
        << output;
    EXPECT_EQ(output,
              "db/ 0x800 0 True 16 0 True\n"
              "db/CURRENT 0x808 8 True 0 16 True\n"
              "level.dat 0x808 8 True 0 10 True\n");
}

TEST(ZipWriter, DatesOutsideTheDosRangeAreClamped) {
    TempDir dir;
    fs::create_directories(dir / "w");
    testkit::write_file_text(dir / "w/old", "o");
    testkit::write_file_text(dir / "w/new", "n");
    fs::last_write_time(dir / "w/old", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 80));
    fs::last_write_time(dir / "w/new", fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 120));
    ASSERT_TRUE(pack_world_archive(dir / "w", dir / "o.zip", 0).ok);
    std::string output;
    testkit::write_file_text(dir / "dates.py", "import sys, zipfile\n"
                                               "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.date_time)\n");
    ASSERT_EQ(testkit::run_command("python3 " + quoted(dir / "dates.py") + " " + quoted(dir / "o.zip"), &output), 0);
    EXPECT_EQ(output, "(2107, 12, 31, 23, 59, 58)\n(1980, 1, 1, 0, 0, 0)\n");
}

TEST(ZipWriter, OrdersPathsComponentByComponent) {
    TempDir dir;
    for (const char* name : {"ab", "a.b", "a/b", "a-b", "a/a/z", "B", "a/c"}) {
        fs::create_directories((dir / "w" / name).parent_path());
        testkit::write_file_text(dir / "w" / name, name);
    }
    ASSERT_TRUE(pack_world_archive(dir / "w", dir / "o.zip", 0).ok);
    std::string output;
    ASSERT_EQ(testkit::run_command("zipinfo -1 " + quoted(dir / "o.zip"), &output), 0);
    // "a" sorts before "a-b" as a whole component, although '-' < '/' as bytes.
    EXPECT_EQ(output, "B\na/\na/a/\na/a/z\na/b\na/c\na-b\na.b\nab\n");
}

TEST(ZipWriter, IndependentToolsAcceptTheArchive) {
    TempDir dir;
    make_sample_world(dir / "world");
    ASSERT_TRUE(pack_world_archive(dir / "world", dir / "w.mcworld", 0).ok);
    std::string output;
    EXPECT_EQ(testkit::run_command("unzip -t " + quoted(dir / "w.mcworld"), &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
    EXPECT_EQ(testkit::run_command("zipinfo " + quoted(dir / "w.mcworld"), &output), 0) << output;
    EXPECT_NE(output.find("10 files"), std::string::npos) << output;
    testkit::write_file_text(dir / "t.py", "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None\n");
    EXPECT_EQ(testkit::run_command("python3 " + quoted(dir / "t.py") + " " + quoted(dir / "w.mcworld"), &output), 0)
        << output;

    // unzip and our own reader give back the very same files and folders.
    ASSERT_EQ(testkit::run_command("unzip -q " + quoted(dir / "w.mcworld") + " -d " + quoted(dir / "unzipped")), 0);
    expect_same_files(dir / "world", dir / "unzipped", true);
    const Result<void> extracted = extract_zip_archive(dir / "w.mcworld", dir / "ours", 0);
    ASSERT_TRUE(extracted.ok) << extracted.error;
    expect_same_files(dir / "world", dir / "ours");
    EXPECT_TRUE(fs::is_directory(dir / "ours/empty_folder/inner"));
    EXPECT_TRUE(fs::is_directory(dir / "unzipped/empty_folder/inner"));
}

// Files cut into 1 MiB blocks at every kind of boundary, deflated on pools
// of several sizes: the archive is the same bytes as the one deflated on the
// calling thread, and independent readers find every file intact.
TEST(ZipWriter, ParallelDeflateGivesTheSameValidArchive) {
    TempDir dir;
    make_sample_world(dir / "world");
    constexpr std::size_t kBlock = 1 << 20;
    std::uint32_t state = 777;
    for (const std::size_t size : {kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + kBlock / 2}) {
        std::string table(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            // Repeats across block boundaries, so the primed blocks matter.
            table[i] = (i / 4096) % 4 == 0 ? static_cast<char>(state >> 24) : static_cast<char>('a' + (i / 3) % 11);
        }
        testkit::write_file_text(dir / "world/db" / (std::to_string(size) + ".ldb"), table);
    }
    ASSERT_TRUE(pack_world_archive(dir / "world", dir / "serial.mcworld", 0).ok);
    const std::vector<std::uint8_t> serial = testkit::read_file_bytes(dir / "serial.mcworld");
    testkit::write_file_text(dir / "t.py", "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None\n");
    struct Case {
        std::size_t workers;
        std::size_t in_flight;
    };
    for (const Case c : {Case{2, 2}, Case{4, 8}, Case{3, 1}}) {
        SCOPED_TRACE(c.workers);
        detail::BoundedThreadPool pool(c.workers, c.workers);
        const fs::path archive = dir / ("parallel" + std::to_string(c.workers) + ".mcworld");
        const Result<void> packed = pack_world_archive(dir / "world", archive, 0, {}, {&pool, c.in_flight});
        ASSERT_TRUE(packed.ok) << packed.error;
        EXPECT_EQ(testkit::read_file_bytes(archive), serial);
        std::string output;
        EXPECT_EQ(testkit::run_command("unzip -tq " + quoted(archive), &output), 0) << output;
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 " + quoted(dir / "t.py") + " " + quoted(archive), &output), 0)
            << output;
        const fs::path back = dir / ("back" + std::to_string(c.workers));
        ASSERT_TRUE(extract_zip_archive(archive, back, 0).ok);
        expect_same_files(dir / "world", back);
    }
}

TEST(ZipWriter, EmptyFileGivesTheTwoByteEmptyStream) {
    TempDir dir;
    fs::create_directories(dir / "w");
    testkit::write_file_text(dir / "w/empty", "");
    ASSERT_TRUE(pack_world_archive(dir / "w", dir / "e.zip", 0).ok);
    const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(dir / "e.zip");
    const std::size_t data = 30 + 5;
    EXPECT_EQ(bytes.at(data), 0x03);
    EXPECT_EQ(bytes.at(data + 1), 0x00);
    EXPECT_EQ(u32_at(bytes, data + 2), 0x08074b50u);
    EXPECT_EQ(u32_at(bytes, data + 6), 0u);   // CRC-32
    EXPECT_EQ(u32_at(bytes, data + 10), 2u);  // compressed size
    EXPECT_EQ(u32_at(bytes, data + 14), 0u);  // uncompressed size
}

TEST(ZipWriter, EmptyFoldersAreKeptAsEntries) {
    TempDir dir;
    fs::create_directories(dir / "w/sub/deeper");
    ASSERT_TRUE(pack_world_archive(dir / "w", dir / "e.zip", 0).ok);
    std::string output;
    ASSERT_EQ(testkit::run_command("zipinfo -1 " + quoted(dir / "e.zip"), &output), 0);
    EXPECT_EQ(output, "sub/\nsub/deeper/\n");
    ASSERT_TRUE(extract_zip_archive(dir / "e.zip", dir / "back", 0).ok);
    EXPECT_TRUE(fs::is_directory(dir / "back/sub/deeper"));
}

TEST(ZipWriter, Packs65535FilesAndRefusesOneMore) {
    TempDir dir;
    fs::create_directories(dir / "w");
    for (int i = 0; i < 65535; ++i) std::ofstream(dir / "w" / std::to_string(i));
    Result<void> result = pack_world_archive(dir / "w", dir / "many.zip", 0);
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(dir / "many.zip");
    EXPECT_EQ(u16_at(bytes, bytes.size() - 12), 65535);
    fs::remove(dir / "many.zip");

    std::ofstream(dir / "w/one-more");
    result = pack_world_archive(dir / "w", dir / "many.zip", 0);
    EXPECT_EQ(result.error, "ZIP 文件数量超过 65535");
    EXPECT_FALSE(fs::exists(dir / "many.zip"));
}

TEST(ZipWriter, RefusesAFileOf4GiB) {
    TempDir dir;
    fs::create_directories(dir / "w");
    {
        std::ofstream(dir / "w/huge");
    }
    fs::resize_file(dir / "w/huge", 4294967296ull);  // sparse: no disk space used
    const Result<void> result = pack_world_archive(dir / "w", dir / "h.zip", 0);
    EXPECT_EQ(result.error, "ZIP entry 超过 4 GiB: " + (fs::weakly_canonical(dir / "w") / "huge").string());
}

TEST(ZipWriter, AppliesTheLimitToTheFilesBeforeWriting) {
    TempDir dir;
    make_sample_world(dir / "world");
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "world")) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    Result<void> result = pack_world_archive(dir / "world", dir / "a.zip", total - 1);
    EXPECT_EQ(result.error, "待打包世界超过 temporary_file_limit_bytes");
    EXPECT_FALSE(fs::exists(dir / "a.zip"));
    result = pack_world_archive(dir / "world", dir / "a.zip", total);
    EXPECT_TRUE(result.ok) << result.error;
}

TEST(ZipWriter, AppliesTheLimitToTheArchiveWhileWriting) {
    TempDir dir;
    // Noise does not compress, so the archive outgrows the files by its headers.
    fs::create_directories(dir / "world");
    std::string noise(100000, '\0');
    std::uint32_t state = 99;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    testkit::write_file_text(dir / "world/a", noise);
    testkit::write_file_text(dir / "world/b", noise.substr(0, 50000));
    ASSERT_TRUE(pack_world_archive(dir / "world", dir / "full.zip", 0).ok);
    const std::uint64_t archive_size = fs::file_size(dir / "full.zip");
    ASSERT_GT(archive_size, 150000u);

    struct Case {
        std::uint64_t limit;
        bool ok;
    };
    // Below the last entry's end it fails there; below the end record's end it fails at the end.
    const std::uint64_t last_entry_end = archive_size - 22 - 2 * 47;
    for (const Case c : {Case{last_entry_end - 1, false}, Case{last_entry_end, false}, Case{archive_size - 1, false},
                         Case{archive_size, true}}) {
        SCOPED_TRACE(c.limit);
        fs::remove(dir / "o.zip");
        const Result<void> result = pack_world_archive(dir / "world", dir / "o.zip", c.limit);
        EXPECT_EQ(result.ok, c.ok);
        if (!c.ok) EXPECT_EQ(result.error, "临时 .mcworld 超过 temporary_file_limit_bytes");
    }
    EXPECT_TRUE(testkit::read_file_bytes(dir / "full.zip") == testkit::read_file_bytes(dir / "o.zip"));
}

TEST(ZipWriter, ReportsFoldersAndOutputsThatCannotBeUsed) {
    TempDir dir;
    EXPECT_EQ(pack_world_archive(dir / "missing", dir / "o.zip", 0).error,
              "待打包路径不是目录: " + (dir / "missing").string());
    testkit::write_file_text(dir / "plain", "x");
    EXPECT_EQ(pack_world_archive(dir / "plain", dir / "o.zip", 0).error,
              "待打包路径不是目录: " + (dir / "plain").string());
    fs::create_directories(dir / "w");
    testkit::write_file_text(dir / "w/f", "x");
    EXPECT_EQ(pack_world_archive(dir / "w", dir / "no/such/o.zip", 0).error,
              "无法创建 ZIP: " + (dir / "no/such/o.zip").string() + ": No such file or directory");
}

TEST(ZipWriter, FailsWhenAFileChangesSizeWhilePacked) {
    // Kernel files whose measured size and readable bytes differ: a process
    // status reads as more than its size 0 (grown), a sysfs setting as less
    // than its size 4096 (shrunk).
    for (const char* kernel_file : {"/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        SCOPED_TRACE(kernel_file);
        if (!fs::exists(kernel_file)) continue;
        TempDir dir;
        fs::create_directories(dir / "w");
        testkit::write_file_text(dir / "w/a_before", "kept");
        fs::create_symlink(kernel_file, dir / "w/status");
        const Result<void> result = pack_world_archive(dir / "w", dir / "o.zip", 0);
        EXPECT_EQ(result.error,
                  "待打包文件在打包时大小改变: " + (fs::weakly_canonical(dir / "w") / "status").string());
    }
}

TEST(ZipWriter, NamesLinkedFilesWhereTheyLie) {
    TempDir dir;
    fs::create_directories(dir / "w");
    fs::create_directories(dir / "elsewhere");
    testkit::write_file_text(dir / "elsewhere/target.txt", "linked");
    fs::create_symlink(dir / "elsewhere/target.txt", dir / "w/link.txt");
    fs::create_directory_symlink(dir / "elsewhere", dir / "w/linked_folder");
    ASSERT_TRUE(pack_world_archive(dir / "w", dir / "o.zip", 0).ok);
    std::string output;
    ASSERT_EQ(testkit::run_command("zipinfo -1 " + quoted(dir / "o.zip"), &output), 0);
    // The file link is followed, the folder link is not.
    EXPECT_EQ(output, "link.txt\n");
}

TEST(ZipWriter, RefusesFileNamesThatAreNotUtf8) {
    TempDir dir;
    fs::create_directories(dir / "w");
    testkit::write_file_text(dir / "w" / "caf\xe9", "x");
    const Result<void> result = pack_world_archive(dir / "w", dir / "o.zip", 0);
    EXPECT_EQ(result.error,
              "ZIP entry 名称不是有效 UTF-8: " + (fs::weakly_canonical(dir / "w") / "caf\xe9").string());
}

TEST(ZipWriter, RoundTripsTheGameSavedWorlds) {
    for (const char* name : {"game-1.16.100-v8.mcworld", "game-1.21.72-v9.mcworld"}) {
        SCOPED_TRACE(name);
        const fs::path world = testkit::fixtures_dir() / "worlds" / name;
        KORVEL_REQUIRE_FIXTURE(world);
        TempDir dir;
        ASSERT_TRUE(extract_zip_archive(world, dir / "world", 0).ok);
        const Result<void> packed = pack_world_archive(dir / "world", dir / "again.mcworld", 0);
        ASSERT_TRUE(packed.ok) << packed.error;
        std::string output;
        EXPECT_EQ(testkit::run_command("unzip -tq " + quoted(dir / "again.mcworld"), &output), 0) << output;
        ASSERT_TRUE(extract_zip_archive(dir / "again.mcworld", dir / "back", 0).ok);
        expect_same_files(dir / "world", dir / "back");
    }
}

// Writes of an archive the system refuses (files may not grow, as on a full
// disk): packing a world, unpacking an archive's entries, stored and
// deflated, and copying a world folder, name the file and the system's
// reason after their own text, and leave no part of the file refused. A copy
// cut short past a part written says so too, not an I/O error.
TEST(ZipWriter, RefusedWritesNameTheFileAndTheReason) {
    struct Case {
        const char* name;
        // What the call writes; the file it is refused is `refused`.
        std::function<Result<void>(const fs::path& dir)> write;
        const char* text;
        const char* refused;
        // How large files may grow.
        rlim_t size_limit = 0;
    };
    // python3's zipfile makes the archives unpacked; 256 KiB of one byte
    // pass the stream's buffer whatever the method.
    constexpr const char* kMakeArchives = R"(import sys, zipfile
for name, method in (('stored.zip', zipfile.ZIP_STORED), ('deflated.zip', zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w', method) as z:
        z.writestr('db/000001.ldb', b'x' * (256 * 1024))
)";
    const auto unpack = [](const char* archive) {
        return [archive](const fs::path& dir) { return extract_zip_archive(dir / archive, dir / "out", 0); };
    };
    constexpr rlim_t kPartOfTheTable = 64 * 1024;
    const Case cases[] = {
        {"pack", [](const fs::path& dir) { return pack_world_archive(dir / "world", dir / "w.mcworld", 0); },
         "写入 ZIP 失败", "w.mcworld"},
        {"unpackStored", unpack("stored.zip"), "写入 ZIP entry 失败", "out/db/000001.ldb"},
        {"unpackDeflated", unpack("deflated.zip"), "写入 ZIP entry 失败", "out/db/000001.ldb"},
        // Only the table is larger than the limit.
        {"copyWorldFolder",
         [](const fs::path& dir) { return copy_readonly_world(dir / "world" / "db", dir / "copy"); },
         "复制只读世界目录失败", "copy/000005.ldb", kPartOfTheTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_sample_world(dir / "world");
        testkit::write_file_text(dir / "make.py", kMakeArchives);
        ASSERT_EQ(testkit::run_command("python3 " + quoted(dir / "make.py") + " " + quoted(dir.path())), 0);
        Result<void> written = make_ok();
        {
            const testkit::FileSizeLimit limited(c.size_limit);
            written = c.write(dir.path());
        }
        EXPECT_EQ(written.error, std::string(c.text) + ": " + (dir / c.refused).string() + ": File too large");
        // The packer's caller removes its archive; the unpacker and the copy remove the file they were writing.
        if (std::string_view(c.name) != "pack") EXPECT_FALSE(fs::exists(dir / c.refused));
    }
}

TEST(ZipWriter, FullDiskIsReportedWithTheSystemsText) {
    TempDir dir;
    testkit::SmallTmpfs small(dir / "small");
    if (small.path().empty()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    fs::create_directories(dir / "world" / "db");
    // Random bytes do not compress, so the archive needs more than 64 KiB.
    std::vector<std::uint8_t> noise(512 * 1024);
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    testkit::write_file_bytes(dir / "world" / "db" / "000001.ldb", noise);
    const Result<void> result = pack_world_archive(dir / "world", small.path() / "out.mcworld", 0);
    EXPECT_EQ(result.error, "写入 ZIP 失败: " + (small.path() / "out.mcworld").string() + ": No space left on device");
    EXPECT_EQ(result.error.find("压缩结果过大"), std::string::npos) << result.error;
}
