#include "world_storage/table_file_env.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/open_file_limit.hpp"
#include "platform/positional_file.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace Delvane::detail {

namespace {

constexpr std::size_t kShareOfHeadroom = 5;

constexpr const char* kReadRefused = "table not read: the database is only read, and not compacted";

thread_local bool tableReadsRefusedHere = false;

leveldb::Status ioError(const std::string& path) { return leveldb::Status::IOError(path, std::strerror(errno)); }

leveldb::Status readInto(const korvel::platform::PositionalFile& file, const std::string& path, std::uint64_t offset,
                         std::size_t size, leveldb::Slice* result, char* scratch) {
    if (tableReadsRefusedHere) {
        *result = leveldb::Slice(scratch, 0);
        return leveldb::Status::IOError(path, kReadRefused);
    }
    const std::optional<std::size_t> read = file.read_at(offset, scratch, size);
    if (!read) {
        *result = leveldb::Slice(scratch, 0);
        return ioError(path);
    }
    *result = leveldb::Slice(scratch, *read);
    return leveldb::Status::OK();
}

// Holds its descriptor for its whole life and hands the allowance back after.
class KeptTableFile final : public blockformat::NamedTableFile {
public:
    KeptTableFile(std::string path, std::unique_ptr<korvel::platform::PositionalFile> file,
                  std::atomic<std::ptrdiff_t>& spare)
        : path_(std::move(path)), file_(std::move(file)), spare_(spare) {}
    ~KeptTableFile() override { spare_.fetch_add(1, std::memory_order_relaxed); }

    leveldb::Status Read(std::uint64_t offset, std::size_t size, leveldb::Slice* result,
                         char* scratch) const override {
        return readInto(*file_, path_, offset, size, result, scratch);
    }
    const std::string& tablePath() const override { return path_; }

private:
    std::string path_;
    std::unique_ptr<korvel::platform::PositionalFile> file_;
    std::atomic<std::ptrdiff_t>& spare_;
};

// Opens its file for every read: used once the kept descriptors run out.
class ReopenedTableFile final : public blockformat::NamedTableFile {
public:
    explicit ReopenedTableFile(std::string path) : path_(std::move(path)) {}

    leveldb::Status Read(std::uint64_t offset, std::size_t size, leveldb::Slice* result,
                         char* scratch) const override {
        korvel::platform::PositionalFile file;
        if (!tableReadsRefusedHere && !file.open(path_)) {
            *result = leveldb::Slice(scratch, 0);
            return ioError(path_);
        }
        return readInto(file, path_, offset, size, result, scratch);
    }
    const std::string& tablePath() const override { return path_; }

private:
    std::string path_;
};

// A fifth of the descriptors the process can still open, as LevelDB keeps for
// the table files it does not map.
std::size_t spareTableDescriptors() {
    return static_cast<std::size_t>(korvel::platform::open_file_headroom() / kShareOfHeadroom);
}

}  // namespace

TableReadingEnv::TableReadingEnv(leveldb::Env* target, std::size_t keptDescriptors)
    : EnvWrapper(target), spareDescriptors_(static_cast<std::ptrdiff_t>(keptDescriptors)) {}

leveldb::Status TableReadingEnv::NewRandomAccessFile(const std::string& path, leveldb::RandomAccessFile** result) {
    *result = nullptr;
    // Opened here in either case, so a missing or unreadable table is
    // reported when LevelDB opens it, as the default environment does.
    auto file = std::make_unique<korvel::platform::PositionalFile>();
    if (!file->open(path)) return ioError(path);
    if (spareDescriptors_.fetch_sub(1, std::memory_order_relaxed) > 0) {
        *result = new KeptTableFile(path, std::move(file), spareDescriptors_);
    } else {
        spareDescriptors_.fetch_add(1, std::memory_order_relaxed);
        *result = new ReopenedTableFile(path);
    }
    return leveldb::Status::OK();
}

TableReadsRefused::TableReadsRefused() : refusedBefore_(tableReadsRefusedHere) { tableReadsRefusedHere = true; }

TableReadsRefused::~TableReadsRefused() { tableReadsRefusedHere = refusedBefore_; }

leveldb::Env* tableReadingEnv() {
    // Never destroyed, like LevelDB's own default environment: a database
    // still closing at exit may use it.
    static TableReadingEnv* const env = new TableReadingEnv(leveldb::Env::Default(), spareTableDescriptors());
    return env;
}

}  // namespace Delvane::detail
