// Keys-only block reads: a block larger than the window is streamed (read in
// pieces, inflated into the window) twice, once to learn its size and restart
// count, then again through the entry walker, which rebuilds it with every
// key and only short values. A large block read whole is inflated once, its
// entries walked as they arrive, before the whole block is checked. Memory stays at the window and the keys (no
// more than kMaxBlockKeysBytes), whatever the block's size. Nothing here
// throws: it runs inside LevelDB.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "nbt/endian_str.hpp"
#include "world_storage/leveldb_block_entries.hpp"
#include "world_storage/leveldb_block_reading.hpp"

namespace Delvane::blockformat {
namespace {

using leveldb::BlockContents;
using leveldb::RandomAccessFile;
using leveldb::Slice;
using leveldb::Status;

constexpr const char* kTooLarge = "block too large to read";

uint32_t fixed32At(const char* data) {
    return endian::load<std::uint32_t>(data, endian::little);
}

void appendFixed32(std::string* out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    out->append(bytes, 4);
}

std::unique_ptr<char[]> bytesOfSize(size_t size) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[std::max<size_t>(size, 1)]);
}

// A block's stored bytes, handed out in pieces: from memory when the block
// was read whole, otherwise read from its file.
class StoredBytes {
public:
    StoredBytes(const char* memory, size_t size, size_t pieceBytes)
        : memory_(memory), size_(size), pieceBytes_(pieceBytes) {}
    StoredBytes(RandomAccessFile* file, uint64_t offset, size_t size, size_t pieceBytes)
        : file_(file), offset_(offset), size_(size), pieceBytes_(pieceBytes) {}

    size_t size() const { return size_; }
    void rewind() { taken_ = 0; }

    // The next piece; empty at the end.
    Status next(Slice* piece) {
        const size_t length = std::min(pieceBytes_, size_ - taken_);
        if (length == 0) {
            *piece = Slice();
            return Status::OK();
        }
        Status status = read(taken_, length, piece);
        if (status.ok()) taken_ += length;
        return status;
    }

    Status read(size_t from, size_t length, Slice* piece) {
        if (memory_ != nullptr) {
            *piece = Slice(memory_ + from, length);
            return Status::OK();
        }
        if (!scratch_) scratch_ = bytesOfSize(std::max<size_t>(pieceBytes_, kRestartBytes));
        if (!scratch_) return corruption(kTooLarge);
        Status status = file_->Read(offset_ + from, length, piece, scratch_.get());
        if (status.ok() && piece->size() != length) return corruption("truncated block read");
        return status;
    }

private:
    RandomAccessFile* file_ = nullptr;
    const char* memory_ = nullptr;
    uint64_t offset_ = 0;
    size_t size_;
    size_t pieceBytes_;
    size_t taken_ = 0;
    std::unique_ptr<char[]> scratch_;
};

// A block's contents in pieces: its stored bytes, inflated into the window
// when they are raw DEFLATE. A stream that inflates past the largest block
// or stops before its end is the same corruption as in a whole read.
class ContentStream {
public:
    ContentStream(StoredBytes& stored, bool deflated, size_t windowBytes)
        : stored_(stored), deflated_(deflated), windowBytes_(windowBytes) {
        stored_.rewind();
    }
    ~ContentStream() {
        if (started_) inflateEnd(&stream_);
    }
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // The next piece; empty at the end.
    Status next(Slice* piece) {
        if (!deflated_) return stored_.next(piece);
        *piece = Slice();
        if (ended_) return Status::OK();
        if (!started_) {
            Status status = start();
            if (!status.ok()) return status;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(window_.get());
        stream_.avail_out = static_cast<uInt>(windowBytes_);
        while (stream_.avail_out > 0 && !ended_) {
            Status status = inflateSome();
            if (!status.ok()) return status;
        }
        const size_t produced = windowBytes_ - stream_.avail_out;
        inflated_ += produced;
        if (inflated_ > kMaxInflatedBlockBytes) return corruption(kCorruptDeflate);
        *piece = Slice(window_.get(), produced);
        return Status::OK();
    }

private:
    Status start() {
        if (stored_.size() == 0) return corruption(kCorruptDeflate);
        if (inflateInit2(&stream_, -15) != Z_OK) return corruption("zlib inflateInit2 failed");
        started_ = true;
        window_ = bytesOfSize(windowBytes_);
        return window_ ? Status::OK() : corruption(kTooLarge);
    }

    Status inflateSome() {
        if (stream_.avail_in == 0 && !inputEnded_) {
            Slice input;
            Status status = stored_.next(&input);
            if (!status.ok()) return status;
            inputEnded_ = input.empty();
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            stream_.avail_in = static_cast<uInt>(input.size());
        }
        // Output may still be pending once all input is taken.
        const int code = inflate(&stream_, Z_NO_FLUSH);
        if (code == Z_STREAM_END) ended_ = true;
        // No progress: more input is fed above, and without any the stream stops before its end.
        const bool starved = code == Z_BUF_ERROR && !inputEnded_;
        if (code != Z_OK && code != Z_STREAM_END && !starved) return corruption(kCorruptDeflate);
        return Status::OK();
    }

    StoredBytes& stored_;
    const bool deflated_;
    const size_t windowBytes_;
    std::unique_ptr<char[]> window_;
    z_stream stream_{};
    bool started_ = false;
    bool inputEnded_ = false;
    bool ended_ = false;
    uint64_t inflated_ = 0;
};

// Hands every piece of the source to `take`, which may end the walk with a
// failure.
template <typename Source, typename Take>
Status forEachPiece(Source& source, Take&& take) {
    for (;;) {
        Slice piece;
        Status status = source.next(&piece);
        if (!status.ok() || piece.empty()) return status;
        status = take(piece);
        if (!status.ok()) return status;
    }
}

// A block's size and its last four bytes, which count its restart points.
struct BlockEnd {
    uint64_t size = 0;
    char tail[kRestartBytes] = {};
};

void keepTail(BlockEnd* end, const Slice& piece) {
    const size_t kept = std::min<size_t>(piece.size(), kRestartBytes);
    std::memmove(end->tail, end->tail + kept, kRestartBytes - kept);
    std::memcpy(end->tail + kRestartBytes - kept, piece.data() + piece.size() - kept, kept);
}

Status measureBlock(StoredBytes& stored, bool deflated, size_t windowBytes, BlockEnd* end) {
    if (!deflated) {
        end->size = stored.size();
        if (end->size < kRestartBytes) return Status::OK();
        Slice tail;
        Status status = stored.read(stored.size() - kRestartBytes, kRestartBytes, &tail);
        if (status.ok()) std::memcpy(end->tail, tail.data(), kRestartBytes);
        return status;
    }
    ContentStream contents(stored, deflated, windowBytes);
    return forEachPiece(contents, [end](const Slice& piece) {
        end->size += piece.size();
        keepTail(end, piece);
        return Status::OK();
    });
}

// A block's contents gathered as they stream in, its buffer doubling up to
// a limit: it holds no more than what has arrived.
class GrowingBlock {
public:
    GrowingBlock(size_t limit, size_t firstBytes) : limit_(limit), firstBytes_(std::max<size_t>(firstBytes, 1)) {}
    ~GrowingBlock() { delete[] bytes_; }
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;

    size_t filled() const { return filled_; }

    Status append(const Slice& piece) {
        if (piece.size() > limit_ - filled_) return corruption("truncated block read");
        if (piece.size() > capacity_ - filled_ && !grow(filled_ + piece.size())) return corruption(kTooLarge);
        std::memcpy(bytes_ + filled_, piece.data(), piece.size());
        filled_ += piece.size();
        return Status::OK();
    }

    // Hands what it holds to LevelDB, which frees blocks with delete[].
    Status handOver(BlockContents* result) {
        if (bytes_ == nullptr && !grow(1)) return corruption(kTooLarge);
        result->data = Slice(bytes_, filled_);
        result->heap_allocated = true;
        result->cachable = false;
        bytes_ = nullptr;
        return Status::OK();
    }

private:
    bool grow(size_t needed) {
        size_t grown = std::max(capacity_, firstBytes_);
        while (grown < needed) grown *= 2;
        grown = std::max<size_t>(std::min(grown, limit_), 1);
        char* larger = new (std::nothrow) char[grown];
        if (larger == nullptr) return false;
        if (filled_ > 0) std::memcpy(larger, bytes_, filled_);
        delete[] bytes_;
        bytes_ = larger;
        capacity_ = grown;
        return true;
    }

    const size_t limit_;
    const size_t firstBytes_;
    char* bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t filled_ = 0;
};

Status handOver(const std::string& bytes, BlockContents* result) {
    GrowingBlock whole(bytes.size(), bytes.size());
    Status status = whole.append(bytes);
    return status.ok() ? whole.handOver(result) : status;
}

// The block whole, for one no larger than the window or one that is no
// entry block to LevelDB (which refuses it on its own): it is read as it is.
Status wholeBlock(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes, uint64_t size,
                  BlockContents* result) {
    GrowingBlock whole(static_cast<size_t>(size), static_cast<size_t>(size));
    ContentStream contents(stored, deflated, windowBytes);
    Status status = forEachPiece(contents, [&whole](const Slice& piece) { return whole.append(piece); });
    if (status.ok() && whole.filled() != size) status = corruption("truncated block read");
    if (status.ok()) status = whole.handOver(result);
    return status.ok() ? checkedBlock(file, result) : status;
}

// Gathers the restart array as it arrives and checks each point; given a
// rebuilt block, appends it moved to where its entry lies there.
class RestartRebuild {
public:
    RestartRebuild(const EntryWalker& walker, uint64_t restarts, std::string* rebuilt)
        : walker_(walker), restarts_(restarts), rebuilt_(rebuilt) {}

    // False when a point names no entry start.
    bool take(const char* data, size_t size) {
        for (size_t i = 0; i < size && taken_ < restarts_; ++i) {
            pending_[pendingBytes_++] = data[i];
            if (pendingBytes_ < kRestartBytes) continue;
            pendingBytes_ = 0;
            ++taken_;
            uint64_t moved = 0;
            if (!walker_.restartPoint(fixed32At(pending_), &moved)) return false;
            if (rebuilt_ != nullptr) appendFixed32(rebuilt_, static_cast<uint32_t>(moved));
        }
        return true;
    }

    bool complete() const { return taken_ == restarts_; }

private:
    const EntryWalker& walker_;
    const uint64_t restarts_;
    std::string* const rebuilt_;
    char pending_[kRestartBytes] = {};
    size_t pendingBytes_ = 0;
    uint64_t taken_ = 0;
};

// Walks a block's entries and restart points as they stream in, refusing it
// at the first damage, and fills the rebuilt block as the walker does.
Status walkStreamedEntries(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes,
                           const BlockShape& shape, std::string* rebuilt) {
    EntryWalker walker(shape, rebuilt);
    RestartRebuild restarts(walker, shape.restarts, rebuilt);
    ContentStream contents(stored, deflated, windowBytes);
    uint64_t position = 0;
    Status status = forEachPiece(contents, [&](const Slice& piece) {
        const auto entryBytes = static_cast<size_t>(std::min<uint64_t>(piece.size(), shape.entriesEnd - position));
        walker.take(piece.data(), entryBytes);
        if (walker.damage() != nullptr) return refusedBlock(file, walker.damage());
        position += entryBytes;
        if (!restarts.take(piece.data() + entryBytes, piece.size() - entryBytes)) {
            return refusedBlock(file, kMisplacedRestart);
        }
        return Status::OK();
    });
    if (!status.ok()) return status;
    if (!walker.complete() || !restarts.complete()) return corruption("truncated block read");
    return Status::OK();
}

Status rebuildKeys(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes,
                   const BlockShape& shape, BlockContents* result) {
    std::string rebuilt;
    Status status = walkStreamedEntries(file, stored, deflated, windowBytes, shape, &rebuilt);
    if (!status.ok()) return status;
    appendFixed32(&rebuilt, static_cast<uint32_t>(shape.restarts));
    return handOver(rebuilt, result);
}

Status keysOf(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes, BlockContents* result) {
    BlockEnd end;
    Status status = measureBlock(stored, deflated, windowBytes, &end);
    if (!status.ok()) return status;
    BlockShape shape;
    if (end.size <= windowBytes || !shapeOfBlock(end.size, fixed32At(end.tail), &shape)) {
        return wholeBlock(file, stored, deflated, windowBytes, end.size, result);
    }
    return rebuildKeys(file, stored, deflated, windowBytes, shape, result);
}

}  // namespace

Status inflateCheckedBlock(RandomAccessFile* file, const char* stored, size_t size, size_t windowBytes,
                           BlockContents* result) {
    StoredBytes bytes(stored, size, windowBytes);
    ContentStream contents(bytes, true, windowBytes);
    GrowingBlock whole(kMaxInflatedBlockBytes, windowBytes);
    EntryWalker walker(kEntriesOfUnknownEnd, nullptr);
    BlockEnd end;
    // How much had arrived when the walk met damage.
    std::optional<uint64_t> damageBy;
    Status status = forEachPiece(contents, [&](const Slice& piece) {
        const bool heldWhole = whole.filled() == end.size;
        end.size += piece.size();
        keepTail(&end, piece);
        if (!damageBy) {
            walker.take(piece.data(), piece.size());
            if (walker.damage() != nullptr) damageBy = end.size;
            return whole.append(piece);
        }
        // Past the damage, a window more is held for a restart array the
        // walk may have run into; beyond that the block is only measured.
        if (heldWhole && end.size - *damageBy <= windowBytes) return whole.append(piece);
        return Status::OK();
    });
    if (!status.ok()) return status;
    if (whole.filled() == end.size) {
        status = whole.handOver(result);
        return status.ok() ? checkedBlock(file, result) : status;
    }
    BlockShape shape;
    if (shapeOfBlock(end.size, fixed32At(end.tail), &shape) && shape.entriesEnd > *damageBy) {
        return refusedBlock(file, walker.damage());
    }
    // The damage lay in a long restart array, or the block is no entry block.
    return wholeBlock(file, bytes, true, windowBytes, end.size, result);
}

Status keysOfStoredBytes(RandomAccessFile* file, const char* stored, size_t size, bool deflated, size_t windowBytes,
                         BlockContents* result) {
    StoredBytes bytes(stored, size, windowBytes);
    return keysOf(file, bytes, deflated, windowBytes, result);
}

Status keysOfBlockInPieces(RandomAccessFile* file, const leveldb::ReadOptions& options, uint64_t offset, size_t size,
                           size_t windowBytes, BlockContents* result) {
    char trailerBytes[leveldb::kBlockTrailerSize];
    Slice trailer;
    Status status = file->Read(offset + size, leveldb::kBlockTrailerSize, &trailer, trailerBytes);
    if (!status.ok()) return status;
    if (trailer.size() != leveldb::kBlockTrailerSize) return corruption("truncated block read");
    std::memmove(trailerBytes, trailer.data(), leveldb::kBlockTrailerSize);

    StoredBytes stored(file, offset, size, windowBytes);
    if (options.verify_checksums) {
        uint32_t crc = 0;
        status = forEachPiece(stored, [&crc](const Slice& piece) {
            crc = leveldb::crc32c::Extend(crc, piece.data(), piece.size());
            return Status::OK();
        });
        if (!status.ok()) return status;
        crc = leveldb::crc32c::Extend(crc, trailerBytes, 1);
        if (!checksumMatches(crc, trailerBytes + 1)) return corruption("block checksum mismatch");
    }
    const auto id = static_cast<unsigned char>(trailerBytes[0]);
    if (id != kStoredBlock && id != kRawDeflateBlock) return unreadableBlock(id);
    return keysOf(file, stored, id == kRawDeflateBlock, windowBytes, result);
}

}  // namespace Delvane::blockformat
