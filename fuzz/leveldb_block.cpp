// Table blocks and whole tables from untrusted bytes, read through our block
// reader and LevelDB's table reader. The first byte picks the mode: bit 0
// verifies checksums, bit 1 lets the file hand back its own memory, bit 2
// reads the rest as a whole table instead of a single block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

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

void readSingleBlock(const FuzzFile& file, bool verify) {
    if (file.size() < leveldb::kBlockTrailerSize) return;
    leveldb::ReadOptions options;
    options.verify_checksums = verify;
    leveldb::BlockHandle handle;
    handle.set_offset(0);
    handle.set_size(file.size() - leveldb::kBlockTrailerSize);
    leveldb::BlockContents contents{};
    const leveldb::Status status = leveldb::ReadBlock(const_cast<FuzzFile*>(&file), options, handle, &contents);
    if (status.ok() && contents.heap_allocated) delete[] contents.data.data();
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
    if (mode & 4) {
        readWholeTable(file, (mode & 1) != 0);
    } else {
        readSingleBlock(file, (mode & 1) != 0);
    }
    return 0;
}
