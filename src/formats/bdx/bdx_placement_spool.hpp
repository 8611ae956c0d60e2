#pragma once
// The on-disk placement spool of a BDX structure: one replay appends every
// placement as a 16-byte record {x, y, z, runtime id} (little-endian, the
// structure position; the identifier keeps its waterlogged mark) to one of
// 1024 shard files chosen by its chunk column, so a chunk request reads only
// the shards its columns hash to.
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/chunk_placer.hpp"
#include "core/value_types.hpp"
#include "core/waterlogged_cells.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/result.hpp"

namespace korvel {

inline constexpr std::size_t kPlacementShardCount = 1024;
inline constexpr std::size_t kPlacementRecordBytes = 16;

// Where the placements of one replay land: file position p goes to the
// structure position offset + (p - min) when p lies inside the bounds read
// found and the result fits in int32; any other placement is dropped.
struct BdxPlacementFrame {
    BlockPos min;
    Size base;
    BlockPos offset;

    std::optional<BlockPos> map(BlockPos file_position) const;
    // A stored structure position lies in offset .. offset + base - 1.
    bool holds(BlockPos structure_position) const;
};

// The shard of a chunk column: the splitmix64 finaliser of (x << 32 | z), low 10 bits.
std::uint32_t placement_shard_index(std::int32_t chunk_x, std::int32_t chunk_z);

// "shard-0000.bin" .. "shard-1023.bin".
std::string shard_file_name(std::uint32_t shard);

// Creates a new folder "korvel_bdx_<pid>-<clock>-<counter>" under the
// temporary directory (the system's when empty), readable by the owner only,
// after removing such folders that ended runs left there; locked, so no
// other run's sweep takes it while the lock is held. Throws on failure.
platform::CreatedEntry create_bdx_spool_dir(const std::filesystem::path& temporary_directory);

// The working state of one spool build: appends records to their shards,
// keeping at most 16 shard files open; a shard closed for room reopens in
// append mode, so its records stay in report order.
class PlacementShardWriter {
public:
    PlacementShardWriter(std::filesystem::path folder, BdxPlacementFrame frame, std::uint64_t limit_bytes);

    // Throws on failure.
    void append(BlockPos file_position, std::uint32_t runtime_id);
    // Flushes and closes every open shard; throws when a flush failed.
    void close_all();

    const std::vector<std::filesystem::path>& paths() const { return shard_paths; }
    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t kOpenShards = 16;

    void touch(std::uint32_t shard);
    std::ofstream& open_shard(std::uint32_t shard);

    std::filesystem::path folder;
    BdxPlacementFrame frame;
    std::uint64_t limit_bytes;
    std::vector<std::filesystem::path> shard_paths;
    std::vector<std::unique_ptr<std::ofstream>> streams;
    std::list<std::uint32_t> open_order;  // most recently used first
    std::bitset<kPlacementShardCount> open_set;
    std::vector<std::list<std::uint32_t>::iterator> order_position;
    std::uint64_t written_ = 0;
};

// Places structure positions into their columns of `chunks` (frame order)
// when the column was requested; new subchunks start as air in both layers.
// A marked identifier stands in still water, and a later block at the cell
// takes the water away again, so each column keeps its placer.
class RequestedColumnPlacer {
public:
    RequestedColumnPlacer(ChunkDataMap& chunks, CellBlocks cells);
    void place(BlockPos structure_position, std::uint32_t runtime_id);

private:
    std::unordered_map<ChunkPos, ChunkPlacer, ChunkPosHash> placers;
};

// Removes every subchunk whose layer 0 holds only air.
void drop_air_subchunks(ChunkDataMap& chunks, std::uint32_t air);

// Reads the shards of the requested columns into `chunks` (already holding
// one entry per requested column) and drops all-air subchunks.
Result<ChunkDataMap> read_placement_shards(std::span<const ChunkPos> positions, const BdxPlacementFrame& frame,
                                           CellBlocks cells, const std::vector<std::filesystem::path>& shard_paths,
                                           ChunkDataMap chunks);

}  // namespace korvel
