#pragma once
// Encoding of chunk columns into version-9 subchunk payloads: the worker-count
// rules, the slicing of a batch over the workers, and one slice's encoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "core/world_target.hpp"
#include "world/subchunk_merge.hpp"

namespace korvel {

inline constexpr std::size_t kMaxEncodeWorkers = 16;
inline constexpr std::uint64_t kDefaultEncodeWorkers = 2;

// What every slice of one encode call reads; read-only while the call runs.
struct EncodingContext {
    std::span<const ChunkWrite> chunks;
    std::uint32_t air_runtime_id = 0;
    // Set when placing into a world that may already hold the subchunks.
    const SubChunkMerge* merge = nullptr;
};

// The thread setting of a run: `threads` when not 0, else the environment
// variable KORVEL_WORLD_ENCODE_THREADS as a whole unsigned decimal number (0
// counts as 1), else 2.
std::uint64_t encode_thread_setting(std::uint64_t threads);

// The setting capped at 16 and at the number of records (at least 1).
std::size_t encode_worker_count(std::uint64_t setting, std::size_t records);

// Consecutive slice lengths: the first n mod workers slices get one more.
std::vector<std::size_t> encode_slice_sizes(std::size_t records, std::size_t workers);

// Encodes every subchunk of records first to end (end excluded).
Result<std::vector<EncodedSubChunkData>> encode_chunk(const EncodingContext& context, std::size_t first,
                                                      std::size_t end);

// Where a pool worker leaves its slice's payloads: one byte run and the
// positions in it. Buffers are kept by the adapter and reused, so a worker's
// memory stays steady from batch to batch instead of being handed to the
// calling thread, freed there and grown again.
struct SliceBuffer {
    struct Entry {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t z = 0;
        std::size_t offset = 0;
        std::size_t size = 0;
        std::vector<std::uint16_t> kept_cells;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Entry> entries;
    void clear() {
        bytes.clear();
        entries.clear();
    }
};

// encode_chunk into a reused buffer.
Result<void> encode_chunk_into(const EncodingContext& context, std::size_t first, std::size_t end,
                               SliceBuffer& buffer);
// Appends the buffer's payloads as records, allocated by the calling thread.
void append_slice(const SliceBuffer& buffer, std::vector<EncodedSubChunkData>& out);

// Frame order (y*256 + z*16 + x) to library order (x*256 + y*16 + z).
void reorder_frame_to_library(std::span<const std::uint32_t, 4096> frame, std::span<std::uint32_t, 4096> library);
// Library order back to frame order.
void reorder_library_to_frame(std::span<const std::uint32_t, 4096> library, std::span<std::uint32_t, 4096> frame);

}  // namespace korvel
