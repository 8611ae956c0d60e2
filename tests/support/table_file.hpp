#pragma once
// Test helpers for LevelDB table files: forging small tables whose blocks use
// a chosen compression id, scanning a table's block trailers, and in-memory
// files for LevelDB's table reader.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <leveldb/env.h>
#include <leveldb/status.h>

namespace worlddb_test {

// Raw DEFLATE (no zlib or gzip wrapper) at the given level.
std::string deflateRaw(const std::string& data, int level = 6);
std::string inflateRaw(const std::string& data);

// A block in LevelDB's layout: entries without shared prefixes, a restart at each.
std::string makeBlockContents(const std::map<std::string, std::string>& entries);
// Contents followed by the id byte and the masked CRC-32C of both.
std::string withTrailer(const std::string& contents, std::uint8_t id);

struct ForgedTableOptions {
    std::uint8_t dataBlockId = 0;
    std::size_t entriesPerBlock = 4;
    std::uint8_t indexBlockId = 0;
    // Applied to the stored bytes of the first data block after its checksum is taken.
    std::function<std::string(std::string)> damageFirstDataBlock;
    // Zero bytes after each block handle of the index, which LevelDB reads alone.
    std::size_t indexValuePadding = 0;
    // A filter block, stored under its id, that the metaindex names under the
    // bloom filter's key and then under `extraFilterNames` more, each handle
    // followed by zero bytes as the index's are.
    std::optional<std::string> filter;
    std::uint8_t filterBlockId = 0;
    std::size_t extraFilterNames = 0;
    std::size_t metaindexValuePadding = 0;
};

// A whole table file holding the entries, data blocks stored under the id.
std::string forgeTable(const std::map<std::string, std::string>& entries, const ForgedTableOptions& options);

// A bloom filter block of `bytes` filter bytes for the first data block of a
// table, whose bits rule out every key.
std::string rulingOutFilter(std::size_t bytes);

// A key as tables hold it: the user key, then its sequence number and type "value".
std::string internalKey(const std::string& userKey, std::uint64_t sequence = 1);

// Makes the folder a database of the tables, named 000005.ldb on, all at
// level 0 over every key, with the manifest and CURRENT naming them.
void writeDatabase(const std::filesystem::path& folder, const std::vector<std::string>& tables);

// Every block of a table (data, metaindex, index) with its compression id.
struct TableBlock {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint8_t id = 0;
};
// Throws std::runtime_error on a table it cannot parse.
std::vector<TableBlock> scanTableBlocks(const std::string& table);

// Reads every entry of a table through LevelDB's own table reader.
struct TableReadResult {
    leveldb::Status status;
    std::map<std::string, std::string> entries;
};
TableReadResult readTable(const std::string& table, bool verifyChecksums, bool fileOwnsMemory);

// One block read through our block reader, with what it handed back; the
// memory it allocated is freed.
struct BlockRead {
    leveldb::Status status;
    std::string data;
    bool cachable = false;
    bool heapAllocated = false;
};
// Read as a walk reads its data blocks, or, with `fillCache`, as LevelDB reads a table's own blocks.
BlockRead readBlockAt(leveldb::RandomAccessFile& file, std::uint64_t offset, std::uint64_t size, bool verifyChecksums,
                      bool fillCache = false);

// An in-memory file. When it owns memory it hands back pointers into its own
// bytes (as a mapped file does); otherwise it copies into the caller's scratch.
class MemoryFile : public leveldb::RandomAccessFile {
public:
    MemoryFile(std::string bytes, bool ownsMemory) : bytes_(std::move(bytes)), ownsMemory_(ownsMemory) {}
    leveldb::Status Read(std::uint64_t offset, std::size_t n, leveldb::Slice* result, char* scratch) const override;

private:
    std::string bytes_;
    bool ownsMemory_;
};

}  // namespace worlddb_test
