// Entry walking of table blocks, shared by whole reads and keys-only reads.
// Nothing here throws: it runs inside LevelDB.
#include "leveldb_block_entries.hpp"

#include <algorithm>

#include "nbt/endian_str.hpp"
#include "world_storage/leveldb_block_format.hpp"

namespace Delvane::blockformat {
namespace {

// Three varint32s of at most five bytes each.
constexpr size_t kMaxEntryHeaderBytes = 15;
constexpr int kMaxVarint32Bytes = 5;
constexpr int kEntryHeaderVarints = 3;

constexpr const char* kTooManyKeys = "table block holds more keys than a block may";

uint32_t fixed32At(const char* data) {
    return endian::load<std::uint32_t>(data, endian::little);
}

// LevelDB's varint32, of at most five bytes; a value past 32 bits, which
// LevelDB would cut short, counts as damage.
bool takeVarint32(const char*& cursor, const char* limit, uint64_t* value) {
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

void appendVarint32(std::string* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<char>(value));
}

struct EntryHeader {
    uint64_t shared = 0;
    uint64_t unshared = 0;
    uint64_t valueBytes = 0;
};

// Reads the header of the entry at `cursor`, no further than `limit`, and
// checks it against the bytes from there to the entries' end; gives why the
// entry does not lie inside the block, or null. Inlined: every block read
// walks its entries through it, and a call an entry costs that walk a fifth.
[[gnu::always_inline]] inline const char* takeEntryHeader(const char*& cursor, const char* limit, uint64_t entriesLeft, uint64_t previousKeyBytes,
                            EntryHeader* header) {
    const char* const start = cursor;
    if (!takeVarint32(cursor, limit, &header->shared) || !takeVarint32(cursor, limit, &header->unshared) ||
        !takeVarint32(cursor, limit, &header->valueBytes)) {
        return "table block entry header is damaged";
    }
    if (header->unshared + header->valueBytes > entriesLeft - static_cast<uint64_t>(cursor - start)) {
        return "table block entry runs past its block";
    }
    if (header->shared > previousKeyBytes) return "table block entry shares more than the previous key holds";
    if (header->shared + header->unshared < kInternalKeyTagBytes) {
        return "table block key is shorter than an internal key";
    }
    if (header->shared + header->unshared > kMaxTableKeyBytes) return "table block key is longer than a key may be";
    return nullptr;
}

// What a block read for keys holds of an entry: its header, the bytes its key
// adds and its value when short. Counted alike in whole reads, so that a block
// is refused the same way however it is read.
uint64_t entryKeysBytes(uint64_t headerBytes, const EntryHeader& entry) {
    return headerBytes + entry.unshared + (entry.valueBytes <= kKeptValueBytes ? entry.valueBytes : 0);
}

// Adds an entry's share to a block's count; why the block is damage, or null.
const char* countKeysBytes(uint64_t* keysBytes, uint64_t headerBytes, const EntryHeader& entry) {
    *keysBytes += entryKeysBytes(headerBytes, entry);
    return *keysBytes > kMaxBlockKeysBytes ? kTooManyKeys : nullptr;
}

// A block's restart array, where the count starts; damage on its own when
// it passes the bound.
uint64_t restartArrayBytes(const BlockShape& shape) { return (shape.restarts + 1) * kRestartBytes; }

const char* restartArrayDamage(const BlockShape& shape) {
    return restartArrayBytes(shape) > kMaxBlockKeysBytes ? kTooManyKeys : nullptr;
}

// Whether a restart point names an entry that shares nothing with the key
// before it (the iterator starts a key afresh there), or the entries' end;
// gives its index among those entries.
bool namesFreshKey(const std::vector<uint64_t>& freshKeyStarts, uint64_t entriesEnd, uint64_t restart,
                   size_t* index) {
    if (restart == entriesEnd) {
        *index = freshKeyStarts.size();
        return true;
    }
    const auto found = std::lower_bound(freshKeyStarts.begin(), freshKeyStarts.end(), restart);
    *index = static_cast<size_t>(found - freshKeyStarts.begin());
    return found != freshKeyStarts.end() && *found == restart;
}

bool shapeOfWholeBlock(const leveldb::Slice& block, BlockShape* shape) {
    const uint64_t size = block.size();
    return size >= kRestartBytes && shapeOfBlock(size, fixed32At(block.data() + size - kRestartBytes), shape);
}

// Walks the entries of a block lying whole in memory, in place, handing each
// to `onEntry` (its start, header length and header), which may stop the walk
// with a damage; gives the first damage, or null.
template <typename OnEntry>
const char* walkEntries(const leveldb::Slice& block, const BlockShape& shape, OnEntry&& onEntry) {
    const char* const entries = block.data();
    const char* const limit = entries + shape.entriesEnd;
    uint64_t previousKeyBytes = 0;
    for (const char* cursor = entries; cursor < limit;) {
        const auto start = static_cast<uint64_t>(cursor - entries);
        EntryHeader entry;
        const char* damage = takeEntryHeader(cursor, limit, shape.entriesEnd - start, previousKeyBytes, &entry);
        if (damage == nullptr) damage = onEntry(start, static_cast<uint64_t>(cursor - entries) - start, entry);
        if (damage != nullptr) return damage;
        previousKeyBytes = entry.shared + entry.unshared;
        cursor += entry.unshared + entry.valueBytes;
    }
    return nullptr;
}

}  // namespace

bool shapeOfBlock(uint64_t size, uint32_t restartCount, BlockShape* shape) {
    if (size < kRestartBytes) return false;
    if (restartCount == 0 || restartCount > (size - kRestartBytes) / kRestartBytes) return false;
    shape->restarts = restartCount;
    shape->entriesEnd = size - (shape->restarts + 1) * kRestartBytes;
    return true;
}

EntryWalker::EntryWalker(const BlockShape& shape, std::string* rebuilt)
    : entriesEnd_(shape.entriesEnd),
      rebuilt_(rebuilt),
      keysBytes_(restartArrayBytes(shape)),
      damage_(restartArrayDamage(shape)),
      rebuiltEntriesEnd_(rebuilt != nullptr ? rebuilt->size() : 0) {}

const char* EntryWalker::damage() const { return damage_; }

bool EntryWalker::complete() const {
    return damage_ == nullptr && position_ == entriesEnd_ && phase_ == Phase::kHeader && headerBytes_ == 0;
}

void EntryWalker::take(const char* data, size_t size) {
    size = static_cast<size_t>(std::min<uint64_t>(size, entriesEnd_ - position_));
    while (size > 0 && damage_ == nullptr) {
        switch (phase_) {
            case Phase::kHeader:
                takeHeader(data, size);
                break;
            case Phase::kKey:
                takeBody(data, size, &keyLeft_, true);
                if (keyLeft_ == 0) phase_ = valueLeft_ > 0 ? Phase::kValue : Phase::kHeader;
                break;
            case Phase::kValue:
                takeBody(data, size, &valueLeft_, keepValue_);
                if (valueLeft_ == 0) phase_ = Phase::kHeader;
                break;
        }
    }
    if (damage_ != nullptr || position_ != entriesEnd_) return;
    // A header the entries' end cuts short.
    if (headerBytes_ > 0) beginEntry(header_, header_ + headerBytes_);
    if (rebuilt_ != nullptr) rebuiltEntriesEnd_ = rebuilt_->size();
}

void EntryWalker::takeHeader(const char*& data, size_t& size) {
    if (headerBytes_ == 0) {
        entryStart_ = position_;
        // Whole in this piece, or cut only by the entries' end: read in place.
        if (size >= kMaxEntryHeaderBytes || position_ + size == entriesEnd_) {
            beginEntry(data, data + size);
            const auto headerLength = static_cast<size_t>(position_ - entryStart_);
            data += headerLength;
            size -= headerLength;
            return;
        }
    }
    while (size > 0) {
        const char byte = *data++;
        --size;
        ++position_;
        if (gatherHeaderByte(byte)) {
            beginEntry(header_, header_ + headerBytes_);
            return;
        }
    }
}

// Gathers one byte of a cut header; true once the header is whole or can
// only be damaged.
bool EntryWalker::gatherHeaderByte(char byte) {
    header_[headerBytes_++] = byte;
    if ((static_cast<unsigned char>(byte) & 0x80) == 0) {
        varintBytes_ = 0;
        return ++headerVarints_ == kEntryHeaderVarints;
    }
    return ++varintBytes_ == kMaxVarint32Bytes;
}

void EntryWalker::beginEntry(const char* header, const char* limit) {
    const char* cursor = header;
    EntryHeader entry;
    headerBytes_ = 0;
    headerVarints_ = 0;
    varintBytes_ = 0;
    damage_ = takeEntryHeader(cursor, limit, entriesEnd_ - entryStart_, previousKeyBytes_, &entry);
    if (damage_ == nullptr) damage_ = countKeysBytes(&keysBytes_, static_cast<uint64_t>(cursor - header), entry);
    if (damage_ != nullptr) return;
    position_ = entryStart_ + static_cast<uint64_t>(cursor - header);
    if (entry.shared == 0) freshKeyStarts_.push_back(entryStart_);
    previousKeyBytes_ = entry.shared + entry.unshared;
    keyLeft_ = entry.unshared;
    valueLeft_ = entry.valueBytes;
    keepValue_ = entry.valueBytes <= kKeptValueBytes;
    phase_ = keyLeft_ > 0 ? Phase::kKey : valueLeft_ > 0 ? Phase::kValue : Phase::kHeader;
    if (rebuilt_ == nullptr) return;
    if (entry.shared == 0) rebuiltFreshKeyStarts_.push_back(rebuilt_->size());
    appendVarint32(rebuilt_, entry.shared);
    appendVarint32(rebuilt_, entry.unshared);
    appendVarint32(rebuilt_, keepValue_ ? entry.valueBytes : 0);
}

void EntryWalker::takeBody(const char*& data, size_t& size, uint64_t* left, bool keep) {
    const auto taken = static_cast<size_t>(std::min<uint64_t>(*left, size));
    if (keep && rebuilt_ != nullptr) rebuilt_->append(data, taken);
    data += taken;
    size -= taken;
    position_ += taken;
    *left -= taken;
}

bool EntryWalker::restartPoint(uint64_t restart, uint64_t* rebuiltOffset) const {
    size_t index = 0;
    if (!namesFreshKey(freshKeyStarts_, entriesEnd_, restart, &index)) return false;
    if (rebuilt_ == nullptr) {
        *rebuiltOffset = restart;
    } else {
        *rebuiltOffset = index < rebuiltFreshKeyStarts_.size() ? rebuiltFreshKeyStarts_[index] : rebuiltEntriesEnd_;
    }
    return true;
}

const char* blockDamage(const leveldb::Slice& block) {
    BlockShape shape;
    if (!shapeOfWholeBlock(block, &shape)) return nullptr;
    const char* damage = restartArrayDamage(shape);
    if (damage != nullptr) return damage;
    std::vector<uint64_t> freshKeyStarts;
    uint64_t keysBytes = restartArrayBytes(shape);
    damage = walkEntries(block, shape, [&](uint64_t start, uint64_t headerBytes, const EntryHeader& entry) {
        if (entry.shared == 0) freshKeyStarts.push_back(start);
        return countKeysBytes(&keysBytes, headerBytes, entry);
    });
    if (damage != nullptr) return damage;
    const char* const restarts = block.data() + shape.entriesEnd;
    size_t index = 0;
    for (uint64_t i = 0; i < shape.restarts; ++i) {
        const uint64_t restart = fixed32At(restarts + i * kRestartBytes);
        if (!namesFreshKey(freshKeyStarts, shape.entriesEnd, restart, &index)) return kMisplacedRestart;
    }
    return nullptr;
}

void forEachValue(const leveldb::Slice& block, const std::function<void(const leveldb::Slice&)>& take) {
    BlockShape shape;
    if (!shapeOfWholeBlock(block, &shape)) return;
    walkEntries(block, shape, [&](uint64_t start, uint64_t headerBytes, const EntryHeader& entry) -> const char* {
        take(leveldb::Slice(block.data() + start + headerBytes + entry.unshared, entry.valueBytes));
        return nullptr;
    });
}

}  // namespace Delvane::blockformat
