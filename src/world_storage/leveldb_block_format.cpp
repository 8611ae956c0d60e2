// LevelDB's table-block reader and handle codecs. This object is linked ahead
// of LevelDB's archive, so the archive's own member is never taken and every
// table read goes through here. Beyond the stock reader it inflates blocks the
// game stores as raw DEFLATE (compression id 4). Nothing here ever throws: it
// runs inside LevelDB, also on its compaction thread.
#include "leveldb_block_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "nbt/endian_str.hpp"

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

Status corruption(const char* message) {
    return Status::Corruption(message);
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

bool growInflateBuffer(char** output, size_t* capacity, size_t produced) {
    if (*capacity >= kMaxInflatedBlockBytes) return false;
    const size_t grown = std::min(*capacity * 2, kMaxInflatedBlockBytes);
    char* larger = new (std::nothrow) char[grown];
    if (larger == nullptr) return false;
    std::memcpy(larger, *output, produced);
    delete[] *output;
    *output = larger;
    *capacity = grown;
    return true;
}

// Inflates a raw DEFLATE block into a buffer that starts at four times the
// compressed size and doubles whenever it fills, up to the cap.
Status inflateRawBlock(const char* compressed, size_t size, BlockContents* result) {
    const char* const kCorrupt = "corrupted zlib compressed block contents";
    if (size == 0 || size > kMaxInflatedBlockBytes) return corruption(kCorrupt);

    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return corruption("zlib inflateInit2 failed");

    size_t capacity = std::min(size * 4, kMaxInflatedBlockBytes);
    char* output = new (std::nothrow) char[capacity];
    size_t produced = 0;
    int code = output == nullptr ? Z_MEM_ERROR : Z_OK;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed));
    stream.avail_in = static_cast<uInt>(size);
    while (code == Z_OK) {
        if (produced == capacity && !growInflateBuffer(&output, &capacity, produced)) {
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
        return corruption(kCorrupt);
    }
    result->data = Slice(output, produced);
    result->heap_allocated = true;
    result->cachable = worthCaching(produced);
    return Status::OK();
}

// LevelDB's varint32, of at most five bytes; a value past 32 bits, which
// LevelDB would cut short, counts as damage.
bool takeVarint32(const char*& cursor, const char* limit, uint64_t* value) {
    constexpr int kMaxVarint32Bytes = 5;
    uint64_t result = 0;
    for (int i = 0; i < kMaxVarint32Bytes && cursor < limit; ++i) {
        const uint64_t byte = static_cast<unsigned char>(*cursor++);
        result |= (byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) {
            *value = result;
            return result <= UINT32_MAX;
        }
    }
    return false;
}

// The offsets of the block's entries that share nothing with the key before
// them (the only ones a restart point may name), walked in order from the
// first; with a reason when an entry does not lie inside the block.
struct EntryWalk {
    std::vector<uint64_t> freshKeyStarts;
    const char* damage = nullptr;
};

EntryWalk walkEntries(const char* block, uint64_t entriesEnd) {
    EntryWalk walk;
    const char* const limit = block + entriesEnd;
    const char* cursor = block;
    uint64_t previousKeyBytes = 0;
    while (cursor < limit) {
        const auto start = static_cast<uint64_t>(cursor - block);
        uint64_t shared = 0;
        uint64_t unshared = 0;
        uint64_t valueBytes = 0;
        if (!takeVarint32(cursor, limit, &shared) || !takeVarint32(cursor, limit, &unshared) ||
            !takeVarint32(cursor, limit, &valueBytes)) {
            walk.damage = "table block entry header is damaged";
        } else if (unshared + valueBytes > static_cast<uint64_t>(limit - cursor)) {
            walk.damage = "table block entry runs past its block";
        } else if (shared > previousKeyBytes) {
            walk.damage = "table block entry shares more than the previous key holds";
        } else if (shared + unshared < kInternalKeyTagBytes) {
            walk.damage = "table block key is shorter than an internal key";
        }
        if (walk.damage != nullptr) return walk;
        if (shared == 0) walk.freshKeyStarts.push_back(start);
        previousKeyBytes = shared + unshared;
        cursor += unshared + valueBytes;
    }
    return walk;
}

// LevelDB's block iterator checks an entry's lengths in 32-bit arithmetic,
// which a crafted length wraps, and then copies that many bytes; a block is
// walked here first, in 64-bit arithmetic, and reaches the iterator only when
// every entry and every restart point lies inside it. A block whose restart
// count does not fit it is no block to LevelDB, which refuses it on its own
// (a table's filter block, which has another layout, is among those), and
// one without restart points holds no entries to it.
const char* blockDamage(const Slice& block) {
    constexpr uint64_t kRestartBytes = sizeof(uint32_t);
    const uint64_t size = block.size();
    if (size < kRestartBytes) return nullptr;
    const uint64_t restarts = fixed32At(block.data() + size - kRestartBytes);
    if (restarts == 0 || restarts > (size - kRestartBytes) / kRestartBytes) return nullptr;
    const uint64_t entriesEnd = size - (restarts + 1) * kRestartBytes;
    const EntryWalk walk = walkEntries(block.data(), entriesEnd);
    if (walk.damage != nullptr) return walk.damage;
    for (uint64_t i = 0; i < restarts; ++i) {
        const uint64_t restart = fixed32At(block.data() + entriesEnd + i * kRestartBytes);
        if (restart == entriesEnd) continue;
        // The iterator starts a key afresh at a restart point.
        if (!std::binary_search(walk.freshKeyStarts.begin(), walk.freshKeyStarts.end(), restart)) {
            return "table block restart point is not the start of a key";
        }
    }
    return nullptr;
}

Status refusedBlock(RandomAccessFile* file, const char* damage) {
    const auto* named = dynamic_cast<const NamedTableFile*>(file);
    return named != nullptr ? Status::Corruption(damage, named->tablePath()) : corruption(damage);
}

// Hands the block on, or frees it and refuses it when its entries are damaged.
Status checkedBlock(RandomAccessFile* file, BlockContents* result) {
    const char* damage = blockDamage(result->data);
    if (damage == nullptr) return Status::OK();
    if (result->heap_allocated) delete[] result->data.data();
    result->data = Slice();
    result->heap_allocated = false;
    result->cachable = false;
    return refusedBlock(file, damage);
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
    }
    return status;
}

Status ReadBlock(RandomAccessFile* file, const ReadOptions& options, const BlockHandle& handle,
                 BlockContents* result) {
    result->data = Slice();
    result->cachable = false;
    result->heap_allocated = false;

    if (handle.size() > SIZE_MAX - kBlockTrailerSize) return corruption("truncated block read");
    const size_t size = static_cast<size_t>(handle.size());
    if (size > kUncheckedReadBytes) {
        Status fits = checkBlockFitsFile(file, handle.offset(), size);
        if (!fits.ok()) return fits;
    }
    // A stored block is held whole before any record in it can be judged:
    // it may be no larger than an inflated one.
    if (size > kMaxInflatedBlockBytes) return corruption("block larger than a table block may be");

    BlockBuffer buffer(size + kBlockTrailerSize);
    if (buffer.get() == nullptr) return corruption("block too large to read");
    Slice contents;
    Status status = file->Read(handle.offset(), size + kBlockTrailerSize, &contents, buffer.get());
    if (!status.ok()) return status;
    if (contents.size() != size + kBlockTrailerSize) return corruption("truncated block read");

    const char* data = contents.data();
    if (options.verify_checksums) {
        const uint32_t stored = unmaskCrc(fixed32At(data + size + 1));
        if (crc32c::Extend(0, data, size + 1) != stored) return corruption("block checksum mismatch");
    }

    switch (static_cast<unsigned char>(data[size])) {
        case kStoredBlock:
            takeStoredBlock(buffer, data, size, result);
            return checkedBlock(file, result);
        case kSnappyBlock:
            return corruption("corrupted snappy compressed block length");
        case kZstdBlock:
            return corruption("corrupted zstd compressed block length");
        case kRawDeflateBlock:
            status = inflateRawBlock(data, size, result);
            return status.ok() ? checkedBlock(file, result) : status;
        default:
            return corruption("bad block type");
    }
}

}  // namespace leveldb
