#pragma once
// Reads LevelDB table files at offsets instead of mapping them. LevelDB's
// default environment maps table files into memory, and the first touch of a
// mapped page costs a page fault; on virtual machines that costs several times
// a read call. Placing into a held world reads one record a chunk column,
// each from a page of its own, so those faults were the larger part of its
// reads. A table file keeps its descriptor open while the process can spare
// descriptors; past that, each read opens the file for itself, so a world of
// thousands of tables never runs the process out of descriptors.
#include <leveldb/env.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace Delvane::detail {

class TableReadingEnv : public leveldb::EnvWrapper {
public:
    // `keptDescriptors`: how many table files may hold a descriptor open at once.
    TableReadingEnv(leveldb::Env* target, std::size_t keptDescriptors);

    leveldb::Status NewRandomAccessFile(const std::string& path, leveldb::RandomAccessFile** result) override;

private:
    std::atomic<std::ptrdiff_t> spareDescriptors_;
};

// The environment of crash-safe databases; lives as long as the process.
leveldb::Env* tableReadingEnv();

// While one lives, table files of this environment refuse every read made on
// its thread.
class TableReadsRefused {
public:
    TableReadsRefused();
    ~TableReadsRefused();
    TableReadsRefused(const TableReadsRefused&) = delete;
    TableReadsRefused& operator=(const TableReadsRefused&) = delete;

private:
    bool refusedBefore_;
};

}  // namespace Delvane::detail
