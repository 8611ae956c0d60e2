// LevelDB's table-block reader and handle codecs. This object is linked ahead
// of LevelDB's archive, so the archive's own member is never taken and every
// table read goes through here. Beyond the stock reader it inflates blocks the
// game stores as raw DEFLATE (compression id 4), and on a thread that asked
// for keys only it hands large blocks on with their large values dropped. A
// table's own blocks, known from the footer and the metaindex of the table
// being opened, are bounded by what holding them costs.
// Nothing here ever throws: it runs inside LevelDB, also on its compaction
// thread.
#include "leveldb_block_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "nbt/endian_str.hpp"
#include "world_storage/leveldb_block_entries.hpp"
#include "world_storage/leveldb_block_reading.hpp"

namespace Delvane::blockformat {
namespace {

// The window of keys-only reads on this thread; zero when blocks are read whole.
thread_local size_t keysOnlyWindowBytes = 0;

constexpr const char* kBlockTooLarge = "block larger than a table block may be";

// A table's own blocks, each bounded by what it costs to hold, and the data
// blocks its index names.
enum class TablePart { kData, kIndex, kMetaindex, kFilter };

// The index and filter blocks every open table of the process holds.
std::atomic<uint64_t> openTablePartsBytes{0};

// The data blocks LevelDB holds, each by the bytes it owns, and their sum.
class HeldDataBlocks {
public:
    // False, holding nothing, when the blocks held would pass kMaxHeldDataBlocksBytes.
    bool hold(const char* data, uint64_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (bytes > kMaxHeldDataBlocksBytes - total_) return false;
        try {
            bytes_.emplace(data, bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        total_ += bytes;
        return true;
    }

    void release(const char* data) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto held = bytes_.find(data);
        if (held == bytes_.end()) return;
        total_ -= held->second;
        bytes_.erase(held);
    }

private:
    std::mutex mutex_;
    std::unordered_map<const char*, uint64_t> bytes_;
    uint64_t total_ = 0;
};

// Never destroyed: LevelDB may still free blocks while the process exits.
HeldDataBlocks& heldDataBlocks() {
    static auto* const held = new HeldDataBlocks();
    return *held;
}

// The table LevelDB is opening on this thread. Table::Open decodes the
// footer, then reads the index block it names, the metaindex block, and the
// filter block that names, before it hands the table out. Each handle is
// forgotten once read, and all of them at the first data block read or the
// first part refused, so no data block read later is taken for one.
struct OpeningTable {
    leveldb::BlockHandle index;
    leveldb::BlockHandle metaindex;
    leveldb::BlockHandle filters[kMaxMetaindexEntries];
};
thread_local OpeningTable openingTable;

bool sameBlock(const leveldb::BlockHandle& a, const leveldb::BlockHandle& b) {
    return a.offset() == b.offset() && a.size() == b.size();
}

// The part of the opening table the handle names, forgotten there; data otherwise.
TablePart takeTablePart(const leveldb::BlockHandle& handle) {
    OpeningTable& table = openingTable;
    if (sameBlock(handle, table.index)) {
        table.index = leveldb::BlockHandle();
        return TablePart::kIndex;
    }
    if (sameBlock(handle, table.metaindex)) {
        table.metaindex = leveldb::BlockHandle();
        return TablePart::kMetaindex;
    }
    for (leveldb::BlockHandle& filter : table.filters) {
        if (sameBlock(handle, filter)) {
            filter = leveldb::BlockHandle();
            return TablePart::kFilter;
        }
    }
    return TablePart::kData;
}

// The largest contents a part may have, and the refusal of one larger.
struct PartBound {
    size_t bytes;
    const char* damage;
};

PartBound boundOf(TablePart part) {
    switch (part) {
        case TablePart::kIndex:
            return {kMaxIndexBlockBytes, "table index block is larger than an index block may be"};
        case TablePart::kMetaindex:
            return {kMaxMetaindexBlockBytes, "table metaindex block is larger than a metaindex block may be"};
        case TablePart::kFilter:
            return {kMaxFilterBlockBytes, "table filter block is larger than a filter block may be"};
        case TablePart::kData:
            break;
    }
    return {kMaxInflatedBlockBytes, kBlockTooLarge};
}

// Counts what a block read holds: a data block of its own until LevelDB
// frees it, an index or filter block for as long as its table stays open.
// Refuses it when the blocks held, or the open tables, together would hold
// more than they may.
leveldb::Status holdPart(leveldb::RandomAccessFile* file, TablePart part, leveldb::BlockContents* result) {
    if (part == TablePart::kData) {
        if (!result->heap_allocated || heldDataBlocks().hold(result->data.data(), result->data.size())) {
            return leveldb::Status::OK();
        }
        return refusedContents(file, result, "table block is more than the blocks held at once may hold");
    }
    if (part != TablePart::kIndex && part != TablePart::kFilter) return leveldb::Status::OK();
    auto* named = dynamic_cast<NamedTableFile*>(file);
    if (named == nullptr || named->holdTablePart(result->data.size())) return leveldb::Status::OK();
    return refusedContents(file, result, part == TablePart::kIndex
                                             ? "table index block is more than the open tables may hold"
                                             : "table filter block is more than the open tables may hold");
}

// Notes the blocks a metaindex names as the opening table's filters; refuses
// one naming more than a table has.
leveldb::Status noteFilters(leveldb::RandomAccessFile* file, leveldb::BlockContents* result) {
    size_t named = 0;
    forEachValue(result->data, [&named](const leveldb::Slice& value) {
        if (named < kMaxMetaindexEntries) {
            leveldb::BlockHandle& filter = openingTable.filters[named];
            leveldb::Slice handle = value;
            if (!filter.DecodeFrom(&handle).ok()) filter = leveldb::BlockHandle();
        }
        ++named;
    });
    if (named <= kMaxMetaindexEntries) return leveldb::Status::OK();
    return refusedContents(file, result, "table metaindex block names more blocks than a metaindex may");
}

}  // namespace
}  // namespace Delvane::blockformat

namespace leveldb {
namespace {

using namespace Delvane::blockformat;

// Blocks larger than this are checked against the file before their buffer is
// allocated, so that a damaged handle cannot make us reserve gigabytes.
constexpr size_t kUncheckedReadBytes = size_t{1} << 20;

// LevelDB's block cache (8 MiB in 16 shards of 512 KiB) keeps a block larger
// than its shard until the next insert into that shard, so a few large blocks
// read once (a chunk's big record and the keys beside it) would stay held, one
// in every shard. Such blocks are read again when asked for instead.
constexpr size_t kLargestCachedBlockBytes = size_t{512} << 10;

bool worthCaching(size_t size) { return size <= kLargestCachedBlockBytes; }

// A data block read whole that inflates past this has its entries walked as
// it inflates again, so that a damaged one (a key of many MiB) is refused
// holding little more than the entries before its damage, on every thread
// that reads it, a world's compaction among them. Real blocks this large are
// rare records.
constexpr size_t kCheckedFirstBlockBytes = size_t{1} << 20;

void appendVarint64(std::string* dst, uint64_t value) {
    char bytes[10];
    size_t length = 0;
    while (value >= 0x80) {
        bytes[length++] = static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    bytes[length++] = static_cast<char>(value);
    dst->append(bytes, length);
}

bool takeVarint64(Slice* input, uint64_t* value) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(input->data());
    const size_t available = input->size();
    uint64_t result = 0;
    for (size_t i = 0; i < available && i < 10; ++i) {
        const uint64_t byte = cursor[i];
        result |= (byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) {
            *value = result;
            input->remove_prefix(i + 1);
            return true;
        }
    }
    return false;
}

void appendFixed32(std::string* dst, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    dst->append(bytes, 4);
}

uint32_t fixed32At(const char* data) {
    return endian::load<std::uint32_t>(data, endian::little);
}

// The read buffer of one block, freed unless ownership passes to LevelDB,
// which releases block memory with delete[].
class BlockBuffer {
public:
    explicit BlockBuffer(size_t size) : bytes_(new (std::nothrow) char[size]) {}
    ~BlockBuffer() { delete[] bytes_; }
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    char* get() const { return bytes_; }
    char* release() {
        char* owned = bytes_;
        bytes_ = nullptr;
        return owned;
    }

private:
    char* bytes_;
};

// Makes sure the file holds the block's trailer before a large buffer is
// reserved for the block.
Status checkBlockFitsFile(RandomAccessFile* file, uint64_t offset, size_t size) {
    if (offset > UINT64_MAX - size) return corruption("truncated block read");
    char trailer[kBlockTrailerSize];
    Slice probe;
    Status status = file->Read(offset + size, kBlockTrailerSize, &probe, trailer);
    if (!status.ok()) return status;
    if (probe.size() != kBlockTrailerSize) return corruption("truncated block read");
    return Status::OK();
}

bool growInflateBuffer(char** output, size_t* capacity, size_t produced, size_t cap) {
    if (*capacity >= cap) return false;
    const size_t grown = std::min(*capacity * 2, cap);
    char* larger = new (std::nothrow) char[grown];
    if (larger == nullptr) return false;
    std::memcpy(larger, *output, produced);
    delete[] *output;
    *output = larger;
    *capacity = grown;
    return true;
}

// Inflates a raw DEFLATE block into a buffer that starts at four times the
// compressed size and doubles whenever it fills, up to the cap. A block that
// would pass a cap below the largest block sets `pastCap` instead.
Status inflateRawBlock(const char* compressed, size_t size, size_t cap, BlockContents* result, bool* pastCap) {
    if (size == 0 || size > kMaxInflatedBlockBytes) return corruption(kCorruptDeflate);

    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return corruption("zlib inflateInit2 failed");

    size_t capacity = std::max<size_t>(std::min(size * 4, cap), 1);
    char* output = new (std::nothrow) char[capacity];
    size_t produced = 0;
    int code = output == nullptr ? Z_MEM_ERROR : Z_OK;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed));
    stream.avail_in = static_cast<uInt>(size);
    while (code == Z_OK) {
        if (produced == capacity && !growInflateBuffer(&output, &capacity, produced, cap)) {
            *pastCap = capacity >= cap && cap < kMaxInflatedBlockBytes;
            code = Z_MEM_ERROR;
            break;
        }
        stream.next_out = reinterpret_cast<Bytef*>(output + produced);
        stream.avail_out = static_cast<uInt>(capacity - produced);
        code = inflate(&stream, Z_NO_FLUSH);
        produced = capacity - stream.avail_out;
    }
    inflateEnd(&stream);

    if (code != Z_STREAM_END) {
        delete[] output;
        return corruption(kCorruptDeflate);
    }
    result->data = Slice(output, produced);
    result->heap_allocated = true;
    result->cachable = worthCaching(produced);
    return Status::OK();
}

// A data block inflated whole; a large one has its entries walked as it inflates.
Status inflateWholeDataBlock(RandomAccessFile* file, const char* data, size_t size, BlockContents* result) {
    bool pastCap = false;
    Status status = inflateRawBlock(data, size, kCheckedFirstBlockBytes, result, &pastCap);
    if (pastCap) return inflateCheckedBlock(file, data, size, kKeysOnlyWindowBytes, result);
    return status.ok() ? checkedBlock(file, result) : status;
}

void takeStoredBlock(BlockBuffer& buffer, const char* data, size_t size, BlockContents* result) {
    if (data != buffer.get()) {
        // The file handed back its own memory: use it in place, and leave
        // caching to the file so the bytes are not held twice.
        result->data = Slice(data, size);
        result->heap_allocated = false;
        result->cachable = false;
        return;
    }
    result->data = Slice(buffer.release(), size);
    result->heap_allocated = true;
    result->cachable = worthCaching(size);
}

// A table's own blocks are read whole, and refused past their bound from
// their handle, before anything is allocated, or as they inflate past it.
Status readBlockOf(RandomAccessFile* file, const ReadOptions& options, const BlockHandle& handle, TablePart part,
                   BlockContents* result) {
    const size_t size = static_cast<size_t>(handle.size());
    const PartBound bound = boundOf(part);
    const bool ownPart = part != TablePart::kData;
    if (ownPart && size > bound.bytes) return refusedBlock(file, bound.damage);
    if (size > kUncheckedReadBytes) {
        Status fits = checkBlockFitsFile(file, handle.offset(), size);
        if (!fits.ok()) return fits;
    }
    // A stored block is held whole before any record in it can be judged:
    // it may be no larger than an inflated one.
    if (size > kMaxInflatedBlockBytes) return corruption(kBlockTooLarge);
    const size_t keysOnlyWindow = options.fill_cache || ownPart ? 0 : keysOnlyWindowBytes;
    if (keysOnlyWindow != 0 && size > kUncheckedReadBytes) {
        return keysOfBlockInPieces(file, options, handle.offset(), size, keysOnlyWindow, result);
    }

    BlockBuffer buffer(size + kBlockTrailerSize);
    if (buffer.get() == nullptr) return corruption("block too large to read");
    Slice contents;
    Status status = file->Read(handle.offset(), size + kBlockTrailerSize, &contents, buffer.get());
    if (!status.ok()) return status;
    if (contents.size() != size + kBlockTrailerSize) return corruption("truncated block read");

    const char* data = contents.data();
    if (options.verify_checksums && !checksumMatches(crc32c::Extend(0, data, size + 1), data + size + 1)) {
        return corruption("block checksum mismatch");
    }

    const auto id = static_cast<unsigned char>(data[size]);
    if (id == kStoredBlock) {
        if (keysOnlyWindow != 0 && size > keysOnlyWindow) {
            return keysOfStoredBytes(file, data, size, false, keysOnlyWindow, result);
        }
        takeStoredBlock(buffer, data, size, result);
        return checkedBlock(file, result);
    }
    if (id != kRawDeflateBlock) return unreadableBlock(id);
    if (!ownPart && keysOnlyWindow == 0) return inflateWholeDataBlock(file, data, size, result);
    bool pastCap = false;
    const size_t cap = ownPart ? bound.bytes : keysOnlyWindow;
    status = inflateRawBlock(data, size, cap, result, &pastCap);
    if (pastCap && ownPart) return refusedBlock(file, bound.damage);
    if (pastCap) return keysOfStoredBytes(file, data, size, true, keysOnlyWindow, result);
    return status.ok() ? checkedBlock(file, result) : status;
}

}  // namespace

void BlockHandle::EncodeTo(std::string* dst) const {
    assert(offset_ != ~static_cast<uint64_t>(0));
    assert(size_ != ~static_cast<uint64_t>(0));
    appendVarint64(dst, offset_);
    appendVarint64(dst, size_);
}

Status BlockHandle::DecodeFrom(Slice* input) {
    if (takeVarint64(input, &offset_) && takeVarint64(input, &size_)) return Status::OK();
    return corruption("bad block handle");
}

void Footer::EncodeTo(std::string* dst) const {
    const size_t start = dst->size();
    metaindex_handle_.EncodeTo(dst);
    index_handle_.EncodeTo(dst);
    dst->resize(start + 2 * BlockHandle::kMaxEncodedLength);
    appendFixed32(dst, static_cast<uint32_t>(kTableMagicNumber & 0xffffffffu));
    appendFixed32(dst, static_cast<uint32_t>(kTableMagicNumber >> 32));
    assert(dst->size() == start + kEncodedLength);
}

Status Footer::DecodeFrom(Slice* input) {
    if (input->size() < kEncodedLength) return corruption("not an sstable (footer too short)");
    const char* magic_bytes = input->data() + kEncodedLength - 8;
    const uint64_t magic = (static_cast<uint64_t>(fixed32At(magic_bytes + 4)) << 32) | fixed32At(magic_bytes);
    if (magic != kTableMagicNumber) return corruption("not an sstable (bad magic number)");

    Status status = metaindex_handle_.DecodeFrom(input);
    if (status.ok()) status = index_handle_.DecodeFrom(input);
    if (status.ok()) {
        // Skip the padding up to the end of the footer.
        const char* end = magic_bytes + 8;
        *input = Slice(end, static_cast<size_t>(input->data() + input->size() - end));
        openingTable = OpeningTable{index_handle_, metaindex_handle_, {}};
    }
    return status;
}

Status ReadBlock(RandomAccessFile* file, const ReadOptions& options, const BlockHandle& handle,
                 BlockContents* result) {
    result->data = Slice();
    result->cachable = false;
    result->heap_allocated = false;

    if (handle.size() > SIZE_MAX - kBlockTrailerSize) return corruption("truncated block read");
    const TablePart part = takeTablePart(handle);
    Status status = readBlockOf(file, options, handle, part, result);
    if (status.ok() && part == TablePart::kMetaindex) status = noteFilters(file, result);
    if (status.ok()) status = holdPart(file, part, result);
    // A data block is read once the table is open, and a part refused ends its opening.
    if (part == TablePart::kData || !status.ok()) openingTable = OpeningTable();
    return status;
}

}  // namespace leveldb

namespace Delvane::blockformat {

leveldb::Status corruption(const char* message) {
    return leveldb::Status::Corruption(message);
}

leveldb::Status unreadableBlock(unsigned char id) {
    switch (id) {
        case kSnappyBlock:
            return corruption("corrupted snappy compressed block length");
        case kZstdBlock:
            return corruption("corrupted zstd compressed block length");
        default:
            return corruption("bad block type");
    }
}

bool checksumMatches(uint32_t crc, const char* trailerChecksum) {
    return crc == unmaskCrc(endian::load<std::uint32_t>(trailerChecksum, endian::little));
}

leveldb::Status refusedBlock(leveldb::RandomAccessFile* file, const char* damage) {
    const auto* named = dynamic_cast<const NamedTableFile*>(file);
    return named != nullptr ? leveldb::Status::Corruption(damage, named->tablePath()) : corruption(damage);
}

leveldb::Status refusedContents(leveldb::RandomAccessFile* file, leveldb::BlockContents* result, const char* damage) {
    if (result->heap_allocated) delete[] result->data.data();
    result->data = leveldb::Slice();
    result->heap_allocated = false;
    result->cachable = false;
    return refusedBlock(file, damage);
}

leveldb::Status checkedBlock(leveldb::RandomAccessFile* file, leveldb::BlockContents* result) {
    const char* damage = blockDamage(result->data);
    return damage == nullptr ? leveldb::Status::OK() : refusedContents(file, result, damage);
}

NamedTableFile::~NamedTableFile() { openTablePartsBytes.fetch_sub(heldPartBytes_, std::memory_order_relaxed); }

bool NamedTableFile::holdTablePart(uint64_t bytes) {
    uint64_t held = openTablePartsBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > kMaxOpenTablePartsBytes - held) return false;
    } while (!openTablePartsBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    heldPartBytes_ += bytes;
    return true;
}

void freeReadBlock(const leveldb::BlockContents& contents) {
    if (!contents.heap_allocated) return;
    heldDataBlocks().release(contents.data.data());
    delete[] contents.data.data();
}

KeysOnlyBlockReads::KeysOnlyBlockReads(size_t windowBytes) : outerWindow_(keysOnlyWindowBytes) {
    keysOnlyWindowBytes = std::max<size_t>(windowBytes, 1);
}

KeysOnlyBlockReads::~KeysOnlyBlockReads() { keysOnlyWindowBytes = outerWindow_; }

}  // namespace Delvane::blockformat

namespace {

// The head of LevelDB's block object: the bytes it frees when destroyed.
struct LevelDbBlockHead {
    const char* data;
};

}  // namespace

// Every link of this object wraps LevelDB's calls of its block destructor
// (leveldb::Block::~Block) with this, which gives back what a data block held
// before the block frees it, while its bytes cannot yet be handed to another.
extern "C" void __real__ZN7leveldb5BlockD1Ev(void* block);
extern "C" void __wrap__ZN7leveldb5BlockD1Ev(void* block) {
    Delvane::blockformat::heldDataBlocks().release(static_cast<const LevelDbBlockHead*>(block)->data);
    __real__ZN7leveldb5BlockD1Ev(block);
}
