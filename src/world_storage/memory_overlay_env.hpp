#pragma once
// A file environment through which a database is opened to be read as its
// next opener would find it, recovery included, while its folder stays byte
// for byte as it was: its files are read where they lie, every file the
// database writes is kept in memory, and nothing on disk is removed or
// renamed. Only the thread that made the environment (the one opening the
// database) may create files: the compactions an open schedules then fail at
// their first file instead of rewriting the database into memory.
#include <leveldb/env.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Delvane::detail {

class MemoryOverlayEnv final : public leveldb::EnvWrapper {
public:
    // `disk`: where the files lie; it outlives this environment.
    explicit MemoryOverlayEnv(leveldb::Env* disk);
    ~MemoryOverlayEnv() override;

    leveldb::Status NewSequentialFile(const std::string& path, leveldb::SequentialFile** result) override;
    leveldb::Status NewRandomAccessFile(const std::string& path, leveldb::RandomAccessFile** result) override;
    leveldb::Status NewWritableFile(const std::string& path, leveldb::WritableFile** result) override;
    leveldb::Status NewAppendableFile(const std::string& path, leveldb::WritableFile** result) override;
    bool FileExists(const std::string& path) override;
    leveldb::Status GetChildren(const std::string& folder, std::vector<std::string>* result) override;
    leveldb::Status RemoveFile(const std::string& path) override;
    leveldb::Status CreateDir(const std::string& folder) override;
    leveldb::Status RemoveDir(const std::string& folder) override;
    leveldb::Status GetFileSize(const std::string& path, uint64_t* size) override;
    leveldb::Status RenameFile(const std::string& from, const std::string& to) override;
    leveldb::Status LockFile(const std::string& path, leveldb::FileLock** lock) override;
    leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
    leveldb::Status NewLogger(const std::string& path, leveldb::Logger** result) override;

private:
    // The environment the file of that path is read through now: memory's,
    // the disk's, or none when the database removed it.
    leveldb::Env* readerOf(const std::string& path);
    leveldb::Status createInMemory(const std::string& path, leveldb::WritableFile** result);

    std::unique_ptr<leveldb::Env> memory_;
    const std::thread::id opener_;
    std::mutex mutex_;
    // Files on disk the database removed or renamed away: gone for it.
    std::set<std::string> hidden_;
};

}  // namespace Delvane::detail
