#pragma once
// The entries of a LevelDB table block, walked and checked as LevelDB's block
// iterator will take them, whether the block lies whole in memory or arrives
// in pieces. Part of the block-format object.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <leveldb/slice.h>

#include "world_storage/leveldb_block_format.hpp"

namespace Delvane::blockformat {

inline constexpr uint64_t kRestartBytes = sizeof(uint32_t);

inline constexpr const char* kMisplacedRestart = "table block restart point is not the start of a key";

// Values no longer than a block handle stay in a block read for keys, costing
// about what their key does.
inline constexpr uint64_t kKeptValueBytes = leveldb::BlockHandle::kMaxEncodedLength;

// Where a block's entries end and how many restart points follow them, when
// the block's restart count fits it; otherwise the block is no entry block
// to LevelDB, which refuses it on its own (a table's filter block, which has
// another layout, is among those), and one without restart points holds no
// entries to it.
struct BlockShape {
    uint64_t entriesEnd = 0;
    uint64_t restarts = 0;
};
bool shapeOfBlock(uint64_t size, uint32_t restartCount, BlockShape* shape);

// Entries whose end is not known yet: a walk over them checks each key and
// what the keys hold together, not where the entries end.
inline constexpr BlockShape kEntriesOfUnknownEnd{UINT64_MAX, 0};

// Walks entries as their bytes arrive, from the block's first byte up to the
// end of its entries. Given a rebuilt block, it appends every entry to it
// with its key whole and its value only when no longer than `kKeptValueBytes`
// (empty otherwise), so a walk over a huge record keeps just its key.
class EntryWalker {
public:
    EntryWalker(const BlockShape& shape, std::string* rebuilt);

    // Takes the next bytes of the entries; stops at the first damage.
    void take(const char* data, size_t size);
    // Why an entry does not lie inside the block, or null.
    const char* damage() const;
    // Whether the walk reached the end of the entries undamaged.
    bool complete() const;
    // Checks a restart point against the walked entries: the iterator starts
    // a key afresh there. Gives where it lies in the rebuilt block.
    bool restartPoint(uint64_t restart, uint64_t* rebuiltOffset) const;

private:
    enum class Phase { kHeader, kKey, kValue };

    void takeHeader(const char*& data, size_t& size);
    bool gatherHeaderByte(char byte);
    void beginEntry(const char* header, const char* limit);
    void takeBody(const char*& data, size_t& size, uint64_t* left, bool keep);

    const uint64_t entriesEnd_;
    std::string* const rebuilt_;
    // What a block read for keys holds of the block so far, counted as blockDamage counts it.
    uint64_t keysBytes_;
    uint64_t position_ = 0;
    uint64_t entryStart_ = 0;
    uint64_t previousKeyBytes_ = 0;
    Phase phase_ = Phase::kHeader;
    uint64_t keyLeft_ = 0;
    uint64_t valueLeft_ = 0;
    bool keepValue_ = false;
    // A header cut by the end of a piece, gathered byte by byte.
    char header_[16] = {};
    size_t headerBytes_ = 0;
    int headerVarints_ = 0;
    int varintBytes_ = 0;
    const char* damage_ = nullptr;
    // The entries that share nothing with the key before them (the only
    // ones a restart point may name), in order, and where each went in the
    // rebuilt block.
    std::vector<uint64_t> freshKeyStarts_;
    std::vector<uint64_t> rebuiltFreshKeyStarts_;
    uint64_t rebuiltEntriesEnd_;
};

// Why the whole block in memory would mislead LevelDB's iterator, or null.
// That iterator checks an entry's lengths in 32-bit arithmetic, which a
// crafted length wraps, and then copies that many bytes; a block reaches it
// only when every entry and every restart point lies inside it, and when its
// keys, each and together, are within a world's (kMaxTableKeyBytes,
// kMaxBlockKeysBytes).
const char* blockDamage(const leveldb::Slice& block);

// Hands on the values of a block that blockDamage passed, in order; a block
// that is no entry block has none.
void forEachValue(const leveldb::Slice& block, const std::function<void(const leveldb::Slice&)>& take);

}  // namespace Delvane::blockformat
