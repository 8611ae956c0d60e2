// Temporary files and folders of the readers and writers: the next one made in
// a temporary folder removes those an ended run left there, and only those.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/format_ids.hpp"
#include "core/options.hpp"
#include "formats/bdx/bdx_placement_spool.hpp"
#include "formats/command_streams/tibi_spool.hpp"
#include "formats/mcfunction/mcfunction_task_buffer.hpp"
#include "formats/nbt_structures/axiombp_writer.hpp"
#include "formats/schem/schem_spool_file.hpp"
#include "formats/schem/schem_writer.hpp"
#include "platform/entry_lock.hpp"
#include "platform/files.hpp"
#include "platform/leftovers.hpp"
#include "support/generated_structure.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"
#include "world_storage/replaced_records.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

enum class Entry { file, folder };

// What a call makes in `temporary`; the path of its own spool where it keeps
// one past the call, empty where the call removes it before returning.
using MakeSpool = std::function<fs::path(const fs::path& temporary)>;

// A writer that keeps its temporary files in the system temporary folder,
// run on a small stone cube with that folder set to `temporary`.
using StoneWriter = std::function<Result<void>(const IStructure&, RuntimeRegistry&, const ConversionOptions&)>;

MakeSpool write_small_stone(StoneWriter write) {
    return [write](const fs::path& temporary) {
        const testkit::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
        const std::unique_ptr<RuntimeRegistry> registry =
            testkit::build_small_registry({.states = {{0, testkit::plain_state("minecraft:air")},
                                                      {1, testkit::plain_state("minecraft:stone")}}});
        const testkit::GeneratedStructure stone({2, 2, 2}, [](int, int, int) { return 1u; }, 0);
        ConversionOptions options;
        options.limits.allow_temporary_spool = true;
        const Result<void> written = write(stone, *registry, options);
        EXPECT_TRUE(written.ok) << written.error;
        return fs::path();
    };
}

void make_entry(const fs::path& path, Entry kind) {
    if (kind == Entry::folder) {
        fs::create_directories(path / "inner");
        testkit::write_file_text(path / "inner" / "shard-0000.bin", "blocks of a killed run");
    } else {
        testkit::write_file_text(path, "blocks of a killed run");
    }
}

TEST(SpoolLeftovers, NextSpoolRemovesWhatEndedRunsLeftOnly) {
    struct Case {
        const char* prefix;
        const char* suffix;
        Entry kind;
        MakeSpool make_spool;
        // Every owner keeps its entry locked, so the lock decides; otherwise the name does.
        bool lock_decides = false;
    };
    const std::vector<Case> cases = {
        {"korvel_tibi_", "", Entry::folder, [](const fs::path& temporary) { return create_tibi_spool_dir(temporary).path; },
         true},
        {"korvel_bdx_", "", Entry::folder, [](const fs::path& temporary) { return create_bdx_spool_dir(temporary).path; },
         true},
        {".korvel_mcfunction_", "", Entry::folder,
         [](const fs::path& temporary) {
             const Result<platform::CreatedEntry> made =
                 create_mcfunction_spool_dir(temporary / "out.mcfunction", temporary);
             EXPECT_TRUE(made.ok) << made.error;
             return made.value.path;
         },
         true},
        // The Schem read and placement spools.
        {"korvel_schem_", ".blockdata", Entry::file,
         [](const fs::path& temporary) {
             const Result<platform::CreatedEntry> made = create_schem_spool_file(temporary);
             EXPECT_TRUE(made.ok) << made.error;
             return made.value.path;
         }},
        // The Schem writer's stripes, in the system temporary folder.
        {"korvel_schem_", ".tmp", Entry::file,
         write_small_stone([](const IStructure& stone, RuntimeRegistry& registry, const ConversionOptions& options) {
             return write_schem(stone, registry, kSchemV2Id, fs::temp_directory_path() / "out.schem", options);
         })},
        // The AxiomBP writer's block data, in the system temporary folder.
        {"korvel_axiom_", ".tmp", Entry::file,
         write_small_stone([](const IStructure& stone, RuntimeRegistry& registry, const ConversionOptions& options) {
             return write_axiombp(stone, registry, fs::temp_directory_path() / "out.bp", options);
         })},
        // The keys a placement into an existing world wrote, listed for its
        // restore: one that lists a few keys makes no file of its own.
        {"korvel_replaced_", ".records", Entry::file,
         [](const fs::path& temporary) {
             Delvane::detail::ReplacedRecords records(temporary, 0, "temporary_file_limit_bytes");
             const std::uint8_t key[] = {1, 2, 3, 4};
             EXPECT_EQ(records.keep(key), "");
             return fs::path();
         },
         true},
        // An output written beside its target and moved over it.
        {".out.korvel_part-", "", Entry::file,
         [](const fs::path& temporary) {
             platform::AtomicOutputFile output(temporary / "out");
             EXPECT_TRUE(output.is_open());
             return fs::path();
         }},
    };
    const std::string ended = testkit::ended_process_id();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + c.suffix);
        testkit::TempDir temp;
        const std::string prefix = c.prefix;
        const fs::path left = temp / (prefix + ended + "-11-0" + c.suffix);
        make_entry(left, c.kind);
        // A running owner, a change after the call began (a clock ahead stands
        // in for that), and names not of our pattern or of another prefix stay.
        // Where owners lock their entries, a running one holds its lock.
        const fs::path running = temp / (prefix + std::to_string(getppid()) + "-12-0" + c.suffix);
        make_entry(running, c.kind);
        platform::EntryLockAttempt running_lock;
        if (c.lock_decides) running_lock = platform::try_lock_entry(running);
        // Named by a process that runs but holding no lock: the first process
        // of a PID namespace (1 in every one) that was killed, or another
        // namespace's process whose id names an unrelated one here.
        const fs::path first_process = temp / (prefix + "1-15-0" + c.suffix);
        make_entry(first_process, c.kind);
        const fs::path unrelated = temp / (prefix + std::to_string(getppid()) + "-16-0" + c.suffix);
        make_entry(unrelated, c.kind);
        const fs::path newer = temp / (prefix + ended + "-13-0" + c.suffix);
        make_entry(newer, c.kind);
        fs::last_write_time(newer, fs::file_time_type::clock::now() + std::chrono::hours(1));
        const fs::path foreign = temp / (prefix + "notes");
        make_entry(foreign, c.kind);
        const fs::path other_prefix = temp / ("korvel_other_" + ended + "-11-0" + c.suffix);
        make_entry(other_prefix, c.kind);

        const fs::path spool = c.make_spool(temp.path());
        if (!spool.empty()) {
            EXPECT_EQ(spool.parent_path(), temp.path());
            EXPECT_EQ(spool.filename().string().rfind(prefix + std::to_string(getpid()) + "-", 0), 0u) << spool;
        }
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(running));
        EXPECT_NE(fs::exists(first_process), c.lock_decides);
        EXPECT_NE(fs::exists(unrelated), c.lock_decides);
        EXPECT_TRUE(fs::exists(newer));
        EXPECT_TRUE(fs::exists(foreign));
        EXPECT_TRUE(fs::exists(other_prefix));
    }
}

// An output named without a folder is written beside it in the working
// folder, and what an ended run left there is swept as anywhere else.
TEST(SpoolLeftovers, OutputOfABareNameSweepsTheWorkingFolder) {
    testkit::TempDir temp;
    const fs::path left = temp / (".out.korvel_part-" + testkit::ended_process_id() + "-11-0");
    make_entry(left, Entry::file);
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    {
        platform::AtomicOutputFile output("out");
        EXPECT_TRUE(output.is_open());
    }
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// The name of an ended process says nothing while the entry's lock is held:
// a process of another PID namespace reads every name that way. Once the
// lock goes, the entry is left over like any other.
TEST(SpoolLeftovers, HeldEntryStaysWhateverItsNameSays) {
    testkit::TempDir temp;
    const std::string ended = testkit::ended_process_id();
    for (const Entry kind : {Entry::file, Entry::folder}) {
        SCOPED_TRACE(kind == Entry::file ? "file" : "folder");
        const fs::path entry = temp / ("korvel_held_" + ended + "-11-0");
        make_entry(entry, kind);
        platform::EntryLockAttempt held = platform::try_lock_entry(entry);
        ASSERT_EQ(held.outcome, platform::EntryLockOutcome::taken);
        platform::remove_leftovers(temp.path(), "korvel_held_");
        EXPECT_TRUE(fs::exists(entry));
        held.lock.release();
        platform::remove_leftovers(temp.path(), "korvel_held_");
        EXPECT_FALSE(fs::exists(entry));
    }
}

// Where owners lock their entries, a name of process 1 (the first process of
// every PID namespace, always running) says nothing: the lock decides.
TEST(SpoolLeftovers, LockDecidesOverTheFirstProcessOfANamespace) {
    testkit::TempDir temp;
    for (const Entry kind : {Entry::file, Entry::folder}) {
        SCOPED_TRACE(kind == Entry::file ? "file" : "folder");
        const fs::path entry = temp / "korvel_ns_1-11-0";
        make_entry(entry, kind);
        platform::remove_leftovers(temp.path(), "korvel_ns_");
        EXPECT_TRUE(fs::exists(entry)) << "judged by its name, process 1 runs";
        platform::EntryLockAttempt held = platform::try_lock_entry(entry);
        ASSERT_EQ(held.outcome, platform::EntryLockOutcome::taken);
        platform::remove_leftovers(temp.path(), "korvel_ns_", platform::LeftoverOwners::lock_their_entries);
        EXPECT_TRUE(fs::exists(entry));
        held.lock.release();
        platform::remove_leftovers(temp.path(), "korvel_ns_", platform::LeftoverOwners::lock_their_entries);
        EXPECT_FALSE(fs::exists(entry));
    }
}

// What the creating calls hand over comes locked, and the lock goes with its holder.
TEST(SpoolLeftovers, CreatedEntriesComeLocked) {
    testkit::TempDir temp;
    Result<platform::CreatedEntry> file = platform::create_exclusive_file(temp.path(), "korvel_made_", ".tmp");
    ASSERT_TRUE(file.ok) << file.error;
    Result<platform::CreatedEntry> folder = platform::create_exclusive_folder(temp.path(), "korvel_made_");
    ASSERT_TRUE(folder.ok) << folder.error;
    for (platform::CreatedEntry* made : {&file.value, &folder.value}) {
        SCOPED_TRACE(made->path.string());
        EXPECT_EQ(platform::try_lock_entry(made->path).outcome, platform::EntryLockOutcome::held_elsewhere);
        made->lock.release();
        EXPECT_EQ(platform::try_lock_entry(made->path).outcome, platform::EntryLockOutcome::taken);
    }
}

// Entries that cannot be locked are judged by their names, and a FIFO never holds the sweep.
TEST(SpoolLeftovers, LinksAndFifosAreJudgedByTheirNames) {
    testkit::TempDir temp;
    const std::string ended = testkit::ended_process_id();
    const fs::path target = temp / "kept-target";
    make_entry(target, Entry::folder);
    const fs::path link = temp / ("korvel_odd_" + ended + "-11-0");
    fs::create_directory_symlink(target, link);
    const fs::path fifo = temp / ("korvel_odd_" + ended + "-12-0");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path running_fifo = temp / ("korvel_odd_" + std::to_string(getppid()) + "-13-0");
    ASSERT_EQ(mkfifo(running_fifo.c_str(), 0600), 0);
    EXPECT_EQ(platform::try_lock_entry(link).outcome, platform::EntryLockOutcome::not_lockable);
    EXPECT_EQ(platform::try_lock_entry(fifo).outcome, platform::EntryLockOutcome::not_lockable);
    platform::remove_leftovers(temp.path(), "korvel_odd_");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(running_fifo)));
    EXPECT_TRUE(fs::exists(target / "inner" / "shard-0000.bin"));
}

}  // namespace
}  // namespace korvel
