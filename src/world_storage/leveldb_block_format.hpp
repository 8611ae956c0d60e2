#pragma once
// LevelDB's table-block types, declared with the exact layout of the LevelDB
// release we link, whose own header for them is not installed. Our object
// defines their out-of-line functions in place of the archive's member, so
// every table read in the process understands the game's raw DEFLATE blocks.
//
// This header is also compiled into the block-format object on its own, so it
// includes nothing of ours.
#include <cstddef>
#include <cstdint>
#include <string>

#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>
#include <leveldb/status.h>

namespace leveldb {

namespace crc32c {
// LevelDB's CRC-32C; part of its archive.
uint32_t Extend(uint32_t init_crc, const char* data, size_t n);
}  // namespace crc32c

// Where a block lies in a table file.
class BlockHandle {
public:
    enum { kMaxEncodedLength = 10 + 10 };

    BlockHandle() : offset_(~static_cast<uint64_t>(0)), size_(~static_cast<uint64_t>(0)) {}

    uint64_t offset() const { return offset_; }
    void set_offset(uint64_t offset) { offset_ = offset; }
    uint64_t size() const { return size_; }
    void set_size(uint64_t size) { size_ = size; }

    void EncodeTo(std::string* dst) const;
    Status DecodeFrom(Slice* input);

private:
    uint64_t offset_;
    uint64_t size_;
};

// The fixed tail of every table file.
class Footer {
public:
    enum { kEncodedLength = 2 * BlockHandle::kMaxEncodedLength + 8 };

    Footer() = default;

    const BlockHandle& metaindex_handle() const { return metaindex_handle_; }
    void set_metaindex_handle(const BlockHandle& h) { metaindex_handle_ = h; }
    const BlockHandle& index_handle() const { return index_handle_; }
    void set_index_handle(const BlockHandle& h) { index_handle_ = h; }

    void EncodeTo(std::string* dst) const;
    Status DecodeFrom(Slice* input);

private:
    BlockHandle metaindex_handle_;
    BlockHandle index_handle_;
};

static const uint64_t kTableMagicNumber = 0xdb4775248b80fb57ull;

// One byte of compression id plus the masked CRC-32C.
static const size_t kBlockTrailerSize = 5;

struct BlockContents {
    Slice data;
    bool cachable;
    bool heap_allocated;
};

Status ReadBlock(RandomAccessFile* file, const ReadOptions& options, const BlockHandle& handle,
                 BlockContents* result);

}  // namespace leveldb

namespace Delvane::blockformat {

// A table file that knows its path, so that a block refused as damaged names
// the file it came from. It lives exactly as long as the open table reading
// it, so it also counts the index and filter blocks that table holds.
class NamedTableFile : public leveldb::RandomAccessFile {
public:
    NamedTableFile() = default;
    NamedTableFile(const NamedTableFile&) = delete;
    NamedTableFile& operator=(const NamedTableFile&) = delete;
    ~NamedTableFile() override;

    virtual const std::string& tablePath() const = 0;

    // Counts a block its table holds while it stays open; false, counting
    // nothing, when every open table together would hold more than
    // kMaxOpenTablePartsBytes.
    bool holdTablePart(uint64_t bytes);

private:
    uint64_t heldPartBytes_ = 0;
};

// Compression ids of a block trailer.
enum BlockCompressionId : unsigned char {
    kStoredBlock = 0,
    kSnappyBlock = 1,
    kZstdBlock = 2,
    kRawDeflateBlock = 4,
};

// Blocks larger than this, stored or inflated, are refused as corrupt: real
// blocks are a few dozen KiB, and a hostile table must not make one read
// take more.
inline constexpr size_t kMaxInflatedBlockBytes = size_t{64} << 20;

// Table parts past what any world holds are damage, each bounded by what it
// costs to hold. A key longer than this: a world's keys are at most a few
// hundred bytes, and a walk holds the key it is at in every table.
inline constexpr uint64_t kMaxTableKeyBytes = uint64_t{32} << 10;

// A block whose entries, less their values longer than a block handle, take
// more than this: a writer closes a block once it passes its block size (4 or
// 16 KiB), so only its last entry can be large, and a walk for keys holds this
// much of the block in every table it is positioned in.
inline constexpr uint64_t kMaxBlockKeysBytes = uint64_t{4} << 20;

// Index and filter blocks larger than this: a real table's are a few KiB (an
// entry a data block, ten bits a key), and every open table holds both for
// as long as it stays open. A filter refused leaves its table read without
// it, as LevelDB does with any filter it cannot read.
inline constexpr uint64_t kMaxIndexBlockBytes = uint64_t{2} << 20;
inline constexpr uint64_t kMaxFilterBlockBytes = uint64_t{2} << 20;

// Every open table of the process together: LevelDB keeps up to a thousand
// tables open a database, and a real table's index and filter take a few
// dozen KiB at most. An index block past this refuses its table as damaged;
// a filter block past it leaves its table read without it.
inline constexpr uint64_t kMaxOpenTablePartsBytes = uint64_t{64} << 20;

// Every data block LevelDB holds in the process together: a walk holds one
// in each table it is positioned in (every level-0 table of a world), a
// compaction one in each of its inputs, the block cache 8 MiB; a real
// block takes a few KiB, a rare record a few hundred. A block read past
// this is refused as damage to its table.
inline constexpr uint64_t kMaxHeldDataBlocksBytes = uint64_t{64} << 20;

// The metaindex block names a table's filter in a few dozen bytes, and
// LevelDB writes one filter a table.
inline constexpr uint64_t kMaxMetaindexBlockBytes = uint64_t{64} << 10;
inline constexpr size_t kMaxMetaindexEntries = 4;

// LevelDB stores CRCs masked so that a CRC over data holding CRCs stays strong.
inline constexpr uint32_t kCrcMaskDelta = 0xa282ead8u;

// Every key of a table block is an internal key: the user key and 8 bytes of
// sequence number and type.
inline constexpr uint64_t kInternalKeyTagBytes = 8;

// Keys-only reads: blocks no larger than this are read whole; larger ones
// are read, inflated and walked in pieces of this size.
inline constexpr size_t kKeysOnlyWindowBytes = size_t{256} << 10;

// While one lives, the table blocks this thread reads without filling the
// cache (a walk's data blocks) keep every key but only the values no longer
// than a block handle (empty otherwise), and are never cached: a walk over
// keys would otherwise hold, in every table it is positioned in, a block as
// large as the record that table holds there. A table's own blocks (index,
// metaindex, filter), which LevelDB reads with the cache allowed when it
// opens the table and then keeps with it, read whole.
// Other threads, LevelDB's compaction among them, read as always. A smaller
// window serves tests, which walk small blocks in pieces.
class KeysOnlyBlockReads {
public:
    explicit KeysOnlyBlockReads(size_t windowBytes = kKeysOnlyWindowBytes);
    ~KeysOnlyBlockReads();
    KeysOnlyBlockReads(const KeysOnlyBlockReads&) = delete;
    KeysOnlyBlockReads& operator=(const KeysOnlyBlockReads&) = delete;

private:
    size_t outerWindow_;
};

// Frees a block ReadBlock handed out and gives back what it held, for a
// caller that makes no LevelDB block of it; LevelDB's blocks give theirs
// back when they are destroyed.
void freeReadBlock(const leveldb::BlockContents& contents);

inline uint32_t maskCrc(uint32_t crc) {
    return ((crc >> 15) | (crc << 17)) + kCrcMaskDelta;
}

inline uint32_t unmaskCrc(uint32_t masked) {
    const uint32_t rotated = masked - kCrcMaskDelta;
    return (rotated >> 17) | (rotated << 15);
}

}  // namespace Delvane::blockformat
