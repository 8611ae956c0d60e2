/*
 * Turns a stream of block placements into shard files and reads chosen chunk columns back from
 * them. When writing, a file position is mapped into the structure, its column is hashed to a
 * shard, and a record is appended through a small least-recently-used set of open streams. When
 * reading, the same hash picks the shards, and each record is checked against the frame and handed
 * to its column's placer. close_all must run before the shards are read, because open streams may
 * still buffer records. A column's records all sit in one shard in replay order, so later
 * placements are applied over earlier ones.
 */
#include "formats/bdx/bdx_placement_spool.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/int32_range.hpp"
#include "nbt/endian_str.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Spool folders carry our process id, so that a later call removes what a killed run left.
constexpr const char* kSpoolDirPrefix = "korvel_bdx_";
// One read takes 4096 * 16 = 65536 bytes, a whole number of records, so no record straddles two
// full reads.
constexpr std::size_t kShardReadRecords = 4096;

// Shifting fixes the byte order whatever the host's. Negative coordinates arrive as two's
// complement: -1 is stored as four 0xFF bytes and casts back to -1 on reading.
void put_u32_le(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t get_u32_le(const std::uint8_t* in) {
    return endian::load<std::uint32_t>(in, endian::little);
}

// The record number is the count of whole records read before the failure, so counting from 0 it
// names the first one that is incomplete.
std::string truncated_shard(const fs::path& path, std::uint64_t record) {
    return "BDX placement shard 截断: " + platform::narrow_path_text(path) + " record #" + std::to_string(record);
}

}  // namespace

std::optional<BlockPos> BdxPlacementFrame::map(BlockPos p) const {
    const std::int64_t rel[3] = {std::int64_t{p.x} - min.x, std::int64_t{p.y} - min.y, std::int64_t{p.z} - min.z};
    const std::int32_t extent[3] = {base.x, base.y, base.z};
    const std::int32_t shift[3] = {offset.x, offset.y, offset.z};
    std::int32_t q[3];
    for (int axis = 0; axis < 3; ++axis) {
        if (extent[axis] < 1 || rel[axis] < 0 || rel[axis] >= extent[axis]) return std::nullopt;
        const std::int64_t shifted = shift[axis] + rel[axis];
        if (!fits_int32(shifted)) return std::nullopt;
        q[axis] = static_cast<std::int32_t>(shifted);
    }
    return BlockPos{q[0], q[1], q[2]};
}

// Takes a position that map has already shifted. With offset 100 and extent 5, 104 passes and 105
// does not; 64-bit sums keep the upper bound from overflowing.
bool BdxPlacementFrame::holds(BlockPos q) const {
    const std::int64_t v[3] = {q.x, q.y, q.z};
    const std::int64_t low[3] = {offset.x, offset.y, offset.z};
    const std::int64_t extent[3] = {base.x, base.y, base.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (extent[axis] < 1 || v[axis] < low[axis] || v[axis] > low[axis] + extent[axis] - 1) return false;
    }
    return true;
}

// Writer and reader must both pick shards through this function, or a column's records would be
// looked for in the wrong file. The casts through uint32 stop a negative z from sign-extending
// over the x half.
std::uint32_t placement_shard_index(std::int32_t chunk_x, std::int32_t chunk_z) {
    std::uint64_t k = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(chunk_x)) << 32) |
                      static_cast<std::uint32_t>(chunk_z);
    // Without the mixing the low 10 bits would come from z alone: columns (0, 5) and (7, 5) would
    // both fall in shard 5.
    k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ULL;
    k = (k ^ (k >> 27)) * 0x94d049bb133111ebULL;
    k = k ^ (k >> 31);
    return static_cast<std::uint32_t>(k % kPlacementShardCount);
}

// Shard 7 becomes shard-0007.bin. Four digits make 14 characters plus the terminator, which fits
// the buffer for every index below 1024.
std::string shard_file_name(std::uint32_t shard) {
    char name[16];
    std::snprintf(name, sizeof name, "shard-%04u.bin", shard);
    return name;
}

platform::CreatedEntry create_bdx_spool_dir(const fs::path& temporary_directory) {
    const fs::path base = platform::temp_directory_or_system(temporary_directory);
    if (base.empty()) throw std::runtime_error("无法确定 BDX 临时目录");
    std::error_code error;
    // Missing parent folders are made too, and a folder that already exists is no error.
    fs::create_directories(base, error);
    if (error) throw std::runtime_error("无法创建 BDX 临时目录 " + platform::narrow_path_text(base) + ": " + error.message());
    // The spool holds the user's blocks: nobody else needs to read it.
    Result<platform::CreatedEntry> folder = platform::create_exclusive_folder(base, kSpoolDirPrefix);
    if (!folder.ok) throw std::runtime_error("无法创建 BDX placement spool: " + folder.error);
    return std::move(folder.value);
}

// No file is opened here. A path stays empty until its shard receives a record, and the reader
// skips shards with an empty path.
PlacementShardWriter::PlacementShardWriter(fs::path spool_folder, BdxPlacementFrame placement_frame,
                                           std::uint64_t limit)
    : folder(std::move(spool_folder)),
      frame(placement_frame),
      limit_bytes(limit),
      shard_paths(kPlacementShardCount),
      streams(kPlacementShardCount),
      order_position(kPlacementShardCount) {}

// Mapping comes first, so a dropped placement neither counts towards the limit nor creates a
// shard.
void PlacementShardWriter::append(BlockPos file_position, std::uint32_t runtime_id) {
    const std::optional<BlockPos> q = frame.map(file_position);
    if (!q) return;
    // This is the largest multiple of 16 in 64 bits; one more record would wrap the count to 0.
    if (written_ >= 0xFFFFFFFFFFFFFFF0ULL) throw std::runtime_error("BDX placement spool 大小溢出");
    // A limit of 0 means none. The first test keeps the subtraction from wrapping. With a limit of
    // 40, the second record passes (24 < 16 is false) and the third throws (24 < 32).
    if (limit_bytes != 0 && (limit_bytes < kPlacementRecordBytes || limit_bytes - kPlacementRecordBytes < written_)) {
        throw std::runtime_error("BDX placement spool 超过 temporary_file_limit_bytes");
    }
    // Floor division puts x = -1 in chunk -1, where truncation would put it in chunk 0.
    const std::uint32_t shard =
        placement_shard_index(static_cast<std::int32_t>(floor_div16(q->x)), static_cast<std::int32_t>(floor_div16(q->z)));
    std::ofstream& out = open_shard(shard);
    std::uint8_t record[kPlacementRecordBytes];
    put_u32_le(record, static_cast<std::uint32_t>(q->x));
    put_u32_le(record + 4, static_cast<std::uint32_t>(q->y));
    put_u32_le(record + 8, static_cast<std::uint32_t>(q->z));
    put_u32_le(record + 12, runtime_id);
    out.write(reinterpret_cast<const char*>(record), kPlacementRecordBytes);
    if (!out) throw std::runtime_error("写入 BDX placement shard 失败: " + platform::narrow_path_text(shard_paths[shard]));
    written_ += kPlacementRecordBytes;
}

// The returned reference holds only until a later call evicts that shard.
std::ofstream& PlacementShardWriter::open_shard(std::uint32_t shard) {
    if (!streams[shard]) {
        shard_paths[shard] = folder / shard_file_name(shard);
        auto stream = std::make_unique<std::ofstream>(shard_paths[shard], std::ios::binary | std::ios::app);
        if (!*stream) throw std::runtime_error("无法创建 BDX placement shard: " + platform::narrow_path_text(shard_paths[shard]));
        streams[shard] = std::move(stream);
    }
    // The stream is stored before it is listed, so each shard that touch can evict has a stream to
    // flush.
    touch(shard);
    return *streams[shard];
}

void PlacementShardWriter::touch(std::uint32_t shard) {
    if (open_set.test(shard)) {
        // splice moves the list node without invalidating its iterator, so order_position stays
        // correct.
        open_order.splice(open_order.begin(), open_order, order_position[shard]);
        return;
    }
    open_order.push_front(shard);
    order_position[shard] = open_order.begin();
    open_set.set(shard);
    // The shard just added is at the front, so the one evicted from the back is never the one
    // about to be written.
    while (open_order.size() > kOpenShards) {
        const std::uint32_t oldest = open_order.back();
        open_order.pop_back();
        open_set.reset(oldest);
        std::unique_ptr<std::ofstream> stream = std::move(streams[oldest]);
        // Flushing explicitly brings out a failed write of buffered records; destroying the stream
        // would hide it.
        stream->flush();
        if (!*stream) throw std::runtime_error("刷新 BDX placement shard 失败: " + platform::narrow_path_text(shard_paths[oldest]));
        stream->close();
    }
}

// The iterators left in order_position are stale afterwards, but touch reads one only when
// open_set has its bit.
void PlacementShardWriter::close_all() {
    for (auto& stream : streams) {
        if (!stream) continue;
        stream->flush();
        if (!*stream) throw std::runtime_error("刷新 BDX placement shard 失败");
        stream->close();
        stream.reset();
    }
    open_order.clear();
    open_set.reset();
}

RequestedColumnPlacer::RequestedColumnPlacer(ChunkDataMap& chunks, CellBlocks cells) {
    placers.reserve(chunks.size());
    for (auto& [column, chunk] : chunks) placers.try_emplace(column, chunk, column, BlockPos{}, cells, true);
}

// A shard also holds other columns that hash alike; their records find no placer here and are
// skipped.
void RequestedColumnPlacer::place(BlockPos q, std::uint32_t runtime_id) {
    const auto found = placers.find(chunk_pos_of_block(q));
    if (found != placers.end()) found->second.place(q, runtime_id, true);
}

// Only subchunks go: a column left with none keeps its entry in the map.
void drop_air_subchunks(ChunkDataMap& chunks, std::uint32_t air) {
    for (auto& [pos, chunk] : chunks) {
        std::erase_if(chunk.subchunks, [air](const auto& entry) {
            const BlockLayer& layer = entry.second.layers[0];
            return std::all_of(layer.begin(), layer.end(), [air](std::uint32_t id) { return id == air; });
        });
    }
}

Result<ChunkDataMap> read_placement_shards(std::span<const ChunkPos> positions, const BdxPlacementFrame& frame,
                                           CellBlocks cells, const std::vector<fs::path>& shard_paths,
                                           ChunkDataMap chunks) {
    RequestedColumnPlacer placer(chunks, cells);
    // Two requested columns can share a shard; the set makes sure it is read and applied once.
    std::bitset<kPlacementShardCount> needed;
    for (const ChunkPos& pos : positions) needed.set(placement_shard_index(pos.x, pos.z));
    std::vector<std::uint8_t> buffer(kShardReadRecords * kPlacementRecordBytes);
    for (std::uint32_t shard = 0; shard < kPlacementShardCount; ++shard) {
        if (!needed.test(shard) || shard >= shard_paths.size() || shard_paths[shard].empty()) continue;
        const fs::path& path = shard_paths[shard];
        std::ifstream in(path, std::ios::binary);
        if (!in) return make_failure<ChunkDataMap>("无法打开 BDX placement shard: " + platform::narrow_path_text(path));
        std::uint64_t record = 0;
        while (true) {
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            // A short last read sets the fail bit as well as eof, so the byte count, not the
            // stream state, tells what arrived.
            const auto got = static_cast<std::size_t>(in.gcount());
            const std::size_t whole = got / kPlacementRecordBytes;
            for (std::size_t i = 0; i < whole; ++i) {
                const std::uint8_t* bytes = buffer.data() + i * kPlacementRecordBytes;
                const BlockPos q{static_cast<std::int32_t>(get_u32_le(bytes)),
                                 static_cast<std::int32_t>(get_u32_le(bytes + 4)),
                                 static_cast<std::int32_t>(get_u32_le(bytes + 8))};
                if (!frame.holds(q)) {
                    return make_failure<ChunkDataMap>("BDX placement shard 坐标越界: " + platform::narrow_path_text(path) + " record #" +
                                                      std::to_string(record));
                }
                ++record;
                placer.place(q, get_u32_le(bytes + 12));
            }
            // With 40 bytes read, two records are placed and the 8 left over fail the whole
            // request.
            if (got % kPlacementRecordBytes != 0) return make_failure<ChunkDataMap>(truncated_shard(path, record));
            // A file of exactly 65536 bytes fills the buffer, so a second read gets 0 bytes and
            // ends the loop.
            if (got < buffer.size()) break;
        }
        // A short read is accepted only at the end of the file; a read error also stops early and
        // must not pass for a complete shard.
        if (!in.eof() || in.bad()) return make_failure<ChunkDataMap>(truncated_shard(path, record));
    }
    // Waits until all shards are applied, since a later record can still turn a block into air or
    // fill an empty subchunk.
    drop_air_subchunks(chunks, cells.air);
    return make_value(std::move(chunks));
}

}  // namespace korvel
