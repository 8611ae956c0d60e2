/*
 * Lays a writable in-memory file layer over a database folder that is only read on disk. Calls
 * that read ask readerOf which layer holds a path: memory first, then disk unless the path is in
 * hidden_. Creating, removing or renaming a file changes memory and adds the path to hidden_, so
 * the copy on disk stays untouched yet is no longer seen. The mutex guards hidden_, which the
 * methods share.
 */
#include "world_storage/memory_overlay_env.hpp"

#include <leveldb/helpers/memenv.h>

#include <algorithm>

namespace Delvane::detail {

namespace {

leveldb::Status notWritten(const std::string& path) {
    return leveldb::Status::IOError(path, "the database is read without writing");
}

}  // namespace

// The constructing thread becomes the only one that may create files, so the database must be
// opened on the thread that builds this object.
MemoryOverlayEnv::MemoryOverlayEnv(leveldb::Env* disk)
    : EnvWrapper(disk), memory_(leveldb::NewMemEnv(disk)), opener_(std::this_thread::get_id()) {}

MemoryOverlayEnv::~MemoryOverlayEnv() = default;

// Null means the path was replaced or removed here and has no copy in memory. A disk result
// doesn't prove that the file exists there.
leveldb::Env* MemoryOverlayEnv::readerOf(const std::string& path) {
    if (memory_->FileExists(path)) return memory_.get();
    const std::lock_guard lock(mutex_);
    return hidden_.contains(path) ? nullptr : target();
}

leveldb::Status MemoryOverlayEnv::NewSequentialFile(const std::string& path, leveldb::SequentialFile** result) {
    leveldb::Env* reader = readerOf(path);
    return reader != nullptr ? reader->NewSequentialFile(path, result) : leveldb::Status::NotFound(path);
}

leveldb::Status MemoryOverlayEnv::NewRandomAccessFile(const std::string& path, leveldb::RandomAccessFile** result) {
    leveldb::Env* reader = readerOf(path);
    return reader != nullptr ? reader->NewRandomAccessFile(path, result) : leveldb::Status::NotFound(path);
}

leveldb::Status MemoryOverlayEnv::createInMemory(const std::string& path, leveldb::WritableFile** result) {
    // LevelDB runs compactions on a background thread; their output files are refused here, so
    // they can't pile up in memory.
    if (std::this_thread::get_id() != opener_) return notWritten(path);
    {
        const std::lock_guard lock(mutex_);
        // Hidden for good: if the memory file is later removed, the older disk copy must not
        // reappear.
        hidden_.insert(path);
    }
    return memory_->NewWritableFile(path, result);
}

leveldb::Status MemoryOverlayEnv::NewWritableFile(const std::string& path, leveldb::WritableFile** result) {
    return createInMemory(path, result);
}

// A file reopened to be appended to starts empty in memory: the database
// read what it held before, and the copy on disk stays as it is.
leveldb::Status MemoryOverlayEnv::NewAppendableFile(const std::string& path, leveldb::WritableFile** result) {
    return createInMemory(path, result);
}

bool MemoryOverlayEnv::FileExists(const std::string& path) {
    leveldb::Env* reader = readerOf(path);
    return reader != nullptr && reader->FileExists(path);
}

leveldb::Status MemoryOverlayEnv::GetChildren(const std::string& folder, std::vector<std::string>* result) {
    result->clear();
    std::vector<std::string> onDisk;
    const leveldb::Status listed = target()->GetChildren(folder, &onDisk);
    if (!listed.ok()) return listed;
    std::vector<std::string> inMemory;
    static_cast<void>(memory_->GetChildren(folder, &inMemory));
    const std::lock_guard lock(mutex_);
    for (std::string& name : onDisk) {
        // Paths are compared as text, so the folder must be spelled as when the file was opened:
        // "db" and "000005.ldb" match only a hidden "db/000005.ldb".
        if (!hidden_.contains(folder + "/" + name)) result->push_back(std::move(name));
    }
    for (std::string& name : inMemory) {
        // A name already listed from disk is not listed twice.
        if (std::find(result->begin(), result->end(), name) == result->end()) result->push_back(std::move(name));
    }
    return leveldb::Status::OK();
}

leveldb::Status MemoryOverlayEnv::RemoveFile(const std::string& path) {
    leveldb::Env* reader = readerOf(path);
    if (reader == nullptr) return leveldb::Status::NotFound(path);
    if (reader == memory_.get()) static_cast<void>(memory_->RemoveFile(path));
    const std::lock_guard lock(mutex_);
    // For a disk file this mark is the whole removal. A path found in neither layer also gets OK
    // the first time, and NotFound after that.
    hidden_.insert(path);
    return leveldb::Status::OK();
}

leveldb::Status MemoryOverlayEnv::CreateDir(const std::string& folder) { return memory_->CreateDir(folder); }

leveldb::Status MemoryOverlayEnv::RemoveDir(const std::string& folder) { return memory_->RemoveDir(folder); }

leveldb::Status MemoryOverlayEnv::GetFileSize(const std::string& path, uint64_t* size) {
    leveldb::Env* reader = readerOf(path);
    return reader != nullptr ? reader->GetFileSize(path, size) : leveldb::Status::NotFound(path);
}

// Only files made in memory move; one on disk stays where it is (the
// database's info log, which it moves aside only to keep it).
leveldb::Status MemoryOverlayEnv::RenameFile(const std::string& from, const std::string& to) {
    if (readerOf(from) != memory_.get()) return notWritten(from);
    const leveldb::Status renamed = memory_->RenameFile(from, to);
    if (!renamed.ok()) return renamed;
    const std::lock_guard lock(mutex_);
    // Renaming a temporary file onto CURRENT, as LevelDB does, must also mask the CURRENT on disk.
    // The source needs no mark, since createInMemory already hid it.
    hidden_.insert(to);
    return renamed;
}

leveldb::Status MemoryOverlayEnv::LockFile(const std::string& path, leveldb::FileLock** lock) {
    // The lock exists in memory alone, so no lock file is made on disk.
    return memory_->LockFile(path, lock);
}

leveldb::Status MemoryOverlayEnv::UnlockFile(leveldb::FileLock* lock) { return memory_->UnlockFile(lock); }

leveldb::Status MemoryOverlayEnv::NewLogger(const std::string& path, leveldb::Logger** result) {
    return memory_->NewLogger(path, result);
}

}  // namespace Delvane::detail
