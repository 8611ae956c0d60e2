// Table blocks and whole tables from untrusted bytes, read through our block
// reader and LevelDB's table reader. The first byte picks the mode: bit 0
// verifies checksums, bit 1 lets the file hand back its own memory, bit 2
// reads the rest as a whole table instead of a single block, bit 3 reads for
// keys only in a window of one more byte than the high four bits say. A
// single block read for keys must be refused exactly as a whole read is, or
// give the same keys and the same short values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>

#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/native_bedrock_world.hpp"

namespace {

class FuzzFile : public leveldb::RandomAccessFile {
public:
    FuzzFile(std::string bytes, bool ownsMemory) : bytes_(std::move(bytes)), ownsMemory_(ownsMemory) {}

    leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result, char* scratch) const override {
        if (offset > bytes_.size()) return leveldb::Status::IOError("read past end of file");
        const size_t available = std::min<size_t>(n, bytes_.size() - offset);
        if (ownsMemory_) {
            *result = leveldb::Slice(bytes_.data() + offset, available);
        } else {
            std::memcpy(scratch, bytes_.data() + offset, available);
            *result = leveldb::Slice(scratch, available);
        }
        return leveldb::Status::OK();
    }

    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
    bool ownsMemory_;
};

struct SingleRead {
    leveldb::Status status;
    std::string data;
};

SingleRead readSingleBlock(const FuzzFile& file, bool verify) {
    leveldb::ReadOptions options;
    options.verify_checksums = verify;
    // As a walk reads its data blocks, which a keys-only read applies to.
    options.fill_cache = false;
    leveldb::BlockHandle handle;
    handle.set_offset(0);
    handle.set_size(file.size() - leveldb::kBlockTrailerSize);
    leveldb::BlockContents contents{};
    SingleRead read;
    read.status = leveldb::ReadBlock(const_cast<FuzzFile*>(&file), options, handle, &contents);
    if (read.status.ok()) read.data = contents.data.ToString();
    if (read.status.ok()) Delvane::blockformat::freeReadBlock(contents);
    return read;
}

uint64_t takeVarint(const std::string& bytes, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

// The keys and values of a block the reader accepted, or none when it is no
// entry block.
std::optional<std::vector<std::pair<std::string, std::string>>> entriesOf(const std::string& block) {
    if (block.size() < 4) return std::nullopt;
    uint32_t restarts = 0;
    std::memcpy(&restarts, block.data() + block.size() - 4, 4);
    if (restarts == 0 || restarts > (block.size() - 4) / 4) return std::nullopt;
    const size_t end = block.size() - 4 * (static_cast<size_t>(restarts) + 1);
    std::vector<std::pair<std::string, std::string>> entries;
    std::string key;
    for (size_t at = 0; at < end;) {
        const uint64_t shared = takeVarint(block, at);
        const uint64_t unshared = takeVarint(block, at);
        const uint64_t valueBytes = takeVarint(block, at);
        key = key.substr(0, shared) + block.substr(at, unshared);
        at += unshared;
        entries.emplace_back(key, block.substr(at, valueBytes));
        at += valueBytes;
    }
    return entries;
}

void checkKeysOnlyRead(const FuzzFile& file, bool verify, size_t window) {
    const SingleRead whole = readSingleBlock(file, verify);
    const Delvane::blockformat::KeysOnlyBlockReads keysOnly(window);
    const SingleRead keys = readSingleBlock(file, verify);
    if (whole.status.ToString() != keys.status.ToString()) __builtin_trap();
    // Blocks no larger than the window are read whole.
    if (!whole.status.ok() || keys.data == whole.data) return;
    auto wholeEntries = entriesOf(whole.data);
    if (!wholeEntries) __builtin_trap();
    for (auto& [key, value] : *wholeEntries) {
        if (value.size() > leveldb::BlockHandle::kMaxEncodedLength) value.clear();
    }
    if (entriesOf(keys.data) != wholeEntries) __builtin_trap();
}

void readWholeTable(FuzzFile& file, bool verify) {
    // As world databases open tables: with the bloom filter block parsed.
    leveldb::Options options = Delvane::detail::NativeBedrockWorld::databaseOptions();
    options.paranoid_checks = verify;
    leveldb::Table* opened = nullptr;
    if (!leveldb::Table::Open(options, &file, file.size(), &opened).ok()) return;
    const std::unique_ptr<leveldb::Table> table(opened);
    leveldb::ReadOptions readOptions;
    readOptions.verify_checksums = verify;
    readOptions.fill_cache = false;
    const std::unique_ptr<leveldb::Iterator> cursor(table->NewIterator(readOptions));
    int steps = 0;
    for (cursor->SeekToFirst(); cursor->Valid() && steps < 100000; cursor->Next()) ++steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    FuzzFile file(std::string(reinterpret_cast<const char*>(data + 1), size - 1), (mode & 2) != 0);
    const bool verify = (mode & 1) != 0;
    std::optional<Delvane::blockformat::KeysOnlyBlockReads> keysOnly;
    const size_t window = 1 + (mode >> 4);
    if (mode & 4) {
        if (mode & 8) keysOnly.emplace(window);
        readWholeTable(file, verify);
    } else if (file.size() >= leveldb::kBlockTrailerSize) {
        if (mode & 8) {
            checkKeysOnlyRead(file, verify, window);
        } else {
            readSingleBlock(file, verify);
        }
    }
    return 0;
}
