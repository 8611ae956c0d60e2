#pragma once
// Moves a structure's chunk columns from a producer on the calling thread to a
// consumer thread through a bounded queue, so reading and writing overlap while
// memory stays bounded. A failure on either side cancels both.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "platform/result.hpp"
#include "core/value_types.hpp"

namespace korvel {

class ColumnWalk;
class IStructure;

class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    virtual Result<void> push(StreamedChunk&& chunk) = 0;
    // Called once after the last push of a successful stream.
    virtual Result<void> finish() = 0;
    // The stream was cancelled.
    virtual void cancel() = 0;
};

struct ChunkStreamOptions {
    std::size_t max_in_flight_chunks = 0;  // 0 = no window
    std::size_t soft_memory_budget = 0;    // bytes
};

// Queue places for the given limits: one per 2 MiB of budget (1..128), never
// more than the window (1..4096) when one is given. The queued columns' block
// entities take at most placed_entity_room of the budget, or one column's.
std::size_t chunk_stream_capacity(const ChunkStreamOptions& options);

// No bound on a batch's block entities.
inline constexpr std::uint64_t kUnboundedEntityRoom = std::numeric_limits<std::uint64_t>::max();

// What a batch streams, each column as the structure places it
// (visit_placed_chunks), so that cells keeping the world's block are known:
// the columns the structure delivers; for a placement over a world's blocks
// of a structure of parts, those its parts reach; or every position asked,
// those it has nothing for as empty columns.
enum class StreamedPositions { delivered, placed, every };

class ChunkStream {
public:
    using Producer = std::function<Result<void>(ChunkSink&)>;

    ChunkStream() = default;
    explicit ChunkStream(Producer producer) : producer_(std::move(producer)) {}

    // Walks the chunk grid of `size` (x fastest) in batches, each batch's
    // block entities within `entity_room` (see produce_structure_batch). The
    // structure is held by reference and must outlive the stream.
    static ChunkStream from_structure_grid(const IStructure& structure, Size size, std::size_t batch,
                                           StreamedPositions streamed = StreamedPositions::delivered,
                                           std::uint64_t entity_room = kUnboundedEntityRoom);
    // Walks the given chunks in their order, in batches, as above. The
    // structure and the positions are held by reference and must outlive the stream.
    static ChunkStream from_positions(const IStructure& structure, std::span<const ChunkPos> positions,
                                      std::size_t batch, StreamedPositions streamed = StreamedPositions::delivered,
                                      std::uint64_t entity_room = kUnboundedEntityRoom);
    // Walks the columns of a walk in its order, in batches of `batch` that
    // run on from one span to the next, as a list of them would, as above.
    // The structure and the walk are held by reference and must outlive the stream.
    static ChunkStream from_walk(const IStructure& structure, const ColumnWalk& walk, std::size_t batch,
                                 StreamedPositions streamed = StreamedPositions::delivered,
                                 std::uint64_t entity_room = kUnboundedEntityRoom);

    Result<void> run(ChunkSink& downstream, const ChunkStreamOptions& options) const;

private:
    Producer producer_;
};

// Streams one batch of chunks of the structure into the sink. A cell that
// keeps the world's block (kKeptCellId) keeps the world's block entity too:
// the structure's entity there is left out. A batch whose block entities pass
// `entity_room` while they are made is streamed as two halves instead; a
// column whose entities pass it alone fails with placed_entities_refusal.
Result<void> produce_structure_batch(const IStructure& structure, std::span<const ChunkPos> positions,
                                     ChunkSink& sink, StreamedPositions streamed = StreamedPositions::delivered,
                                     std::uint64_t entity_room = kUnboundedEntityRoom);

}  // namespace korvel
