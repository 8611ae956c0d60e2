#pragma once
// The consumer end of the generic world pipeline: moves each streamed chunk
// column by the placement origin into world coordinates, collects whole
// batches and hands each batch to the world target, every chunk's block
// entities with its subchunks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/chunk_stream.hpp"
#include "core/conversion_profile.hpp"
#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/value_types.hpp"
#include "core/world_target.hpp"

namespace korvel {

class WorldChunkSink final : public ChunkSink {
public:
    // A batch size of 0 counts as 1; a batch is written early once its
    // columns' block entities pass `entity_room`. When
    // `target_counts_batches` is false the sink adds its own save timing and
    // batch count to the profile. Each column clears, of the world subchunks
    // `box_subchunks` names (bit y - kLowestSubChunkY), those it holds no
    // subchunk for.
    WorldChunkSink(WorldTarget& target, SubChunkPos origin, std::size_t batch_chunks, ConversionCallbacks callbacks,
                   ConversionProfile& profile, bool target_counts_batches, std::uint32_t box_subchunks = 0,
                   std::uint64_t entity_room = kUnboundedEntityRoom);

    Result<void> push(StreamedChunk&& record) override;
    Result<void> finish() override { return flush(); }
    void cancel() override {}

    // Writes the current batch, if any.
    Result<void> flush();

    std::uint64_t pushed_chunks() const { return pushed_chunks_; }
    double save_chunks_ms() const { return save_chunks_ms_; }
    // A failure was raised by the sink itself rather than by the stream.
    bool failed() const { return failed_; }

private:
    Result<void> fail_at(ChunkPos pos, const std::string& prefix, const std::string& suffix = std::string());
    Result<void> fail_without_chunk(const std::string& message);
    Result<void> save_batch_chunks();
    Result<void> report_batch_chunks();
    void clear_batch();

    WorldTarget& target_;
    const SubChunkPos origin_;
    const std::size_t batch_chunks_;
    const ConversionCallbacks callbacks_;
    ConversionProfile& profile_;
    const bool target_counts_batches_;
    const std::uint32_t box_subchunks_;
    const std::uint64_t entity_room_;

    std::vector<ChunkPos> positions_;
    std::vector<ChunkData> chunks_;
    std::vector<std::uint32_t> cleared_subchunks_;
    std::vector<std::vector<BlockEntity>> block_entities_;
    std::uint64_t batch_entity_bytes_ = 0;

    std::uint64_t pushed_chunks_ = 0;
    double save_chunks_ms_ = 0.0;
    bool failed_ = false;
};

// "chunk=(x,z)": how the sink's messages and the profile name a chunk.
std::string chunk_detail(std::int64_t x, std::int64_t z);

// Run a host progress callback; an exception it throws becomes a failure.
Result<void> call_on_chunk(const ConversionCallbacks& callbacks);
Result<void> call_on_total(const ConversionCallbacks& callbacks, std::uint64_t total);

}  // namespace korvel
