#include "world/zip_writer.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/thread_pool.hpp"
#include "core/uninitialized_allocator.hpp"
#include "platform/output_file_buffer.hpp"
#include "platform/paths.hpp"
#include "platform/positional_file.hpp"
#include "world/zip_reader.hpp"
#include "world/zip_records.hpp"

namespace fs = std::filesystem;

namespace korvel {

namespace {

using zip::append_u16_le;
using zip::append_u32_le;

// ISA-L's level 1: a placed world's tables are mostly packed block indices
// that deflate little at any level, and on them zlib's fastest levels took
// several times as long as the placement's own writing.
constexpr std::uint32_t kDeflateLevel = 1;
// Entries are deflated in blocks of 1 MiB, each primed with the 32 KiB before it.
constexpr std::size_t kDeflateBlockSize = 1 << 20;
constexpr std::size_t kDictionarySize = 32 * 1024;
// Where a central header holds the offset of the entry's local header.
constexpr std::size_t kCentralLocalOffsetField = 42;
// The MS-DOS attribute that marks a folder entry.
constexpr std::uint32_t kDosFolderAttribute = 0x10;
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = 2107;

// An entry's modification time as the archive stores it: local time, two
// seconds apart, in the years 1980 to 2107.
struct DosTimestamp {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01, the earliest valid date
};

DosTimestamp dos_timestamp_of(fs::file_time_type written) {
    const auto since_epoch = std::chrono::file_clock::to_sys(written);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(since_epoch);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    const int year = local.tm_year + 1900;
    if (year < kDosFirstYear) return {};
    if (year > kDosLastYear) return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                                     static_cast<std::uint16_t>(((kDosLastYear - kDosFirstYear) << 9) | (12 << 5) | 31)};
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((year - kDosFirstYear) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

struct PackedFile {
    fs::path path;
    fs::path relative;
    bool folder = false;
    DosTimestamp modified;
    // Set for an entry copied from the earlier archive, which has no file.
    const zip::EntryBytes* copied = nullptr;
};

struct WrittenEntry {
    std::string name;
    bool folder = false;
    DosTimestamp modified;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    // The central header of a copied entry, already pointing at its new place.
    std::string copied_central;
};

// The archive file being written, with the position of the next byte. Its
// failures name the file and the system's reason of the first failed write,
// so a full disk is reported as such.
class ArchiveOutput {
public:
    explicit ArchiveOutput(const fs::path& path)
        : stream_(path, std::ios::binary | std::ios::out | std::ios::trunc) {}
    bool is_open() const { return stream_.is_open(); }
    bool failed() const { return stream_.fail(); }
    std::uint64_t position() const { return position_; }
    // `text`, the archive's path and the system's reason.
    std::string failure(const char* text) const { return platform::with_write_failure(text, stream_); }

    void write(const void* data, std::size_t size) {
        stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        position_ += size;
    }
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    bool close() { return stream_.close(); }

private:
    platform::FileStream stream_;
    std::uint64_t position_ = 0;
};

// The level's working buffer, one per thread: taking a fresh one for every
// block cost an allocation of its whole size per file, which set the pace of
// packing a world of many small files.
std::uint8_t* thread_level_buffer() {
    thread_local const std::unique_ptr<std::uint8_t[]> buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
    return buffer.get();
}

// Deflater state for one block; one at a time per thread, as it uses the
// thread's level buffer.
class RawDeflater {
public:
    RawDeflater() {
        isal_deflate_init(&stream_);
        stream_.level = kDeflateLevel;
        stream_.level_buf = thread_level_buffer();
        stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;
    isal_zstream& stream() { return stream_; }

private:
    isal_zstream stream_{};
};

// Collects the folders and regular files below the folder (following file
// links, not folder links). Folders are kept as entries of their own, so an
// empty one the world held survives the packing. Only the first 65,536 paths
// are kept: more fail anyway, and the sizes of the rest still count against
// the limit.
Result<std::vector<PackedFile>> collect_files(const fs::path& root, std::uint64_t limit) {
    std::vector<PackedFile> files;
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const bool folder = entry.is_directory() && !entry.is_symlink();
        if (!folder && !entry.is_regular_file()) continue;
        const std::uint64_t size = folder ? 0 : entry.file_size();
        if (size > std::numeric_limits<std::uint64_t>::max() - total) {
            return make_failure<std::vector<PackedFile>>("待打包世界总大小溢出");
        }
        total += size;
        if (limit != 0 && total > limit) {
            return make_failure<std::vector<PackedFile>>("待打包世界超过 temporary_file_limit_bytes");
        }
        if (++count <= zip::kMaxEntries + 1) {
            files.push_back({entry.path(), entry.path().lexically_relative(root), folder,
                             dos_timestamp_of(entry.last_write_time())});
        }
    }
    return make_value(std::move(files));
}

// Entry names are UTF-8 paths relative to the folder, separated by slashes.
Result<std::string> entry_name_of(const PackedFile& file) {
    const std::u8string text = file.relative.generic_u8string();
    std::string name(text.begin(), text.end());
    std::replace(name.begin(), name.end(), '\\', '/');
    if (file.folder) name += '/';
    if (name.size() > 0xFFFF) return make_failure<std::string>("ZIP entry 名称过长");
    // The archive marks its names as UTF-8; a name that is not could not be unpacked again.
    if (!platform::is_valid_utf8(name)) {
        return make_failure<std::string>("ZIP entry 名称不是有效 UTF-8: " + platform::narrow_path_text(file.path));
    }
    return make_value(std::move(name));
}

// A folder is stored empty; a file's deflated data is followed by its sizes.
std::uint16_t flags_of(const WrittenEntry& entry) {
    return entry.folder ? zip::kFlagUtf8Name : zip::kFlagDataDescriptor | zip::kFlagUtf8Name;
}

std::uint16_t method_of(const WrittenEntry& entry) {
    return entry.folder ? zip::kMethodStored : zip::kMethodDeflate;
}

std::string local_header(const WrittenEntry& entry) {
    const std::string& name = entry.name;
    std::string header;
    append_u32_le(header, zip::kLocalHeaderSignature);
    append_u16_le(header, zip::kVersionDeflate);
    append_u16_le(header, flags_of(entry));
    append_u16_le(header, method_of(entry));
    append_u16_le(header, entry.modified.time);
    append_u16_le(header, entry.modified.date);
    append_u32_le(header, 0);  // CRC-32, in the data descriptor
    append_u32_le(header, 0);  // compressed size, likewise
    append_u32_le(header, 0);  // uncompressed size, likewise
    append_u16_le(header, static_cast<std::uint16_t>(name.size()));
    append_u16_le(header, 0);  // extra field
    header += name;
    return header;
}

std::string data_descriptor(const WrittenEntry& entry) {
    std::string descriptor;
    append_u32_le(descriptor, zip::kDataDescriptorSignature);
    append_u32_le(descriptor, entry.crc32);
    append_u32_le(descriptor, entry.compressed_size);
    append_u32_le(descriptor, entry.uncompressed_size);
    return descriptor;
}

std::string central_header(const WrittenEntry& entry) {
    if (!entry.copied_central.empty()) return entry.copied_central;
    std::string header;
    append_u32_le(header, zip::kCentralHeaderSignature);
    append_u16_le(header, zip::kVersionDeflate);  // made by
    append_u16_le(header, zip::kVersionDeflate);  // needed to extract
    append_u16_le(header, flags_of(entry));
    append_u16_le(header, method_of(entry));
    append_u16_le(header, entry.modified.time);
    append_u16_le(header, entry.modified.date);
    append_u32_le(header, entry.crc32);
    append_u32_le(header, entry.compressed_size);
    append_u32_le(header, entry.uncompressed_size);
    append_u16_le(header, static_cast<std::uint16_t>(entry.name.size()));
    append_u16_le(header, 0);  // extra field
    append_u16_le(header, 0);  // comment
    append_u16_le(header, 0);  // disk number start
    append_u16_le(header, 0);  // internal attributes
    append_u32_le(header, entry.folder ? kDosFolderAttribute : 0);  // external attributes
    append_u32_le(header, entry.local_header_offset);
    header += entry.name;
    return header;
}

std::string end_record(std::size_t entry_count, std::uint32_t directory_size, std::uint32_t directory_offset) {
    std::string record;
    append_u32_le(record, zip::kEndRecordSignature);
    append_u16_le(record, 0);  // this disk
    append_u16_le(record, 0);  // disk of the central directory
    append_u16_le(record, static_cast<std::uint16_t>(entry_count));
    append_u16_le(record, static_cast<std::uint16_t>(entry_count));
    append_u32_le(record, directory_size);
    append_u32_le(record, directory_offset);
    append_u16_le(record, 0);  // comment
    return record;
}

Result<void> write_central_directory(const std::vector<WrittenEntry>& entries, ArchiveOutput& output) {
    const std::uint64_t directory_offset = output.position();
    if (directory_offset > zip::kMax32) return make_error("ZIP central directory 偏移需要 ZIP64");
    for (const WrittenEntry& entry : entries) output.write(central_header(entry));
    const std::uint64_t directory_end = output.position();
    if (directory_end > zip::kMax32) return make_error("ZIP 需要 ZIP64");
    output.write(end_record(entries.size(), static_cast<std::uint32_t>(directory_end - directory_offset),
                            static_cast<std::uint32_t>(directory_offset)));
    return make_ok();
}

// Read into or deflated into before use, so never filled first.
using BlockBytes = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// One piece of an entry's data: `size` bytes at `offset`, after up to 32 KiB
// of the entry's preceding bytes that prime the deflater, so that cutting an
// entry into blocks costs almost nothing in size. The worker that deflates
// the block reads it, so reading is spread over the workers like deflating.
struct BlockInput {
    std::shared_ptr<const platform::PositionalFile> file;
    std::uint64_t offset = 0;
    std::size_t primer = 0;
    std::size_t size = 0;
    bool last = false;
    // The primer and the block's bytes, once read.
    BlockBytes bytes;
};

// Buffers of written blocks, input and output, serve the next blocks: a
// fresh 1 MiB buffer costs a page fault per page and a zero fill, which
// made the reading thread, not the deflaters, set the packing's pace. A
// buffer keeps its size, so taking it again fills nothing.
class BlockBuffers {
public:
    BlockBytes take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        BlockBytes buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    void give(BlockBytes buffer) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<BlockBytes> spare_;
};

enum class BlockStatus { ok, read_failed, size_changed, init_failed, deflate_failed, finish_failed };

struct DeflatedBlock {
    BlockStatus status = BlockStatus::ok;
    // The first `compressed` bytes are the block's DEFLATE data.
    BlockBytes bytes;
    std::size_t compressed = 0;
    std::uint32_t crc32 = 0;
    std::size_t size = 0;
    // Handed back with the result, so its buffer can serve a later block.
    std::shared_ptr<BlockInput> input;
};

// Deflates one block into raw DEFLATE that ends on a byte boundary (a sync
// flush), or ends the stream when it is the entry's last block; blocks of an
// entry, concatenated in order, are then one valid DEFLATE stream.
DeflatedBlock deflate_block(const BlockInput& input, BlockBytes buffer) {
    DeflatedBlock out;
    out.bytes = std::move(buffer);
    const unsigned char* data = input.bytes.data() + input.primer;
    out.size = input.size;
    out.crc32 = static_cast<std::uint32_t>(::crc32(0, data, static_cast<uInt>(out.size)));
    RawDeflater deflater;
    isal_zstream& stream = deflater.stream();
    if (input.primer != 0 &&
        isal_deflate_set_dict(&stream, const_cast<std::uint8_t*>(input.bytes.data()),
                              static_cast<std::uint32_t>(input.primer)) != COMP_OK) {
        out.status = BlockStatus::init_failed;
        return out;
    }
    // Stored blocks bound what incompressible data grows to.
    out.bytes.resize(std::max(out.bytes.size(), out.size + out.size / 16 + 1024));
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<std::uint32_t>(out.size);
    stream.flush = SYNC_FLUSH;
    stream.end_of_stream = input.last ? 1 : 0;
    std::size_t used = 0;
    for (;;) {
        stream.next_out = out.bytes.data() + used;
        stream.avail_out = static_cast<std::uint32_t>(out.bytes.size() - used);
        if (isal_deflate(&stream) != COMP_OK) {
            out.status = input.last ? BlockStatus::finish_failed : BlockStatus::deflate_failed;
            return out;
        }
        used = out.bytes.size() - stream.avail_out;
        const bool done = input.last ? stream.internal_state.state == ZSTATE_END
                                     : stream.avail_in == 0 && stream.avail_out != 0;
        if (done) break;
        if (stream.avail_out == 0) out.bytes.resize(out.bytes.size() * 2);
    }
    out.compressed = used;
    return out;
}

// Reads the primer and the block. The last block asks for one byte more: a
// file that grew since its size was taken has it, one that shrank falls short.
BlockStatus read_block(BlockInput& input) {
    const std::size_t wanted = input.primer + input.size + (input.last ? 1 : 0);
    input.bytes.resize(wanted);
    const std::optional<std::size_t> got = input.file->read_at(input.offset - input.primer, input.bytes.data(), wanted);
    if (!got) return BlockStatus::read_failed;
    if (*got != input.primer + input.size) return BlockStatus::size_changed;
    input.bytes.resize(*got);
    return BlockStatus::ok;
}

// Where blocks are read and deflated: on the pool's workers, or on the calling thread
// when there is none. Futures come back in submission order.
class BlockDeflaters {
public:
    BlockDeflaters(const ArchiveDeflateWorkers& workers, BlockBuffers& buffers)
        : pool_(workers.pool), buffers_(buffers) {}

    std::future<DeflatedBlock> submit(std::shared_ptr<BlockInput> input) {
        auto deflate = [input, &buffers = buffers_] {
            input->bytes = buffers.take();
            DeflatedBlock out;
            out.status = read_block(*input);
            if (out.status == BlockStatus::ok) out = deflate_block(*input, buffers.take());
            out.input = input;
            return out;
        };
        if (pool_ != nullptr) return pool_->submit(std::move(deflate));
        std::promise<DeflatedBlock> done;
        done.set_value(deflate());
        return done.get_future();
    }

private:
    detail::BoundedThreadPool* pool_;
    BlockBuffers& buffers_;
};

// An entry whose blocks are being deflated.
struct EntryInProgress {
    fs::path path;
    WrittenEntry entry;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
};

struct PendingBlock {
    std::future<DeflatedBlock> deflated;
    std::shared_ptr<EntryInProgress> entry;
    bool first = false;
    bool last = false;
};

// Writes the entries in order while their blocks deflate ahead of the
// output: the reading thread submits blocks, and the oldest block is written
// once more than `in_flight` wait.
class ArchiveWriter {
public:
    ArchiveWriter(const fs::path& archive_path, std::uint64_t limit, const ArchiveDeflateWorkers& workers,
                  const fs::path& copied_from)
        : output_(archive_path),
          copied_from_(copied_from, std::ios::binary),
          limit_(limit),
          deflaters_(workers, buffers_),
          in_flight_(std::max<std::size_t>(1, workers.blocks_in_flight)) {}

    // Deflating blocks use the buffers below, whatever way the packing ends.
    ~ArchiveWriter() {
        for (PendingBlock& block : pending_) {
            if (block.deflated.valid()) block.deflated.wait();
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    bool is_open() const { return output_.is_open(); }
    std::string failure(const char* text) const { return output_.failure(text); }
    // Reads the file into blocks and queues them.
    Result<void> add(const PackedFile& file, const StageProgress& progress, std::size_t file_count);
    // Writes every queued block; the first failure in entry order wins.
    Result<void> drain(const StageProgress& progress, std::size_t file_count);
    Result<void> finish();

private:
    Result<void> add_folder(const PackedFile& file, const StageProgress& progress, std::size_t file_count);
    Result<void> add_copied(const zip::EntryBytes& bytes, const StageProgress& progress, std::size_t file_count);
    Result<void> copy_record(const zip::EntryBytes& bytes);
    Result<void> queue_blocks(const std::shared_ptr<const platform::PositionalFile>& file,
                              const std::shared_ptr<EntryInProgress>& entry, std::uint64_t expected_size,
                              const StageProgress& progress, std::size_t file_count);
    Result<void> write_front(const StageProgress& progress, std::size_t file_count);
    Result<void> finish_entry(EntryInProgress& entry);

    ArchiveOutput output_;
    std::ifstream copied_from_;
    std::uint64_t limit_;
    // Before the deflaters and the pending blocks, whose buffers return to it.
    BlockBuffers buffers_;
    BlockDeflaters deflaters_;
    std::size_t in_flight_;
    std::deque<PendingBlock> pending_;
    std::vector<WrittenEntry> entries_;
};

Result<void> ArchiveWriter::add(const PackedFile& file, const StageProgress& progress, std::size_t file_count) {
    if (file.copied != nullptr) return add_copied(*file.copied, progress, file_count);
    if (file.folder) return add_folder(file, progress, file_count);
    const std::uint64_t size = fs::file_size(file.path);
    if (size > zip::kMax32) return make_error("ZIP entry 超过 4 GiB: " + platform::narrow_path_text(file.path));
    Result<std::string> name = entry_name_of(file);
    if (!name.ok) return forward_error<void>(name);
    auto input = std::make_shared<platform::PositionalFile>();
    if (!input->open(file.path)) return make_error("无法读取待打包文件: " + platform::narrow_path_text(file.path));
    auto entry = std::make_shared<EntryInProgress>();
    entry->path = file.path;
    entry->entry.name = std::move(name.value);
    entry->entry.uncompressed_size = static_cast<std::uint32_t>(size);
    entry->entry.modified = file.modified;
    return queue_blocks(input, entry, size, progress, file_count);
}

// A folder has no data to deflate; it follows the entries queued before it.
Result<void> ArchiveWriter::add_folder(const PackedFile& file, const StageProgress& progress,
                                       std::size_t file_count) {
    if (Result<void> drained = drain(progress, file_count); !drained.ok) return drained;
    Result<std::string> name = entry_name_of(file);
    if (!name.ok) return forward_error<void>(name);
    if (output_.position() > zip::kMax32) return make_error("ZIP 超出 4 GiB，需 ZIP64");
    WrittenEntry entry;
    entry.name = std::move(name.value);
    entry.folder = true;
    entry.modified = file.modified;
    entry.local_header_offset = static_cast<std::uint32_t>(output_.position());
    output_.write(local_header(entry));
    if (output_.failed()) return make_error(output_.failure("写入 ZIP 失败"));
    entries_.push_back(std::move(entry));
    if (progress) progress(entries_.size(), file_count);
    return make_ok();
}

// A copied entry has nothing to deflate; like a folder, it follows the entries queued before it.
Result<void> ArchiveWriter::add_copied(const zip::EntryBytes& bytes, const StageProgress& progress,
                                       std::size_t file_count) {
    if (Result<void> drained = drain(progress, file_count); !drained.ok) return drained;
    if (output_.position() > zip::kMax32) return make_error("ZIP 超出 4 GiB，需 ZIP64");
    WrittenEntry entry;
    entry.local_header_offset = static_cast<std::uint32_t>(output_.position());
    entry.copied_central.resize(bytes.central_size);
    copied_from_.seekg(static_cast<std::streamoff>(bytes.central_offset));
    if (!copied_from_ || bytes.central_size < zip::kCentralHeaderSize ||
        !read_exact(copied_from_, reinterpret_cast<unsigned char*>(entry.copied_central.data()), bytes.central_size) ||
        zip::read_u32_le(reinterpret_cast<const unsigned char*>(entry.copied_central.data())) !=
            zip::kCentralHeaderSignature) {
        return make_error("读取原 ZIP 中的同名 entry 失败: " + bytes.path);
    }
    std::string offset;
    append_u32_le(offset, entry.local_header_offset);
    entry.copied_central.replace(kCentralLocalOffsetField, offset.size(), offset);
    if (Result<void> copied = copy_record(bytes); !copied.ok) return copied;
    entries_.push_back(std::move(entry));
    if (progress) progress(entries_.size(), file_count);
    return make_ok();
}

// Copies the entry's local header, data and data descriptor as they are.
Result<void> ArchiveWriter::copy_record(const zip::EntryBytes& bytes) {
    const std::string failure = "读取原 ZIP 中的同名 entry 失败: " + bytes.path;
    copied_from_.seekg(static_cast<std::streamoff>(bytes.record_offset));
    if (bytes.record_size < zip::kLocalHeaderSize) return make_error(failure);
    std::vector<unsigned char> buffer(zip::kBufferSize);
    for (std::uint64_t remaining = bytes.record_size; remaining > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
        if (!copied_from_ || !read_exact(copied_from_, buffer.data(), piece)) return make_error(failure);
        const bool first = remaining == bytes.record_size;
        if (first && zip::read_u32_le(buffer.data()) != zip::kLocalHeaderSignature) return make_error(failure);
        output_.write(buffer.data(), piece);
        if (output_.failed()) return make_error(output_.failure("写入 ZIP 失败"));
        remaining -= piece;
    }
    return make_ok();
}

Result<void> ArchiveWriter::queue_blocks(const std::shared_ptr<const platform::PositionalFile>& file,
                                         const std::shared_ptr<EntryInProgress>& entry, std::uint64_t expected_size,
                                         const StageProgress& progress, std::size_t file_count) {
    std::uint64_t offset = 0;
    for (bool first = true;; first = false) {
        auto block = std::make_shared<BlockInput>();
        block->file = file;
        block->offset = offset;
        block->primer = static_cast<std::size_t>(std::min<std::uint64_t>(kDictionarySize, offset));
        // Small files take small blocks: no more is read than the file should hold.
        block->size = static_cast<std::size_t>(std::min<std::uint64_t>(kDeflateBlockSize, expected_size - offset));
        offset += block->size;
        block->last = offset == expected_size;
        const bool last = block->last;
        pending_.push_back({deflaters_.submit(std::move(block)), entry, first, last});
        while (pending_.size() > in_flight_) {
            if (Result<void> written = write_front(progress, file_count); !written.ok) return written;
        }
        if (last) return make_ok();
    }
}

Result<void> ArchiveWriter::write_front(const StageProgress& progress, std::size_t file_count) {
    PendingBlock block = std::move(pending_.front());
    pending_.pop_front();
    EntryInProgress& entry = *block.entry;
    if (block.first) {
        if (output_.position() > zip::kMax32) return make_error("ZIP 超出 4 GiB，需 ZIP64");
        entry.entry.local_header_offset = static_cast<std::uint32_t>(output_.position());
        output_.write(local_header(entry.entry));
    }
    DeflatedBlock deflated = block.deflated.get();
    switch (deflated.status) {
        case BlockStatus::ok: break;
        case BlockStatus::read_failed: return make_error("读取待打包文件失败: " + platform::narrow_path_text(entry.path));
        case BlockStatus::size_changed:
            return make_error("待打包文件在打包时大小改变: " + platform::narrow_path_text(entry.path));
        case BlockStatus::init_failed: return make_error("初始化 ZIP deflate 失败");
        case BlockStatus::deflate_failed: return make_error("压缩 ZIP entry 失败: " + platform::narrow_path_text(entry.path));
        case BlockStatus::finish_failed: return make_error("结束 ZIP entry 压缩失败: " + platform::narrow_path_text(entry.path));
    }
    output_.write(deflated.bytes.data(), deflated.compressed);
    entry.entry.crc32 = static_cast<std::uint32_t>(
        crc32_combine(entry.entry.crc32, deflated.crc32, static_cast<z_off_t>(deflated.size)));
    entry.compressed += deflated.compressed;
    entry.uncompressed += deflated.size;
    buffers_.give(std::move(deflated.bytes));
    buffers_.give(std::move(deflated.input->bytes));
    if (!block.last) return make_ok();
    if (Result<void> finished = finish_entry(entry); !finished.ok) return finished;
    if (progress) progress(entries_.size(), file_count);
    return make_ok();
}

Result<void> ArchiveWriter::finish_entry(EntryInProgress& entry) {
    if (output_.failed()) return make_error(output_.failure("写入 ZIP 失败"));
    if (entry.compressed > zip::kMax32) return make_error("ZIP entry 压缩结果过大: " + platform::narrow_path_text(entry.path));
    entry.entry.compressed_size = static_cast<std::uint32_t>(entry.compressed);
    output_.write(data_descriptor(entry.entry));
    if (output_.failed()) return make_error(output_.failure("写入 ZIP 失败"));
    if (limit_ != 0 && output_.position() > limit_) {
        return make_error("临时 .mcworld 超过 temporary_file_limit_bytes");
    }
    entries_.push_back(std::move(entry.entry));
    return make_ok();
}

Result<void> ArchiveWriter::drain(const StageProgress& progress, std::size_t file_count) {
    while (!pending_.empty()) {
        if (Result<void> written = write_front(progress, file_count); !written.ok) return written;
    }
    return make_ok();
}

Result<void> ArchiveWriter::finish() {
    if (Result<void> directory = write_central_directory(entries_, output_); !directory.ok) return directory;
    if (output_.failed() || !output_.close()) return make_error(output_.failure("完成 ZIP 写入失败"));
    if (limit_ != 0 && output_.position() > limit_) return make_error("临时 .mcworld 超过 temporary_file_limit_bytes");
    return make_ok();
}

Result<void> write_archive(const std::vector<PackedFile>& files, const fs::path& archive_path, std::uint64_t limit,
                           const StageProgress& progress, const ArchiveDeflateWorkers& workers,
                           const fs::path& copied_from) {
    ArchiveWriter writer(archive_path, limit, workers, copied_from);
    if (!writer.is_open()) return make_error(writer.failure("无法创建 ZIP"));
    if (progress) progress(0, files.size());
    for (const PackedFile& file : files) {
        const Result<void> added = writer.add(file, progress, files.size());
        if (!added.ok) {
            // An earlier entry's failure, still queued, comes first.
            const Result<void> drained = writer.drain(progress, files.size());
            return drained.ok ? added : drained;
        }
    }
    if (Result<void> drained = writer.drain(progress, files.size()); !drained.ok) return drained;
    return writer.finish();
}

// Each copied entry goes before the folder's entry of its path; copies of
// one path keep their order.
void add_copied_entries(const CopiedArchiveEntries& copied, std::vector<PackedFile>& files) {
    for (const zip::EntryBytes& bytes : copied.entries) {
        PackedFile file;
        file.relative = platform::path_from_utf8(bytes.path);
        file.copied = &bytes;
        files.push_back(std::move(file));
    }
    std::stable_sort(files.begin(), files.end(), [](const PackedFile& a, const PackedFile& b) {
        const int order = a.relative.compare(b.relative);
        return order != 0 ? order < 0 : a.copied != nullptr && b.copied == nullptr;
    });
}

Result<void> pack_folder(const fs::path& folder, const fs::path& archive_path, std::uint64_t limit,
                        const StageProgress& progress, const ArchiveDeflateWorkers& workers,
                        const CopiedArchiveEntries& copied) {
    // Names come from the walk below the canonical folder, so a linked file is
    // named where it lies in the folder, not where its link points.
    const fs::path root = fs::weakly_canonical(folder);
    Result<std::vector<PackedFile>> files = collect_files(root, limit);
    if (!files.ok) return forward_error<void>(files);
    add_copied_entries(copied, files.value);
    if (files.value.size() > zip::kMaxEntries) return make_error("ZIP 文件数量超过 65535");
    return write_archive(files.value, archive_path, limit, progress, workers, copied.archive);
}

}  // namespace

Result<void> pack_world_archive(const fs::path& folder, const fs::path& archive_path,
                                std::uint64_t temporary_file_limit_bytes, const StageProgress& progress,
                                const ArchiveDeflateWorkers& workers, const CopiedArchiveEntries& copied) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return make_error("待打包路径不是目录: " + platform::narrow_path_text(folder));
    // A file vanishing or a folder turning unreadable mid-walk ends the packing
    // with the file system's own text, like every other failure here.
    try {
        return pack_folder(folder, archive_path, temporary_file_limit_bytes, progress, workers, copied);
    } catch (const fs::filesystem_error& error) {
        return make_error(error.what());
    }
}

}  // namespace korvel
