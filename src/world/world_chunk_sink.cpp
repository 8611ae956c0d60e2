/*
 * Moves streamed chunks to their place in the world and hands them to a world target in batches.
 * Each pushed chunk has its coordinates shifted by the origin and range-checked, then joins
 * parallel lists in which one index means one chunk. A full batch, or one whose entities take too
 * much memory, is saved, reported through the progress callback and cleared, in that order.
 * Whoever pushes must call flush at the end, or the last partial batch is never saved. An error
 * drops the current batch and leaves its details in the shared profile.
 */
#include "world/world_chunk_sink.hpp"

#include <chrono>
#include <exception>
#include <limits>
#include <span>
#include <utility>

#include "core/block_entity_account.hpp"
#include "core/elapsed_time.hpp"
#include "core/int32_range.hpp"
#include "world/subchunk_encoder.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Takes 64-bit coordinates so that a position too large for a ChunkPos can still be named in an
// error.
std::string chunk_detail(std::int64_t x, std::int64_t z) {
    return "chunk=(" + std::to_string(x) + "," + std::to_string(z) + ")";
}

// An unset callback counts as success. Whatever the callback throws, even something not derived
// from std::exception, becomes an error result, so callers have only one kind of failure to
// handle.
Result<void> call_on_chunk(const ConversionCallbacks& callbacks) {
    if (!callbacks.on_chunk) return make_ok();
    try {
        callbacks.on_chunk();
        return make_ok();
    } catch (const std::exception& e) {
        return make_error(std::string("on_chunk 回调抛出异常: ") + e.what());
    } catch (...) {
        return make_error("on_chunk 回调抛出未知异常");
    }
}

// Follows the same rules as call_on_chunk, with the total passed on unchanged.
Result<void> call_on_total(const ConversionCallbacks& callbacks, std::uint64_t total) {
    if (!callbacks.on_total) return make_ok();
    try {
        callbacks.on_total(total);
        return make_ok();
    } catch (const std::exception& e) {
        return make_error(std::string("on_total 回调抛出异常: ") + e.what());
    } catch (...) {
        return make_error("on_total 回调抛出未知异常");
    }
}

WorldChunkSink::WorldChunkSink(WorldTarget& target, SubChunkPos origin, std::size_t batch_chunks,
                               ConversionCallbacks callbacks, ConversionProfile& profile, bool target_counts_batches,
                               std::uint32_t box_subchunks, std::uint64_t entity_room)
    : target_(target),
      origin_(origin),
      batch_chunks_(batch_chunks == 0 ? 1 : batch_chunks),
      callbacks_(std::move(callbacks)),
      profile_(profile),
      target_counts_batches_(target_counts_batches),
      box_subchunks_(box_subchunks),
      entity_room_(entity_room) {
    // A batch size of 0 has become 1 by now. The four lists grow together, one entry per chunk, so
    // they get the same room.
    positions_.reserve(batch_chunks_);
    chunks_.reserve(batch_chunks_);
    cleared_subchunks_.reserve(batch_chunks_);
    block_entities_.reserve(batch_chunks_);
}

// `pos` is taken by value because callers pass elements of positions_, which clear_batch empties
// before this returns.
Result<void> WorldChunkSink::fail_at(ChunkPos pos, const std::string& prefix, const std::string& suffix) {
    const std::string detail = chunk_detail(pos.x, pos.z) + suffix;
    profile_.failed_chunk = pos;
    profile_.has_failed_chunk = true;
    profile_.error_detail = detail;
    failed_ = true;
    clear_batch();
    return make_error(prefix + detail);
}

// For positions that do not fit a ChunkPos: no failed chunk is recorded, and the caller sets the
// error detail itself.
Result<void> WorldChunkSink::fail_without_chunk(const std::string& message) {
    failed_ = true;
    clear_batch();
    return make_error(message);
}

Result<void> WorldChunkSink::push(StreamedChunk&& record) {
    // Sums in 64 bits: an origin near the edge of the field must fail, not wrap.
    const std::int64_t wide_x = std::int64_t{origin_.x} + record.pos.x;
    const std::int64_t wide_z = std::int64_t{origin_.z} + record.pos.z;
    if (!fits_int32(wide_x) || !fits_int32(wide_z)) {
        const std::string detail = chunk_detail(wide_x, wide_z);
        profile_.error_detail = detail;
        return fail_without_chunk("目标区块坐标超出 int32 范围: " + detail);
    }
    const ChunkPos world_pos{static_cast<std::int32_t>(wide_x), static_cast<std::int32_t>(wide_z)};

    // Subchunk nodes move into the world-keyed column; no layer is copied.
    ChunkData column;
    column.native_layout = record.data.native_layout;
    column.holds_kept_cells = record.data.holds_kept_cells;
    // Begins with every subchunk of the box and loses the bit of each one this chunk brings. With
    // 0111 and a chunk bringing only bit 1, 0101 remains: the box subchunks for which it has no
    // blocks.
    std::uint32_t cleared = box_subchunks_;
    auto& source = record.data.subchunks;
    for (auto it = source.begin(); it != source.end();) {
        const std::int64_t world_y = std::int64_t{origin_.y} + it->first + 4;
        // Must come before the shift below, since a shift by a negative count or by 32 or more is
        // undefined for a 32-bit value.
        if (world_y < kLowestSubChunkY || world_y > kHighestSubChunkY) {
            return fail_at(world_pos, "目标 subchunk 超出 Overworld 高度范围: ", ",subY=" + std::to_string(world_y));
        }
        cleared &= ~(std::uint32_t{1} << (world_y - kLowestSubChunkY));
        // The iterator moves on before its node is extracted, because extraction takes that
        // element out of the source map.
        auto node = source.extract(it++);
        node.key() = static_cast<std::int32_t>(world_y);
        column.subchunks.insert(std::move(node));
    }

    // Entity positions shift by whole chunks: with wide_x = -2 the shift is -32, so an entity at x
    // = 5 lands at -27. The sums stay in 64 bits until they are checked.
    const std::int64_t shift_x = 16 * wide_x;
    const std::int64_t shift_y = 16 * std::int64_t{origin_.y} + kWorldFloorOffset;
    const std::int64_t shift_z = 16 * wide_z;
    for (BlockEntity& entity : record.block_entities) {
        const std::int64_t x = entity.position.x + shift_x;
        const std::int64_t y = entity.position.y + shift_y;
        const std::int64_t z = entity.position.z + shift_z;
        if (!fits_int32(x) || !fits_int32(y) || !fits_int32(z)) {
            return fail_at(world_pos, "方块实体坐标超出 int32 范围: ");
        }
        entity.position = BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                   static_cast<std::int32_t>(z)};
    }

    positions_.push_back(world_pos);
    chunks_.push_back(std::move(column));
    cleared_subchunks_.push_back(cleared);
    // Measured before the list is moved into the batch on the next line.
    batch_entity_bytes_ += block_entity_list_bytes(record.block_entities);
    block_entities_.push_back(std::move(record.block_entities));
    ++pushed_chunks_;
    // Either limit triggers a save. With room for 1000 bytes, a third chunk that brings the total
    // to 1001 flushes all three, even if the batch size is 8.
    if (positions_.size() >= batch_chunks_ || batch_entity_bytes_ > entity_room_) return flush();
    return make_ok();
}

Result<void> WorldChunkSink::save_batch_chunks() {
    // Each chunk's entities travel with its blocks, so the target stores them in one write.
    std::vector<ChunkWrite> writes;
    writes.reserve(positions_.size());
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        // The writes point into chunks_ and view block_entities_, so neither list may change until
        // save_chunks returns.
        writes.push_back(ChunkWrite{positions_[i], &chunks_[i], block_entities_[i], cleared_subchunks_[i]});
    }

    const auto start = Clock::now();
    Result<void> saved = target_.save_chunks(std::span<const ChunkWrite>(writes));
    const double ms = milliseconds_since(start);
    save_chunks_ms_ += ms;
    // A target that keeps its own counts, as BedrockWorldAdapter does while saving, would
    // otherwise have its batches counted twice. save_chunks_ms_ grows in both cases.
    if (!target_counts_batches_) {
        profile_.leveldb_ms += whole_milliseconds(ms);
        profile_.save_batches += 1;
    }
    // The target reports no position, so the batch's first chunk stands for the whole batch and
    // need not be the one that failed.
    if (!saved.ok) return fail_at(positions_.front(), "批量保存区块 ", " 失败: " + saved.error);
    return make_ok();
}

Result<void> WorldChunkSink::report_batch_chunks() {
    // The chunks are already stored, so all of them count as completed even if a callback then
    // fails.
    profile_.completed_chunks += positions_.size();
    for (const ChunkPos& pos : positions_) {
        Result<void> reported = call_on_chunk(callbacks_);
        if (!reported.ok) return fail_at(pos, "区块进度回调失败 ", ": " + reported.error);
    }
    return make_ok();
}

// Does nothing on an empty batch, so an extra call is harmless. Progress is reported only after a
// successful save, and positions_ must survive until the reporting is done.
Result<void> WorldChunkSink::flush() {
    if (positions_.empty()) return make_ok();
    if (auto saved = save_batch_chunks(); !saved.ok) return saved;
    if (auto reported = report_batch_chunks(); !reported.ok) return reported;
    clear_batch();
    return make_ok();
}

// The lists must be cleared together to keep their indexes matching. Clearing a vector keeps its
// capacity, so the room reserved at construction serves later batches too.
void WorldChunkSink::clear_batch() {
    positions_.clear();
    chunks_.clear();
    cleared_subchunks_.clear();
    block_entities_.clear();
    batch_entity_bytes_ = 0;
}

}  // namespace korvel
