#pragma once
// Per-chunk lists of record indices for readers that keep a flat array of
// block records, so that a chunk request visits only the records inside it.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/value_types.hpp"

namespace korvel {

// One placed block of the list-based readers: its position relative to the
// structure's minimum corner and its runtime id, 16 bytes.
struct BlockRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t runtime_id = 0;
};

inline bool same_position(const BlockRecord& a, const BlockRecord& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class ChunkIndex {
public:
    using Lists = std::unordered_map<ChunkPos, std::vector<std::uint32_t>, ChunkPosHash>;

    // True when the index is (now) built; false, leaving it unchanged, when
    // the array holds more records than 32-bit indices can address. Any record
    // type with int32 members x and z is accepted.
    template <typename Record>
    bool ensure_built(std::span<const Record> records, BlockPos offset) {
        if (built_) return true;
        if (!indexable(records.size())) return false;
        chunks_.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            add(chunk_of(records[i].x, records[i].z, offset), static_cast<std::uint32_t>(i));
        }
        built_ = true;
        return true;
    }

    template <typename Record>
    bool ensure_built(const std::vector<Record>& records, BlockPos offset) {
        return ensure_built(std::span<const Record>(records), offset);
    }

    // Owners call this whenever the records or the offset change.
    void clear() {
        built_ = false;
        chunks_.clear();
    }

    bool built() const { return built_; }
    const Lists& chunks() const { return chunks_; }
    // The indices of the records in a chunk, ascending; empty when none.
    std::span<const std::uint32_t> records_in(ChunkPos pos) const;

private:
    static bool indexable(std::size_t count) { return static_cast<std::uint64_t>(count) < (std::uint64_t{1} << 32); }
    // Sums in 64 bits, so an offset never wraps a record into another chunk.
    static ChunkPos chunk_of(std::int32_t x, std::int32_t z, BlockPos offset) {
        return ChunkPos{static_cast<std::int32_t>(floor_div16(std::int64_t{x} + offset.x)),
                        static_cast<std::int32_t>(floor_div16(std::int64_t{z} + offset.z))};
    }
    void add(ChunkPos pos, std::uint32_t index) { chunks_[pos].push_back(index); }

    bool built_ = false;
    Lists chunks_;
};

}  // namespace korvel
