// Opening rules, spool folders, commit, discard and the destructor.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "adapter_test_support.hpp"
#include "support/test_support.hpp"
#include "support/without_root.hpp"
#include "platform/entry_lock.hpp"
#include "world/bedrock_world_adapter.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testkit::InstalledRegistry;

// An existing archive holding one committed chunk.
fs::path make_archive(InstalledRegistry& registry, const testkit::TempDir& temp, const std::string& name) {
    // Non-fatal checks are used because GoogleTest's ASSERT macros return without a value, so they
    // do not compile in a function that returns the archive path.
    const fs::path archive = temp / name;
    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    EXPECT_TRUE(opened.ok) << opened.error;
    const ChunkData column = testkit::make_column({0}, {registry.id_of("minecraft:stone")}, registry.air(), 1);
    EXPECT_TRUE(opened.value.save_chunk({0, 0}, column).ok);
    // Committing here writes the archive before the path is handed back, so a caller can read its
    // bytes at once and treat them as the baseline.
    EXPECT_TRUE(opened.value.commit().ok);
    return archive;
}

// The extension decides between two ways of working: an archive is worked on in a spool folder and
// packed on commit, a folder world is written where it is.
TEST(WorldOpen, ArchivePathsAreRecognisedByLowerCasedExtension) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    // Neither file exists yet, so a matching extension alone is enough to start a new archive
    // world. Capital and mixed case cover the lower-casing.
    for (const char* name : {"a.MCWORLD", "b.Zip"}) {
        auto opened = BedrockWorldAdapter::open(temp / name, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        EXPECT_FALSE(opened.value.archive_path.empty()) << name;
        EXPECT_FALSE(opened.value.spool_directory.empty()) << name;
    }
    // Not an archive: a world folder created in place.
    auto folder = BedrockWorldAdapter::open(temp / "c.mcworld.bak", testkit::writable_options(temp.path()));
    // Only the last extension counts: "c.mcworld.bak" ends in .bak, so the .mcworld inside the
    // name does not make it an archive.
    ASSERT_TRUE(folder.ok) << folder.error;
    EXPECT_TRUE(folder.value.archive_path.empty());
    EXPECT_TRUE(fs::is_directory(temp / "c.mcworld.bak" / "db"));
}

// Each refusal is compared by its full text, and the spool is counted once at the end, so a folder
// left by any of these opens would show up.
TEST(WorldOpen, RefusalsCarryTheirMessagesAndLeaveNoSpool) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    testkit::write_file_text(temp / "house.schem", "not a world");
    testkit::write_file_text(temp / "broken.mcworld", "not a zip");
    fs::create_directories(temp / "folder");
    // The first flag separates a writable open from a read-only one and the second is
    // allow_temporary_spool. These two sets differ only in the first flag, and both forbid a
    // spool.
    const WorldOpenOptions no_spool{true, false, temp.path(), 0};
    const WorldOpenOptions readonly_no_spool{false, false, temp.path(), 0};
    struct Case {
        fs::path path;
        WorldOpenOptions options;
        std::string message;
    };
    // The archive rows differ in whether the file exists: broken.mcworld is there and gets the
    // input message, new.mcworld is not and gets the output message. The broken one is refused for
    // the missing spool permission, before its bad contents matter.
    const std::vector<Case> cases = {
        {temp / "house.schem", testkit::writable_options(temp.path()), "世界文件扩展名不是 .mcworld 或 .zip"},
        {temp / "broken.mcworld", no_spool,
         "capability error: .mcworld 输入需要受控临时目录，但 allow_temporary_spool=false"},
        {temp / "new.mcworld", no_spool,
         "capability error: .mcworld 输出需要受控临时目录，但 allow_temporary_spool=false"},
        {temp / "folder", readonly_no_spool,
         "capability error: 只读目录世界需要受控副本，但 allow_temporary_spool=false"},
    };
    for (const Case& c : cases) {
        auto opened = BedrockWorldAdapter::open(c.path, c.options);
        EXPECT_FALSE(opened.ok) << c.path;
        EXPECT_EQ(opened.error, c.message);
    }
    // With a spool allowed the same file gets as far as being read as a zip. The wording of that
    // error is not pinned, only that there is one.
    auto broken = BedrockWorldAdapter::open(temp / "broken.mcworld", testkit::writable_options(temp.path()));
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.error.empty());
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
    // A refused open must not leave an empty file under the name the user asked for.
    EXPECT_FALSE(fs::exists(temp / "new.mcworld"));
}

// A folder holding the user's other files is not turned into a world; an
// empty folder or a world is opened.
TEST(WorldOpen, NonEmptyFolderThatIsNotAWorldIsRefused) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    fs::create_directories(temp / "photos");
    testkit::write_file_text(temp / "photos" / "notes.txt", "mine");
    auto refused = BedrockWorldAdapter::open(temp / "photos", testkit::writable_options(temp.path()));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "目标文件夹不为空，也不是世界（没有 db 文件夹或 level.dat）: " + (temp / "photos").string());
    // The refusal has to come before anything is created: the user's file keeps its text and no db
    // folder appears next to it.
    EXPECT_EQ(testkit::read_file_text(temp / "photos" / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(temp / "photos" / "db"));
    fs::create_directories(temp / "empty");
    fs::create_directories(temp / "named");
    // A level.dat of its own: an empty root compound behind the header.
    const std::vector<std::uint8_t> level_dat{10, 0, 0, 0, 4, 0, 0, 0, 0x0A, 0, 0, 0};
    testkit::write_file_bytes(temp / "named" / "level.dat", level_dat);
    // The two folders are accepted for different reasons: "empty" because nothing is in it,
    // "named" because its level.dat marks it as a world although db is still absent.
    for (const char* name : {"empty", "named"}) {
        auto opened = BedrockWorldAdapter::open(temp / name, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << name << ": " << opened.error;
        EXPECT_TRUE(fs::is_directory(temp / name / "db")) << name;
        // Discarded, the world's files go again and the folder stays as it was found.
        ASSERT_TRUE(opened.value.discard().ok);
        EXPECT_TRUE(fs::is_directory(temp / name)) << name;
    }
    // Discard takes back what the open added, not just db: a level.dat left in "empty" would fail
    // this check.
    EXPECT_TRUE(fs::is_empty(temp / "empty"));
    EXPECT_FALSE(fs::exists(temp / "named" / "db"));
    // Names and bytes are both compared, so the level.dat that was there before must come back
    // unchanged and nothing may be left beside it.
    EXPECT_EQ(testkit::snapshot_files(temp / "named"),
              (std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{{"level.dat", level_dat}}));
}

// What the open created for a failed placement goes again, up to the
// outermost folder it made; what existed stays.
TEST(WorldDiscard, NewFolderWorldIsRemovedWithTheFoldersItsOpenMade) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    fs::create_directories(temp / "kept");
    // Only "kept" exists, so this open has to make two levels, "new" and "world", and remember
    // both for a later discard.
    auto opened = BedrockWorldAdapter::open(temp / "kept" / "new" / "world", testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(fs::is_directory(temp / "kept" / "new" / "world" / "db"));
    EXPECT_EQ(opened.value.created_folders.world, temp / "kept" / "new" / "world");
    // The parents list holds the folders made on the way to the world. "kept" is missing from it
    // because it existed before, and that is what protects it from removal.
    EXPECT_EQ(opened.value.created_folders.parents, std::vector<fs::path>{temp / "kept" / "new"});
    // The failed flag turns the following commit into a discard. The call still returns ok,
    // because the result tells whether the discard worked, not whether a world was kept.
    opened.value.failed = true;
    ASSERT_TRUE(opened.value.commit().ok);
    EXPECT_FALSE(fs::exists(temp / "kept" / "new"));
    EXPECT_TRUE(fs::is_directory(temp / "kept"));

    // The counterpart without the failed flag: the folder was also created by its open, but a real
    // commit makes it permanent.
    auto committed = BedrockWorldAdapter::open(temp / "made", testkit::writable_options(temp.path()));
    ASSERT_TRUE(committed.ok) << committed.error;
    ASSERT_TRUE(committed.value.commit().ok);
    EXPECT_TRUE(fs::is_directory(temp / "made" / "db")) << "a committed world stays";
}

// A readable zip is not enough, it must also contain a world. This differs from a broken zip
// because unpacking works and the search for a db folder is what fails.
TEST(WorldOpen, ArchiveWithoutAWorldIsRefused) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    fs::create_directories(temp / "content");
    testkit::write_file_text(temp / "content" / "notes.txt", "no world here");
    const fs::path archive = temp / "empty.mcworld";
    // Changing into the folder first stores the entry as plain notes.txt without its path. The
    // exit code is asserted because without the file the open would start a new archive world
    // instead of refusing this one.
    ASSERT_EQ(testkit::run_command("cd '" + (temp / "content").string() + "' && zip -q '" + archive.string() +
                                   "' notes.txt"),
              0);
    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, ".mcworld 中未找到包含 db 的世界目录");
    // The refusal comes after a spool was needed to look inside, so the failing open has to remove
    // that spool itself.
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
}

// A world folder holding one stone subchunk at chunk (2, 3).
void make_stone_world(InstalledRegistry& registry, const testkit::TempDir& temp, const fs::path& folder) {
    // The ASSERT macros only return from this helper, so a caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    auto opened = BedrockWorldAdapter::open(folder, testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    const ChunkData column = testkit::make_column({1}, {registry.id_of("minecraft:stone")}, registry.air(), 2);
    ASSERT_TRUE(opened.value.save_chunk({2, 3}, column).ok);
    ASSERT_TRUE(opened.value.commit().ok);
}

// LevelDB writes to its folder even when a database is only read, for its lock and log among
// others. A read-only world is therefore opened as a copy in the spool, and the source is compared
// before and after.
TEST(WorldOpen, ReadOnlyFolderIsCopiedAndNeverTouched) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path folder = temp / "source";
    ASSERT_NO_FATAL_FAILURE(make_stone_world(registry, temp, folder));
    const auto before = testkit::snapshot_files(folder);
    {
        // The inner scope destroys the adapter before the checks below, since its spool folder is
        // expected to be gone only once the adapter is.
        auto opened = BedrockWorldAdapter::open(folder, testkit::readonly_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        // For a read-only folder the spool folder is itself the world, so the two paths are equal
        // and both differ from the source.
        EXPECT_EQ(opened.value.world_path, opened.value.spool_directory);
        EXPECT_NE(opened.value.world_path, folder);
        const Result<ChunkData> loaded = opened.value.load_chunk({2, 3});
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.value.subchunks.size(), 1u);
    }
    EXPECT_EQ(testkit::snapshot_files(folder), before);
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
}

// A world copied from read-only media (every file 0444, every folder 0555,
// as cp leaves them) is read by a user who may read it, also one who is not
// its owner: the copy is the library's own to write, LevelDB's lock too.
TEST(WorldOpen, ReadOnlyFolderOfReadOnlyFilesIsReadByAnyReader) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path folder = temp / "source";
    ASSERT_NO_FATAL_FAILURE(make_stone_world(registry, temp, folder));
    // The lock file has to be among the files set to 0444 below. Copied with that mode, it could
    // not be opened for writing by an ordinary user, which is the case this test is about.
    ASSERT_TRUE(fs::exists(folder / "db" / "LOCK"));
    // The list starts with the world folder itself, which the recursive walk does not visit, and
    // is used again at the end to restore the modes.
    std::vector<fs::path> folders{folder};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) folders.push_back(entry.path());
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0444));
    }
    for (const fs::path& inner : folders) fs::permissions(inner, fs::perms(0555));
    // Spool folders of their own for whoever reads.
    const fs::path spool = temp / "spool";
    fs::create_directories(spool);
    // The reader may run as a user who does not own this folder, so anyone must be able to create
    // entries in it.
    fs::permissions(spool, fs::perms(0777));
    const auto before = testkit::snapshot_files(folder);
    // Root ignores permission bits, so the read has to run without root to prove anything. The
    // outcome travels back as one string: an error text then shows up in the comparison with
    // "subchunks=1".
    const std::optional<std::string> read = testkit::run_without_root([&]() -> std::string {
        auto opened = BedrockWorldAdapter::open(folder, testkit::readonly_options(spool));
        if (!opened.ok) return opened.error;
        const Result<ChunkData> loaded = opened.value.load_chunk({2, 3});
        if (!loaded.ok) return loaded.error;
        return "subchunks=" + std::to_string(loaded.value.subchunks.size());
    });
    EXPECT_EQ(read, "subchunks=1");
    EXPECT_EQ(testkit::snapshot_files(folder), before);
    // The snapshot holds names and bytes but no modes, so the modes are checked separately. A copy
    // that made the source writable for a moment and did not restore it would be caught here.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::perms expected = entry.is_directory() ? fs::perms(0555) : fs::perms(0444);
        EXPECT_EQ(entry.status().permissions(), expected) << entry.path();
    }
    // Entries in a folder without write permission cannot be deleted by an ordinary user, so the
    // folders become writable again before the temporary folder is cleaned up.
    for (const fs::path& inner : folders) fs::permissions(inner, fs::perms(0755));
}

// A link could lead the copy outside the world. Skipped by the copy, a FIFO
// in place of CURRENT would leave the copy a different world; read, it would
// wait for a writer.
TEST(WorldOpen, ReadOnlyFolderWithALinkOrAFifoIsRefused) {
    // Each row changes one entry of a valid world and names the refusal expected for it. The plant
    // member is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        const char* entry;  // in db/
        void (*plant)(const fs::path& temp, const fs::path& entry);
        const char* refusal;
    };
    const Case cases[] = {
        {"link.txt",
         [](const fs::path& temp, const fs::path& entry) {
             testkit::write_file_text(temp / "secret.txt", "outside");
             fs::create_symlink(temp / "secret.txt", entry);
         },
         "只读世界目录不允许符号链接: "},
        {"CURRENT",
         [](const fs::path&, const fs::path& entry) {
             // mkfifo fails when the name is taken, so the real CURRENT has to go first.
             fs::remove(entry);
             ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
         },
         "只读世界目录不允许非普通文件: "},
    };
    InstalledRegistry registry;
    for (const Case& c : cases) {
        testkit::TempDir temp;
        const fs::path folder = temp / "world";
        {
            // The world is committed and its adapter destroyed before the entry is planted, so the
            // database is closed when its files are changed.
            auto opened = BedrockWorldAdapter::open(folder, testkit::writable_options(temp.path()));
            ASSERT_TRUE(opened.ok) << opened.error;
            ASSERT_TRUE(opened.value.commit().ok);
        }
        c.plant(temp.path(), folder / "db" / c.entry);
        auto opened = BedrockWorldAdapter::open(folder, testkit::readonly_options(temp.path()));
        EXPECT_FALSE(opened.ok);
        // The message ends with the path of the offending entry and not just the world folder, so
        // the user can find what to remove.
        EXPECT_EQ(opened.error, c.refusal + (folder / "db" / c.entry).string());
        EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
    }
}

// An empty path would make the current folder the world.
TEST(WorldOpen, EmptyPathIsRefused) {
    testkit::TempDir temp;
    for (const WorldOpenOptions& options : {testkit::writable_options(temp.path()), testkit::readonly_options(temp.path())}) {
        auto opened = BedrockWorldAdapter::open("", options);
        EXPECT_FALSE(opened.ok);
        EXPECT_EQ(opened.error, "世界路径为空");
    }
    // A relative "db" resolves against the working directory, which is where an empty world path
    // would have created it.
    EXPECT_FALSE(fs::exists("db"));
}

// Two levels are covered: bare spool folder creation from 8 threads, then whole adapters opened
// side by side in 4 threads.
TEST(WorldOpen, ConcurrentOpensGetDistinctSpoolFolders) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    constexpr int kThreads = 8;
    // All slots exist before the threads start and each thread writes only its own four, so no
    // lock is needed. Thread 7 fills 28 to 31, the last of the 32.
    std::vector<fs::path> names(kThreads * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                Result<platform::CreatedEntry> made = make_spool_directory(temp.path());
                EXPECT_TRUE(made.ok) << made.error;
                names[t * 4 + i] = made.value.path;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::set<fs::path> distinct(names.begin(), names.end());
    // The set drops duplicates, so it has 32 entries only if no two calls were given the same
    // folder.
    EXPECT_EQ(distinct.size(), names.size());
    for (const fs::path& name : names) EXPECT_EQ(name.parent_path(), temp / "KorvelNative");

    // The adapters stay alive until the test ends, so all four spool folders are in use at once
    // when their names are compared.
    std::vector<Result<BedrockWorldAdapter>> adapters(4);
    std::vector<std::thread> openers;
    for (int i = 0; i < 4; ++i) {
        openers.emplace_back([&, i] {
            adapters[i] = BedrockWorldAdapter::open(temp / ("w" + std::to_string(i) + ".mcworld"),
                                                    testkit::writable_options(temp.path()));
        });
    }
    for (auto& opener : openers) opener.join();
    std::set<fs::path> spools;
    for (auto& adapter : adapters) {
        ASSERT_TRUE(adapter.ok) << adapter.error;
        spools.insert(adapter.value.spool_directory);
    }
    EXPECT_EQ(spools.size(), 4u);
}

// The temporary archive shares the target's folder because a rename replaces a file in one step
// only within the same file system. The path here is just text, nothing is created.
TEST(WorldOpen, SiblingTemporaryNameSitsBesideTheTarget) {
    const fs::path target = "/data/worlds/castle.mcworld";
    const fs::path first = make_sibling_temp_path(target);
    const fs::path second = make_sibling_temp_path(target);
    EXPECT_EQ(first.parent_path(), target.parent_path());
    // rfind with position 0 only matches at the start, so this is a prefix check. What follows the
    // prefix must differ between calls, even for the same target in the same process.
    EXPECT_EQ(first.filename().string().rfind("castle.mcworld.korvel_tmp-", 0), 0u) << first;
    EXPECT_NE(first, second);
}

// Up to the file system's 255 bytes (72 Chinese characters and more), the
// lock and the temporary archive beside an archive still fit: a new archive is
// made and an existing one placed into.
TEST(WorldCommit, ArchivesOfTheLongestNamesAreMadeAndPlacedInto) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const ChunkData column = testkit::make_column({1}, {registry.id_of("minecraft:dirt")}, registry.air(), 2);
    // The suffix ".korvel_lock" takes 12 bytes. A 214-byte name becomes 226 and still fits, a
    // 250-byte name would become 262 and pass the limit of 255, and a 255-byte name leaves no room
    // at all.
    for (const std::size_t length : {214u, 250u, 255u}) {
        const std::string name = testkit::name_of_bytes(length, ".mcworld");
        // This covers making a new archive under the long name; the block below covers replacing
        // it.
        const fs::path archive = make_archive(registry, temp, name);
        {
            auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
            ASSERT_TRUE(opened.ok) << length << ": " << opened.error;
            ASSERT_TRUE(opened.value.save_chunk({3, 3}, column).ok);
            const Result<void> committed = opened.value.commit();
            ASSERT_TRUE(committed.ok) << length << ": " << committed.error;
        }
        auto reopened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
        ASSERT_TRUE(reopened.ok) << length << ": " << reopened.error;
        // Chunk (0, 0) comes from make_archive and (3, 3) from the second placement, so the
        // replacement must carry the old contents over.
        EXPECT_EQ(reopened.value.load_chunk({0, 0}).value.subchunks.size(), 1u);
        EXPECT_EQ(reopened.value.load_chunk({3, 3}).value.subchunks.size(), 1u);
    }
}

// Three endings of a placement are run on the same archive: an explicit commit after a failure, an
// exception, and a dismissed guard. The first two must leave the bytes alone, the third must
// change them.
TEST(WorldCommit, FailedPlacementLeavesTheArchiveByteIdentical) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path archive = make_archive(registry, temp, "keep.mcworld");
    const auto before = testkit::read_file_bytes(archive);
    const ChunkData column = testkit::make_column({2}, {registry.id_of("minecraft:dirt")}, registry.air(), 3);

    // An explicit discard after a failure reports the abort stage.
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        ASSERT_TRUE(opened.value.save_chunk({4, 4}, column).ok);
        ConversionProfile delivered;
        opened.value.start_profile(ConversionProfile{}, [&](const ConversionProfile& p) { delivered = p; });
        opened.value.failed = true;
        // On a failed adapter commit discards and returns ok, while the profile callback still
        // reports the placement as unsuccessful. The two results answer different questions.
        const Result<void> discarded = opened.value.commit();
        EXPECT_TRUE(discarded.ok) << discarded.error;
        EXPECT_FALSE(delivered.success);
        EXPECT_EQ(delivered.failed_stage, "conversion aborted");
    }
    EXPECT_EQ(testkit::read_file_bytes(archive), before);

    // An exception out of the placement: the guard marks the adapter failed
    // and its destructor discards instead of committing.
    try {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        // The guard must be declared after the adapter. Locals are destroyed in reverse order, so
        // the guard sets the failed flag first and the adapter's destructor then sees it; the
        // other way round the destructor would commit.
        PlacementFailureGuard guard(opened.value);
        ASSERT_TRUE(opened.value.save_chunk({5, 5}, column).ok);
        throw std::runtime_error("placement broke");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(testkit::read_file_bytes(archive), before);
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);

    // A dismissed guard lets the destructor commit.
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        PlacementFailureGuard guard(opened.value);
        ASSERT_TRUE(opened.value.save_chunk({5, 5}, column).ok);
        // There is no explicit commit, so the archive is written when the adapter is destroyed at
        // the end of this block. The checks have to stay outside it.
        guard.dismiss();
    }
    EXPECT_NE(testkit::read_file_bytes(archive), before);
    auto reopened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    ASSERT_TRUE(reopened.ok) << reopened.error;
    EXPECT_EQ(reopened.value.load_chunk({5, 5}).value.subchunks.size(), 1u);
    EXPECT_EQ(reopened.value.load_chunk({0, 0}).value.subchunks.size(), 1u);
}

// The target was free when the open looked and is taken at commit. The commit has to fail without
// overwriting it and still clean up after itself.
TEST(WorldCommit, ReplaceFailureKeepsTheTargetAndRemovesTheTemporary) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path archive = temp / "blocked.mcworld";
    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    // The new archive's name turns into a non-empty folder before commit,
    // which the move, taking only a free name, leaves where it is.
    fs::create_directories(archive);
    testkit::write_file_text(archive / "inside.txt", "keep me");
    ConversionProfile delivered;
    opened.value.start_profile(ConversionProfile{}, [&](const ConversionProfile& p) { delivered = p; });
    const Result<void> committed = opened.value.commit();
    EXPECT_FALSE(committed.ok);
    EXPECT_EQ(committed.error, "目标 .mcworld 在放置期间被其他程序创建，未覆盖: " + archive.string());
    EXPECT_EQ(delivered.failed_stage, "mcworld replace");
    EXPECT_TRUE(fs::is_regular_file(archive / "inside.txt"));
    // The temporary archive is made beside the target, so the target's parent folder is the place
    // to look for one left behind.
    for (const auto& entry : fs::directory_iterator(temp.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".korvel_tmp-"), std::string::npos) << entry.path();
    }
    // The adapter is still in scope here, so the failed commit itself has removed the spool and
    // cleared the temporary path, not the destructor.
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
    EXPECT_TRUE(opened.value.temporary_archive_path.empty());
}

TEST(WorldCommit, CommitAndDiscardAreIdempotentAndAMovedFromAdapterIsInert) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    auto opened = BedrockWorldAdapter::open(temp / "twice.mcworld", testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    BedrockWorldAdapter adapter = std::move(opened.value);
    // The moved-from adapter stays in the Result and is destroyed at the end of the test. With no
    // open world and no spool path it cannot commit or delete what the new owner holds.
    EXPECT_FALSE(opened.value.is_world_open());
    EXPECT_TRUE(opened.value.spool_directory.empty());
    EXPECT_TRUE(adapter.commit().ok);
    EXPECT_TRUE(adapter.commit().ok);
    // A discard after a commit finds nothing left to undo, so it must not remove the archive just
    // written, which the next check confirms.
    EXPECT_TRUE(adapter.discard().ok);
    EXPECT_TRUE(fs::is_regular_file(temp / "twice.mcworld"));
    // Commit closes the database, so a later load gets an error result instead of reaching a
    // closed database.
    const Result<ChunkData> closed = adapter.load_chunk({0, 0});
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.error, "世界未打开");
}

// An explicit commit of a failed adapter delivers a profile with the stage "conversion aborted".
// The destructor does the same discard without calling the callback.
TEST(WorldCommit, DestroyedFailedAdapterReportsNothing) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path archive = make_archive(registry, temp, "quiet.mcworld");
    const auto before = testkit::read_file_bytes(archive);
    int calls = 0;
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        opened.value.start_profile(ConversionProfile{}, [&](const ConversionProfile&) { ++calls; });
        opened.value.failed = true;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(testkit::read_file_bytes(archive), before);
    EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
}

TEST(WorldLock, SecondPlacementIntoAnArchiveFailsAtOnceNamingTheHolder) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    // Both opens run in this process, so the holder is this process's own id. The lock must
    // therefore also hold between two adapters of one process, not only between processes.
    const std::string holder = "(进程 " + std::to_string(getpid()) + "): ";
    // The second name has no file yet: two placements creating the same new archive must exclude
    // each other just like two changing an existing one.
    for (const char* name : {"existing.mcworld", "new.mcworld"}) {
        const bool existing = std::string(name) == "existing.mcworld";
        const fs::path archive = existing ? make_archive(registry, temp, name) : temp / name;
        auto first = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(first.ok) << first.error;
        const ChunkData column = testkit::make_column({2}, {registry.id_of("minecraft:gold_block")}, registry.air(), 3);
        ASSERT_TRUE(first.value.save_chunk({5, 5}, column).ok);

        auto second = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        EXPECT_FALSE(second.ok);
        // weakly_canonical is needed because new.mcworld does not exist at this point, and
        // canonical would fail on it.
        EXPECT_EQ(second.error, "另一个放置正在写入该 .mcworld " + holder + fs::weakly_canonical(archive).string());
        if (fs::exists(archive)) {
            // A reader is not a placement and is never held back.
            EXPECT_TRUE(BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path())).ok);
        }
        // This commit also releases the lock; otherwise the writable open below would be refused
        // like the second one was.
        ASSERT_TRUE(first.value.commit().ok);

        // The archive holds the first placement's blocks, and no lock file is left.
        auto reopened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(reopened.ok) << reopened.error;
        const Result<ChunkData> loaded = reopened.value.load_chunk({5, 5});
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.value.subchunks.size(), 1u);
        ASSERT_TRUE(reopened.value.discard().ok);
        EXPECT_FALSE(fs::exists(fs::path(archive.string() + ".korvel_lock"))) << name;
    }
}

// The lock is taken before the archive turns out to be unreadable, so this failure path has to
// give it up, or its lock file would stay beside the user's file.
TEST(WorldLock, FailedOpenReleasesTheLock) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    testkit::write_file_text(temp / "broken.mcworld", "not a zip");
    EXPECT_FALSE(BedrockWorldAdapter::open(temp / "broken.mcworld", testkit::writable_options(temp.path())).ok);
    EXPECT_FALSE(fs::exists(temp / "broken.mcworld.korvel_lock"));
    const fs::path archive = make_archive(registry, temp, "fine.mcworld");
    EXPECT_TRUE(BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path())).ok);
}

// Opens the archive for writing, puts a gold column at chunk (5, 5) and commits.
void place_gold_column(InstalledRegistry& registry, const testkit::TempDir& temp, const fs::path& archive) {
    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    const ChunkData column = testkit::make_column({2}, {registry.id_of("minecraft:gold_block")}, registry.air(), 3);
    ASSERT_TRUE(opened.value.save_chunk({5, 5}, column).ok);
    ASSERT_TRUE(opened.value.commit().ok);
}

// Any failure to open or load counts as false. Only the number of subchunks is checked, which is
// enough because make_archive fills just chunk (0, 0), so content at (5, 5) can only come from
// place_gold_column.
bool holds_gold_column(const testkit::TempDir& temp, const fs::path& archive) {
    auto opened = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    if (!opened.ok) return false;
    const Result<ChunkData> loaded = opened.value.load_chunk({5, 5});
    return loaded.ok && loaded.value.subchunks.size() == 1;
}

// A rename onto the link's path would put a regular file in place of the link and leave the real
// archive old. The link has to be resolved before the replacement.
TEST(WorldUserFile, LinkedArchiveIsReplacedWhereItLivesAndTheLinkStays) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path real = make_archive(registry, temp, "real.mcworld");
    const fs::path link = temp / "link.mcworld";
    fs::create_symlink(real, link);
    place_gold_column(registry, temp, link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), real);
    // Reading through the real path is what shows that the new contents arrived there and not
    // under the link's name.
    EXPECT_TRUE(holds_gold_column(temp, real));
}

TEST(WorldUserFile, ReplacedArchiveKeepsItsMode) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    // None of these is 0644, the mode a new file usually gets under the common umask 022, so a
    // replacement that forgot to copy the old mode would stand out.
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664)}) {
        // The mode goes into the name in decimal: 0600 becomes mode384.mcworld, 0640 mode416 and
        // 0664 mode436, so each round has its own archive.
        const fs::path archive = make_archive(registry, temp, "mode" + std::to_string(static_cast<int>(mode)) + ".mcworld");
        fs::permissions(archive, mode);
        place_gold_column(registry, temp, archive);
        EXPECT_EQ(fs::status(archive).permissions(), mode);
        EXPECT_TRUE(holds_gold_column(temp, archive));
    }
}

// The refusal says why beside the path. A folder's permissions bind every
// user but root, so that row runs as nobody where the tests run as root.
TEST(WorldUserFile, ReadOnlyArchiveIsRefusedBeforeAnyWork) {
    struct Case {
        const char* name;
        fs::perms archive_mode;
        fs::perms folder_mode;
    };
    // In the first row the folder would let a rename replace the file, so respecting the file's
    // own mode is the adapter's rule. In the second the file is writable, but its folder accepts
    // neither a lock, nor a temporary archive, nor a rename.
    const Case cases[] = {
        {"readOnlyFile", fs::perms(0444), fs::perms(0755)},
        {"readOnlyFolder", fs::perms(0666), fs::perms(0555)},
    };
    InstalledRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir temp;
        const fs::path folder = temp / "place";
        fs::create_directories(folder);
        // The archive is made while folder and file are still writable; the modes are restricted
        // only afterwards.
        const fs::path archive = make_archive(registry, temp, "place/locked.mcworld");
        fs::permissions(archive, c.archive_mode);
        fs::permissions(folder, c.folder_mode);
        const auto before = testkit::read_file_bytes(archive);
        const std::optional<std::string> refusal = testkit::run_without_root([&] {
            auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
            return opened.ok ? std::string("opened") : opened.error;
        });
        EXPECT_EQ(refusal, "目标 .mcworld 不可写: " + archive.string() + ": Permission denied");
        EXPECT_EQ(testkit::read_file_bytes(archive), before);
        // No spool and no lock file show that the refusal came before the archive was unpacked, so
        // a long placement cannot run only to fail at the end.
        EXPECT_EQ(testkit::spool_entry_count(temp.path()), 0u);
        EXPECT_FALSE(fs::exists(folder / "locked.mcworld.korvel_lock"));
        // Reading it as a source needs no write permission.
        EXPECT_TRUE(BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path())).ok);
        // Write permission on the folder is restored so that the archive in it can be deleted
        // during cleanup.
        fs::permissions(folder, fs::perms(0755));
    }
}

// Packing follows what the database refers to instead of taking whatever lies in db, which keeps
// stray tables and old manifests from piling up in the user's archive.
TEST(WorldCommit, ArchiveHoldsOnlyTheFilesTheClosedDatabaseRefersTo) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path archive = make_archive(registry, temp, "tidy.mcworld");
    {
        auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
        ASSERT_TRUE(opened.ok) << opened.error;
        const ChunkData column = testkit::make_column({1}, {registry.id_of("minecraft:gold_block")}, registry.air(), 4);
        ASSERT_TRUE(opened.value.save_chunk({7, 7}, column).ok);
        // What a compaction cut short by closing leaves, and an older manifest.
        testkit::write_file_text(opened.value.world_path / "db" / "000999.ldb", "half a table");
        testkit::write_file_text(opened.value.world_path / "db" / "MANIFEST-000000", "old");
        ASSERT_TRUE(opened.value.commit().ok);
    }
    std::string listing;
    // This option prints only the entry names, one per line, so plain substring searches are
    // enough below.
    ASSERT_EQ(testkit::run_command("unzip -Z1 '" + archive.string() + "'", &listing), 0);
    EXPECT_EQ(listing.find("000999.ldb"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("MANIFEST-000000"), std::string::npos) << listing;
    // CURRENT names the manifest in use, and the database cannot be opened without either, so the
    // filter has to let both through.
    EXPECT_NE(listing.find("db/CURRENT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("db/MANIFEST-"), std::string::npos) << listing;
    auto reread = BedrockWorldAdapter::open(archive, testkit::readonly_options(temp.path()));
    ASSERT_TRUE(reread.ok) << reread.error;
    // Both the old and the new chunk must still load, which shows that the filter dropped no table
    // the world needs.
    for (const ChunkPos pos : {ChunkPos{0, 0}, ChunkPos{7, 7}}) {
        const Result<ChunkData> loaded = reread.value.load_chunk(pos);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.value.subchunks.size(), 1u);
    }
}

// Each entry planted here differs from a removable leftover in one respect, so every condition of
// the sweep is tested by itself: running owner, recent change, foreign name, other target.
TEST(WorldLeftovers, NextOpenRemovesWhatEndedRunsLeftAndKeepsTheRest) {
    InstalledRegistry registry;
    testkit::TempDir temp;
    const fs::path archive = make_archive(registry, temp, "kept.mcworld");
    // The names of spools and temporary archives carry the id of the process that made them, so a
    // process that has already ended stands for a crashed run.
    const std::string dead = testkit::ended_process_id();
    const std::string alive = std::to_string(getpid());
    const fs::path spools = temp / "KorvelNative";
    const fs::path dead_spool = spools / (dead + "-11-0");
    fs::create_directories(dead_spool / "db");
    testkit::write_file_text(dead_spool / "db" / "000005.ldb", "extracted world");
    const fs::path live_spool = spools / (alive + "-12-0");
    fs::create_directories(live_spool);
    // A running owner holds its spool's lock.
    const platform::EntryLockAttempt live_lock = platform::try_lock_entry(live_spool);
    ASSERT_EQ(live_lock.outcome, platform::EntryLockOutcome::taken);
    // Changed after the open began (a clock ahead stands in for that): not left over.
    const fs::path newer_spool = spools / (dead + "-14-0");
    fs::create_directories(newer_spool);
    // The owner's id belongs to an ended process here, so the later time is the only thing that
    // keeps this folder.
    fs::last_write_time(newer_spool, fs::file_time_type::clock::now() + std::chrono::hours(1));
    const fs::path foreign = spools / "notes-of-someone";
    testkit::write_file_text(foreign, "not ours");
    const fs::path dead_pack = temp / ("kept.mcworld.korvel_tmp-" + dead + "-13-1");
    // Apart from the archive name in front it matches dead_pack, so only the target decides. An
    // open cleans up for its own archive and leaves other archives' temporaries to their own
    // opens.
    const fs::path other_target = temp / ("other.mcworld.korvel_tmp-" + dead + "-13-1");
    testkit::write_file_text(dead_pack, "half an archive");
    testkit::write_file_text(other_target, "not this target's");

    auto opened = BedrockWorldAdapter::open(archive, testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_FALSE(fs::exists(dead_spool));
    EXPECT_FALSE(fs::exists(dead_pack));
    EXPECT_TRUE(fs::exists(live_spool));
    EXPECT_TRUE(fs::exists(newer_spool));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(other_target));
    ASSERT_TRUE(opened.value.discard().ok);
}

// A shared spool folder owned by someone else cannot be relied on, so the open goes to a folder
// with the user's id in its name instead of failing.
TEST(WorldLeftovers, SharedSpoolFolderOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    InstalledRegistry registry;
    testkit::TempDir temp;
    fs::create_directories(temp / "KorvelNative");
    ASSERT_EQ(chown((temp / "KorvelNative").c_str(), 65534, 65534), 0);
    auto opened = BedrockWorldAdapter::open(temp / "new.mcworld", testkit::writable_options(temp.path()));
    ASSERT_TRUE(opened.ok) << opened.error;
    // The test only gets here as root, so the expected folder is KorvelNative-0.
    EXPECT_EQ(opened.value.spool_directory.parent_path(), temp / ("KorvelNative-" + std::to_string(geteuid())));
    ASSERT_TRUE(opened.value.discard().ok);
}

}  // namespace
}  // namespace korvel
