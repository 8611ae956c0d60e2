/*
 * Wraps LevelDB's file environment so that the paths an open creates are listed, and then either
 * kept by accept() or deleted by removeCreated(). Info log lines are dropped until attach() hands
 * over a logger, which startInfoLog() can make. A mutex in each object guards its state.
 */
#include "world_storage/database_opening.hpp"

#include <utility>

namespace Delvane::detail {

void OpeningEnv::noteIfNew(const std::string& path) {
    const std::lock_guard lock(mutex_);
    // The test has to come before the file is made, since afterwards the path would exist either
    // way. A file that was there already is not listed, so removeCreated() leaves it.
    if (!accepted_ && !target()->FileExists(path)) created_.push_back(path);
}

leveldb::Status OpeningEnv::NewWritableFile(const std::string& path, leveldb::WritableFile** result) {
    noteIfNew(path);
    return target()->NewWritableFile(path, result);
}

leveldb::Status OpeningEnv::NewAppendableFile(const std::string& path, leveldb::WritableFile** result) {
    noteIfNew(path);
    return target()->NewAppendableFile(path, result);
}

leveldb::Status OpeningEnv::LockFile(const std::string& path, leveldb::FileLock** lock) {
    noteIfNew(path);
    return target()->LockFile(path, lock);
}

void OpeningEnv::accept() {
    const std::lock_guard lock(mutex_);
    accepted_ = true;
    created_.clear();
}

void OpeningEnv::removeCreated() {
    const std::lock_guard lock(mutex_);
    // Errors are dropped: a file the open removed itself is gone already.
    for (const std::string& path : created_) static_cast<void>(target()->RemoveFile(path));
    created_.clear();
}

void DeferredInfoLog::Logv(const char* format, std::va_list arguments) {
    const std::lock_guard lock(mutex_);
    if (target_) target_->Logv(format, arguments);
}

void DeferredInfoLog::attach(std::unique_ptr<leveldb::Logger> target) {
    const std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

std::unique_ptr<leveldb::Logger> startInfoLog(leveldb::Env& env, const std::string& dbFolder) {
    const std::string log = dbFolder + "/LOG";
    // A rename that fails, as it does when there is no LOG yet, does not stop the new log.
    static_cast<void>(env.RenameFile(log, dbFolder + "/LOG.old"));
    leveldb::Logger* logger = nullptr;
    if (!env.NewLogger(log, &logger).ok()) return nullptr;
    return std::unique_ptr<leveldb::Logger>(logger);
}

}  // namespace Delvane::detail
