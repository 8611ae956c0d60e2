// Keys-only block reads: a block larger than the window is streamed (read in
// pieces, inflated into the window) twice, once to learn its size and restart
// count, then again through the entry walker, which rebuilds it with every
// key and only short values. Memory stays at the window and the keys (no
// more than kMaxBlockKeysBytes), whatever the block's size. Nothing here
// throws: it runs inside LevelDB.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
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

Status handOver(const std::string& bytes, BlockContents* result) {
    char* owned = new (std::nothrow) char[std::max<size_t>(bytes.size(), 1)];
    if (owned == nullptr) return corruption(kTooLarge);
    std::memcpy(owned, bytes.data(), bytes.size());
    result->data = Slice(owned, bytes.size());
    result->heap_allocated = true;
    result->cachable = false;
    return Status::OK();
}

// The block whole, for one no larger than the window or one that is no
// entry block to LevelDB (which refuses it on its own): it is read as it is.
Status wholeBlock(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes, uint64_t size,
                  BlockContents* result) {
    std::unique_ptr<char[]> whole = bytesOfSize(static_cast<size_t>(size));
    if (!whole) return corruption(kTooLarge);
    ContentStream contents(stored, deflated, windowBytes);
    uint64_t filled = 0;
    Status status = forEachPiece(contents, [&](const Slice& piece) {
        if (piece.size() > size - filled) return corruption("truncated block read");
        std::memcpy(whole.get() + filled, piece.data(), piece.size());
        filled += piece.size();
        return Status::OK();
    });
    if (!status.ok()) return status;
    if (filled != size) return corruption("truncated block read");
    result->data = Slice(whole.release(), static_cast<size_t>(size));
    result->heap_allocated = true;
    result->cachable = false;
    return checkedBlock(file, result);
}

// Gathers the restart array as it arrives and appends each point, moved to
// where its entry lies in the rebuilt block.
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
            appendFixed32(rebuilt_, static_cast<uint32_t>(moved));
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

Status rebuildKeys(RandomAccessFile* file, StoredBytes& stored, bool deflated, size_t windowBytes,
                   const BlockShape& shape, BlockContents* result) {
    std::string rebuilt;
    EntryWalker walker(shape, &rebuilt);
    RestartRebuild restarts(walker, shape.restarts, &rebuilt);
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
