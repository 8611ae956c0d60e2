#pragma once
// What opening a world's database may leave in its folder. Before LevelDB
// can refuse a world (its lock held, a damaged manifest, a missing table, a
// full disk) it has moved its info log LOG to LOG.old, may have made the lock
// file, and may have started a new log and manifest. A refused world is to
// stay as it was: the info log is dropped until the database is accepted,
// and the files the refused open made are removed again.
#include <leveldb/env.h>

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Delvane::detail {

// Notes the files an open creates, until the database is accepted.
class OpeningEnv final : public leveldb::EnvWrapper {
public:
    explicit OpeningEnv(leveldb::Env* target) : EnvWrapper(target) {}

    leveldb::Status NewWritableFile(const std::string& path, leveldb::WritableFile** result) override;
    leveldb::Status NewAppendableFile(const std::string& path, leveldb::WritableFile** result) override;
    leveldb::Status LockFile(const std::string& path, leveldb::FileLock** lock) override;

    // The database was accepted: what it creates from now on is its own.
    void accept();
    // Removes what the refused open created; call once the database is deleted.
    void removeCreated();

private:
    void noteIfNew(const std::string& path);

    std::mutex mutex_;
    bool accepted_ = false;
    std::vector<std::string> created_;
};

// LevelDB's info log, dropped until a target is attached.
class DeferredInfoLog final : public leveldb::Logger {
public:
    void Logv(const char* format, std::va_list arguments) override;
    void attach(std::unique_ptr<leveldb::Logger> target);

private:
    std::mutex mutex_;
    std::unique_ptr<leveldb::Logger> target_;
};

// The database's own info log, as LevelDB starts it: LOG kept as LOG.old, a new LOG. None when it cannot be made.
std::unique_ptr<leveldb::Logger> startInfoLog(leveldb::Env& env, const std::string& dbFolder);

}  // namespace Delvane::detail
