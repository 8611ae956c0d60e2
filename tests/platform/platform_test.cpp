#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/memory_advice.hpp"
#include "platform/paths.hpp"
#include "platform/positional_file.hpp"
#include "platform/process.hpp"
#include "platform/replaced_file.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace korvel;

TEST(PlatformPaths, Utf8AndFallback) {
    EXPECT_TRUE(platform::path_from_utf8(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(platform::path_from_utf8("").empty());
    EXPECT_EQ(platform::utf8_path_text(platform::path_from_utf8("a/\xe6\x96\xb9\xe5\x9d\x97.schem")), "a/\xe6\x96\xb9\xe5\x9d\x97.schem");
    // Invalid UTF-8 is kept as its bytes rather than rejected.
    const std::string latin1 = "caf\xe9.nbt";
    EXPECT_EQ(platform::path_from_utf8(latin1).string(), latin1);
    EXPECT_EQ(platform::narrow_path_text(platform::path_from_utf8(latin1)), latin1);
}

TEST(PlatformPaths, Utf8Validation) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {{"plain", true},          {"\xc3\xa9", true},     {"\xc0\xaf", false},
                          {"\xed\xa0\x80", false},  {"\xf4\x90\x80\x80", false}, {"\xe6\x96", false},
                          {"\xf0\x9f\x98\x80", true}, {"\x80", false}};
    for (const auto& c : cases) EXPECT_EQ(platform::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(PlatformProcess, UniqueNamesAcrossThreads) {
    std::set<std::string> names;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto name = platform::unique_name("x_");
                std::lock_guard guard(lock);
                names.insert(std::move(name));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 2000u);
    EXPECT_NE(platform::unique_name("p").find(std::to_string(platform::process_id())), std::string::npos);
}

// "One per core" counts the cores a thread may use, as nproc does.
TEST(PlatformProcess, HardwareThreadsFollowTheAffinity) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(platform::hardware_threads(), static_cast<unsigned>(CPU_COUNT(&allowed)));
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0) pinned = platform::hardware_threads();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

TEST(PlatformEnvironment, DecimalParsing) {
    EXPECT_EQ(platform::parse_decimal_u64("0"), 0u);
    EXPECT_EQ(platform::parse_decimal_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(platform::parse_decimal_u64("18446744073709551616"));
    EXPECT_FALSE(platform::parse_decimal_u64(""));
    EXPECT_FALSE(platform::parse_decimal_u64("-1"));
    EXPECT_FALSE(platform::parse_decimal_u64(" 4"));
    EXPECT_FALSE(platform::parse_decimal_u64("4x"));
}

// What happens to the target between the reading of it and its replacing:
// only the file read is replaced, and a new name is taken only while it is
// free; any other file stays, whatever the moment, and another program's
// newest save ends at the target's name.
TEST(PlatformFiles, ReplacesOnlyTheFileRead) {
    enum class Meanwhile {
        nothing,
        newer_moved_over,
        rewritten_in_place,
        removed,
        new_name_still_free,
        new_name_taken,
        // A newer save just before the exchange, and the newest just after it.
        saved_around_the_exchange,
    };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        platform::ReplaceOutcome outcome;
        // The target's content afterwards; empty: no target.
        const char* target_holds;
        // What the source's name holds afterwards, for the caller to remove; empty: nothing.
        const char* source_holds;
    };
    const Case cases[] = {
        {"nothing", Meanwhile::nothing, platform::ReplaceOutcome::replaced, "ours", ""},
        {"newerMovedOver", Meanwhile::newer_moved_over, platform::ReplaceOutcome::target_changed, "newer save",
         "ours"},
        {"rewrittenInPlace", Meanwhile::rewritten_in_place, platform::ReplaceOutcome::target_changed, "rewritten",
         "ours"},
        {"removed", Meanwhile::removed, platform::ReplaceOutcome::target_changed, "", "ours"},
        {"newNameStillFree", Meanwhile::new_name_still_free, platform::ReplaceOutcome::replaced, "ours", ""},
        {"newNameTaken", Meanwhile::new_name_taken, platform::ReplaceOutcome::target_changed, "newer save", "ours"},
        // Ours went in and the newest save over it; the newer one it replaced is left to remove.
        {"savedAroundTheExchange", Meanwhile::saved_around_the_exchange, platform::ReplaceOutcome::target_changed,
         "newest save", "newer save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path target = dir / "w.mcworld";
        const fs::path ours = dir / "w.mcworld.tmp";
        const auto save = [&](const char* content) {
            testkit::write_file_text(dir / "save", content);
            fs::rename(dir / "save", target);
        };
        const bool new_name = c.meanwhile == Meanwhile::new_name_still_free || c.meanwhile == Meanwhile::new_name_taken;
        if (!new_name) testkit::write_file_text(target, "read");
        const std::optional<platform::FileIdentity> read = platform::identify_file(target);
        testkit::write_file_text(ours, "ours");
        switch (c.meanwhile) {
            case Meanwhile::newer_moved_over:
            case Meanwhile::new_name_taken:
            case Meanwhile::saved_around_the_exchange: save("newer save"); break;
            case Meanwhile::rewritten_in_place: testkit::write_file_text(target, "rewritten"); break;
            case Meanwhile::removed: fs::remove(target); break;
            case Meanwhile::nothing:
            case Meanwhile::new_name_still_free: break;
        }
        if (c.meanwhile == Meanwhile::saved_around_the_exchange) {
            platform::set_after_exchange_hook([&] { save("newest save"); });
        }
        const platform::GuardedReplace replaced = platform::replace_unchanged_file(ours, target, read);
        platform::set_after_exchange_hook({});
        EXPECT_EQ(replaced.outcome, c.outcome);
        EXPECT_EQ(replaced.error, 0);
        EXPECT_FALSE(replaced.target_file_at_source);
        if (*c.target_holds == '\0') {
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(testkit::read_file_text(target), c.target_holds);
        }
        if (*c.source_holds == '\0') {
            EXPECT_FALSE(fs::exists(ours));
        } else {
            EXPECT_EQ(testkit::read_file_text(ours), c.source_holds);
        }
        // Nothing else is left beside them.
        std::set<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path());
        left.erase(target);
        left.erase(ours);
        EXPECT_TRUE(left.empty());
    }
}

TEST(PlatformFiles, ReplaceByMoveAndAtomicOutput) {
    testkit::TempDir dir;
    testkit::write_file_text(dir / "a", "new");
    testkit::write_file_text(dir / "b", "old");
    EXPECT_EQ(platform::replace_file_by_move(dir / "a", dir / "b"), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(testkit::read_file_bytes(dir / "b"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    // Moving over a non-empty folder fails and leaves both in place.
    fs::create_directories(dir / "c" / "inner");
    testkit::write_file_text(dir / "d", "x");
    EXPECT_NE(platform::replace_file_by_move(dir / "d", dir / "c"), 0);
    EXPECT_TRUE(fs::exists(dir / "d"));

    {
        platform::AtomicOutputFile out(dir / "b");
        out.stream() << "abandoned";
    }  // dropped without commit: the old content stays, no temporary is left
    EXPECT_EQ(testkit::read_file_bytes(dir / "b"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    platform::AtomicOutputFile out(dir / "b");
    out.stream() << "done";
    ASSERT_TRUE(out.commit().ok);
    EXPECT_EQ(testkit::read_file_bytes(dir / "b"), (std::vector<std::uint8_t>{'d', 'o', 'n', 'e'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A FIFO whose reader went away fails the output with the system's reason
// instead of ending the process by SIGPIPE.
TEST(PlatformFiles, OutputIntoAFifoWithoutReaderFails) {
    testkit::TempDir dir;
    const fs::path fifo = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader leaves as soon as commit opens the FIFO. More than a pipe
    // holds, so the write meets the closed end whichever comes first.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    platform::AtomicOutputFile out(fifo);
    ASSERT_TRUE(out.is_open()) << out.failure();
    constexpr std::size_t kMoreThanAPipeHolds = std::size_t{1} << 20;
    out.stream() << std::string(kMoreThanAPipeHolds, 'x');
    EXPECT_EQ(out.commit().error, fifo.string() + ": Broken pipe");
    reader.join();
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// Writes of a few bytes, those that fit the buffer and those that cross it,
// in the sizes an NBT writer makes, reach the file whole and in order.
TEST(PlatformFiles, OutputKeepsEverySmallWriteInOrder) {
    testkit::TempDir dir;
    std::string expected;
    platform::AtomicOutputFile out(dir / "out");
    for (std::size_t i = 0; expected.size() < (std::size_t{1} << 18); ++i) {
        const std::string piece(i % 7 == 0 ? 3000 : i % 5, static_cast<char>('a' + i % 26));
        out.stream().write(piece.data(), static_cast<std::streamsize>(piece.size()));
        expected += piece;
    }
    ASSERT_TRUE(out.commit().ok);
    EXPECT_EQ(testkit::read_file_bytes(dir / "out"), std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(PlatformFiles, PrivateDirectoryRefusesSymlink) {
    testkit::TempDir dir;
    ASSERT_TRUE(platform::ensure_private_directory(dir / "own").ok);
    EXPECT_EQ(fs::status(dir / "own").permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory_symlink(dir / "own", dir / "link");
    const auto r = platform::ensure_private_directory(dir / "link");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("symbolic link"), std::string::npos);
}

TEST(PlatformFiles, SpoolFileRemovedWithOwner) {
    testkit::TempDir dir;
    fs::path path;
    {
        auto spool = platform::SpoolFile::create(dir.path(), "korvel_test_", ".tmp");
        ASSERT_TRUE(spool.ok) << spool.error;
        path = spool.value.path();
        spool.value.stream() << "data";
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
}

// Threads reading their own parts of one open file get their own bytes;
// a read reaching past the end stops there.
TEST(PlatformFiles, PositionalReadsFromManyThreads) {
    testkit::TempDir dir;
    std::string text(300000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    testkit::write_file_text(dir / "f", text);
    platform::PositionalFile file;
    ASSERT_TRUE(file.open(dir / "f"));
    constexpr std::size_t kPart = 70000;
    std::vector<std::string> parts(5, std::string(kPart, '\0'));
    std::vector<std::size_t> got(parts.size());
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < parts.size(); ++t) {
        readers.emplace_back([&, t] { got[t] = file.read_at(t * kPart, parts[t].data(), kPart).value_or(0); });
    }
    for (std::thread& reader : readers) reader.join();
    for (std::size_t t = 0; t < parts.size(); ++t) {
        const std::size_t expected = std::min(kPart, text.size() - t * kPart);
        ASSERT_EQ(got[t], expected) << t;
        EXPECT_EQ(parts[t].substr(0, expected), text.substr(t * kPart, expected)) << t;
    }
    char byte = 0;
    EXPECT_EQ(file.read_at(text.size(), &byte, 1), 0u);
    EXPECT_FALSE(platform::PositionalFile().open(dir / "missing"));
}

// Faulting a fresh mapping in ahead, on the caller's thread or a helper,
// keeps what was written and leaves the rest zero.
TEST(PlatformMemory, PrefaultKeepsTheContents) {
    const std::size_t bytes = std::size_t{12} << 20;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* data = static_cast<std::uint8_t*>(mapped);
    for (std::size_t i = 0; i < bytes; i += 40961) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
    platform::advise_huge_pages(data + 1, bytes - 1);
    platform::populate_for_write(data + 1, bytes / 2);
    { const platform::BackgroundPrefault helper(data + 7, bytes - 7); }
    { const platform::BackgroundPrefault small(data, 4096); }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes; ++i) wrong += data[i] != (i % 40961 == 0 ? i % 251 + 1 : 0);
    EXPECT_EQ(wrong, 0u);
    ::munmap(mapped, bytes);
}

// Releasing a hinted buffer before it is freed drops only the whole huge
// pages inside it: the bytes before the first boundary and after the last
// (where the allocator keeps its own records) stay as written.
TEST(PlatformMemory, ReleasingHugePagesKeepsTheEdges) {
    const std::size_t huge = std::size_t{2} << 20;
    const std::size_t bytes = 4 * huge;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* data = static_cast<std::uint8_t*>(mapped);
    std::fill(data, data + bytes, std::uint8_t{7});
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data) + 100;
    const std::size_t length = 2 * huge + huge / 2;
    platform::advise_huge_pages(reinterpret_cast<void*>(start), length);
    platform::release_huge_pages(reinterpret_cast<void*>(start), length);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + length) & ~(huge - 1);
    ASSERT_LT(first, last);
    std::size_t kept = 0;
    std::size_t zeroed = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data) + i;
        if (at >= first && at < last) {
            zeroed += data[i] == 0;
        } else {
            kept += data[i] == 7;
        }
    }
    EXPECT_EQ(kept, bytes - (last - first));
    EXPECT_EQ(zeroed, last - first);
    platform::release_huge_pages(data, 4096);  // no whole huge page inside: nothing happens
    EXPECT_EQ(data[0], 7);
    ::munmap(mapped, bytes);
}
