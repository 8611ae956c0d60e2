#include "world_storage/database_durability.hpp"

#include <leveldb/env.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "world_storage/database_file_name.hpp"
#include "world_storage/table_file_env.hpp"

namespace Delvane::detail {

namespace {

// LevelDB's write-ahead logs are "<number>.log"; its text log "LOG" is not one.
bool isWriteAheadLog(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::optional<DatabaseFileName> file = parseDatabaseFileName(name);
    return file && file->kind == DatabaseFileKind::log;
}

// Writes through, but a sync only hands the bytes to the system.
class UnsyncedFile final : public leveldb::WritableFile {
public:
    explicit UnsyncedFile(leveldb::WritableFile* file) : file_(file) {}
    leveldb::Status Append(const leveldb::Slice& data) override { return file_->Append(data); }
    leveldb::Status Close() override { return file_->Close(); }
    leveldb::Status Flush() override { return file_->Flush(); }
    leveldb::Status Sync() override { return file_->Flush(); }

private:
    std::unique_ptr<leveldb::WritableFile> file_;
};

// A log that exists, so the database's bookkeeping of its files holds, but
// keeps nothing: the write buffer it would replay is written out at close.
class EmptyLog final : public leveldb::WritableFile {
public:
    explicit EmptyLog(leveldb::WritableFile* file) : file_(file) {}
    leveldb::Status Append(const leveldb::Slice&) override { return leveldb::Status::OK(); }
    leveldb::Status Close() override { return file_->Close(); }
    leveldb::Status Flush() override { return leveldb::Status::OK(); }
    leveldb::Status Sync() override { return leveldb::Status::OK(); }

private:
    std::unique_ptr<leveldb::WritableFile> file_;
};

class DisposableEnv final : public leveldb::EnvWrapper {
public:
    // Table files are read as in every other database, from the same
    // allowance of descriptors.
    DisposableEnv() : EnvWrapper(tableReadingEnv()) {}

    leveldb::Status NewWritableFile(const std::string& path, leveldb::WritableFile** result) override {
        return wrap(target()->NewWritableFile(path, result), path, result);
    }
    leveldb::Status NewAppendableFile(const std::string& path, leveldb::WritableFile** result) override {
        return wrap(target()->NewAppendableFile(path, result), path, result);
    }

private:
    static leveldb::Status wrap(leveldb::Status opened, const std::string& path, leveldb::WritableFile** result) {
        if (!opened.ok()) return opened;
        if (isWriteAheadLog(path)) {
            *result = new EmptyLog(*result);
        } else {
            *result = new UnsyncedFile(*result);
        }
        return opened;
    }
};

constexpr const char* kWriteRefused = "file not written: the database is only read, and not compacted";

// Set on a thread while it runs a read-only database's background work.
thread_local bool readOnlyBackgroundWorkHere = false;

// Runs the database's background work (its compactions) with table reads
// refused, so each fails before it holds a block, and with every new file
// refused: blocks the reads left in the cache need no table read, and on a
// slow machine the compaction may start only once they are all there. The
// database, which then stops scheduling work, keeps the files its open left.
class ReadingOnlyEnv final : public leveldb::EnvWrapper {
public:
    explicit ReadingOnlyEnv(leveldb::Env* target) : EnvWrapper(target) {}

    void Schedule(void (*function)(void*), void* argument) override {
        target()->Schedule(&runWithoutTableReads, new Work{function, argument});
    }
    leveldb::Status NewWritableFile(const std::string& path, leveldb::WritableFile** result) override {
        if (readOnlyBackgroundWorkHere) return refuseWrite(path, result);
        return target()->NewWritableFile(path, result);
    }
    leveldb::Status NewAppendableFile(const std::string& path, leveldb::WritableFile** result) override {
        if (readOnlyBackgroundWorkHere) return refuseWrite(path, result);
        return target()->NewAppendableFile(path, result);
    }

private:
    struct Work {
        void (*function)(void*);
        void* argument;
    };

    static void runWithoutTableReads(void* scheduled) {
        const std::unique_ptr<Work> work(static_cast<Work*>(scheduled));
        const TableReadsRefused refused;
        readOnlyBackgroundWorkHere = true;
        work->function(work->argument);
        readOnlyBackgroundWorkHere = false;
    }
    static leveldb::Status refuseWrite(const std::string& path, leveldb::WritableFile** result) {
        *result = nullptr;
        return leveldb::Status::IOError(path, kWriteRefused);
    }
};

leveldb::Env* disposableDatabaseEnv() {
    // Never destroyed, like LevelDB's own default environment: a database
    // still closing at exit may use it.
    static DisposableEnv* const env = new DisposableEnv();
    return env;
}

leveldb::Env* readOnlyDatabaseEnv() {
    static ReadingOnlyEnv* const env = new ReadingOnlyEnv(disposableDatabaseEnv());
    return env;
}

}  // namespace

leveldb::Env* databaseEnv(DatabaseDurability durability) {
    switch (durability) {
        case DatabaseDurability::disposable:
            return disposableDatabaseEnv();
        case DatabaseDurability::readOnly:
            return readOnlyDatabaseEnv();
        case DatabaseDurability::crashSafe:
            break;
    }
    return tableReadingEnv();
}

}  // namespace Delvane::detail
