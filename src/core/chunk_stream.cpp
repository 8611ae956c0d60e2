/*
 * Moves chunks from a producer on the calling thread to a downstream sink driven by a second
 * thread, through a bounded queue. ChunkStream::run starts the consumer, lets the producer push,
 * then closes the queue and joins before it reads the consumer's result. A failure on either side
 * is stored in the queue and wakes the other side, so that neither keeps waiting. The factories
 * build producers that cut a grid, a walk or a list of positions into batches, and
 * produce_structure_batch pairs each batch's chunks with their block entities.
 */
#include "core/chunk_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/block_entity_account.hpp"
#include "core/call_binding.hpp"
#include "core/column_walk.hpp"
#include "core/kept_cell.hpp"
#include "core/structure.hpp"

namespace korvel {

namespace {

constexpr std::size_t kBudgetPerQueuedChunk = 2u * 1024u * 1024u;
constexpr std::size_t kMaxQueueFromBudget = 128;
constexpr std::size_t kMaxWindow = 4096;

// The sink the producer sees: a bounded queue drained by the consumer thread.
// Its columns' block entities are bounded too; a column past that bound
// waits for an empty queue.
class QueueSink final : public ChunkSink {
public:
    QueueSink(std::size_t capacity, std::uint64_t entity_room, ChunkSink& downstream)
        : capacity_(capacity), entity_room_(entity_room), downstream_(downstream) {}

    Result<void> push(StreamedChunk&& chunk) override {
        const std::uint64_t entity_bytes = block_entity_list_bytes(chunk.block_entities);
        std::unique_lock<std::mutex> lock(lock_);
        // Raised under the lock that the wait then gives up, so the consumer sees a blocked
        // producer before it decides whether to wake one.
        ++producers_waiting_;
        not_full_.wait(lock, [&] { return closed_ || first_error_ || has_room_for(entity_bytes); });
        --producers_waiting_;
        // Tested before closed_, as a cancelled stream has both set and the caller should get the
        // real cause.
        if (first_error_) return make_error(*first_error_);
        if (closed_) return make_error("chunk stream 已取消");
        queue_.push_back(QueuedChunk{std::move(chunk), entity_bytes});
        queued_entity_bytes_ += entity_bytes;
        // Waking costs a system call; skip it when the consumer is busy.
        const bool wake = consumer_waiting_;
        lock.unlock();
        if (wake) not_empty_.notify_one();
        return make_ok();
    }

    // Does nothing, since the end of the stream is passed on by run, after the consumer has
    // emptied the queue.
    Result<void> finish() override { return make_ok(); }
    void cancel() override {}

    // Stores the first failure, drops every queued record and wakes both sides.
    void cancel_chunk_stream(std::string message) {
        // Declared outside the locked block, so the dropped chunks are freed after the lock is
        // released.
        std::deque<QueuedChunk> dropped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // After a downstream failure the producer's push returns that error and run may cancel
            // a second time; the first message stands.
            if (!first_error_) first_error_ = std::move(message);
            closed_ = true;
            dropped.swap(queue_);
            queued_entity_bytes_ = 0;
        }
        not_empty_.notify_all();
        not_full_.notify_all();
        downstream_.cancel();
    }

    // Unlike cancel_chunk_stream, this keeps the queued chunks: the consumer still delivers them
    // before it stops.
    void close() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
        }
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    Result<void> drain_chunk_stream() {
        for (;;) {
            std::unique_lock<std::mutex> lock(lock_);
            consumer_waiting_ = true;
            not_empty_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            consumer_waiting_ = false;
            // An empty queue after the wait means the stream is closed; a closed stream with
            // chunks left goes on draining.
            if (queue_.empty()) return first_error_ ? make_error(*first_error_) : make_ok();
            StreamedChunk chunk = std::move(queue_.front().chunk);
            queued_entity_bytes_ -= queue_.front().entity_bytes;
            queue_.pop_front();
            const bool wake = producers_waiting_ > 0;
            // Released before the downstream push, so producers can refill the queue while a slow
            // sink works.
            lock.unlock();
            if (wake) not_full_.notify_one();
            auto pushed = push_downstream(std::move(chunk));
            if (!pushed.ok) {
                // Cancelling before the return frees producers blocked on a full queue that nobody
                // will drain any more.
                cancel_chunk_stream(pushed.error);
                return pushed;
            }
        }
    }

    std::optional<std::string> stored_error() {
        std::lock_guard<std::mutex> guard(lock_);
        return first_error_;
    }

private:
    // Holds the size counted at push, so the amount taken off the total later is exactly the
    // amount added.
    struct QueuedChunk {
        StreamedChunk chunk;
        std::uint64_t entity_bytes = 0;
    };

    bool has_room_for(std::uint64_t entity_bytes) const {
        // An empty queue takes a chunk of whatever size; otherwise one with more entity bytes than
        // the whole room would wait for ever.
        if (queue_.empty()) return true;
        // Such a chunk can lift the queued bytes above the room, so the minimum stops the
        // subtraction from wrapping: room 100 with 150 queued leaves 100 - 100 = 0.
        return queue_.size() < capacity_ && entity_bytes <= entity_room_ - std::min(queued_entity_bytes_, entity_room_);
    }

    // A throwing downstream must not take the process down with the consumer
    // thread: its exception becomes the stream's failure.
    Result<void> push_downstream(StreamedChunk&& chunk) {
        try {
            return downstream_.push(std::move(chunk));
        } catch (const std::exception& e) {
            return make_error(std::string("chunk stream consumer exception: ") + e.what());
        } catch (...) {
            return make_error("chunk stream consumer exception");
        }
    }

    const std::size_t capacity_;
    const std::uint64_t entity_room_;
    ChunkSink& downstream_;
    std::mutex lock_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    // The members from here down are read and written under lock_.
    std::deque<QueuedChunk> queue_;
    std::uint64_t queued_entity_bytes_ = 0;
    std::optional<std::string> first_error_;
    bool closed_ = false;
    std::size_t producers_waiting_ = 0;
    bool consumer_waiting_ = false;
};

// An exception must not leave run before the join, since destroying a joinable std::thread ends
// the process.
Result<void> run_producer(const ChunkStream::Producer& producer, ChunkSink& sink) {
    try {
        return producer(sink);
    } catch (const std::exception& e) {
        return make_error(std::string("chunk stream producer exception: ") + e.what());
    } catch (...) {
        return make_error("chunk stream producer exception");
    }
}

void drop_entities_at_kept_cells(const ChunkData& column, std::vector<BlockEntity>& entities) {
    if (!column.holds_kept_cells) return;
    std::erase_if(entities, [&column](const BlockEntity& entity) { return at_kept_cell(column, entity.position); });
}

}  // namespace

std::size_t chunk_stream_capacity(const ChunkStreamOptions& options) {
    // A budget of 64 MiB gives 64 / 2 = 32 chunks, 256 MiB reaches the ceiling of 128, and
    // anything below 4 MiB gives 1.
    std::size_t capacity = std::clamp<std::size_t>(options.soft_memory_budget / kBudgetPerQueuedChunk, 1,
                                                   kMaxQueueFromBudget);
    // Zero sets no limit of its own. Other values can only lower the capacity: 4 turns 32 into 4,
    // while 100 leaves it at 32.
    if (options.max_in_flight_chunks != 0) {
        capacity = std::min(capacity, std::clamp<std::size_t>(options.max_in_flight_chunks, 1, kMaxWindow));
    }
    return capacity;
}

Result<void> ChunkStream::run(ChunkSink& downstream, const ChunkStreamOptions& options) const {
    if (!producer_) return make_error("chunk stream producer 为空");
    QueueSink queue(chunk_stream_capacity(options), placed_entity_room(options.soft_memory_budget), downstream);
    // Written by the consumer thread, so it may be read only after the join.
    Result<void> consumed;
    std::thread consumer = detail::start_bound_thread([&queue, &consumed] { consumed = queue.drain_chunk_stream(); });

    Result<void> produced = run_producer(producer_, queue);
    // A failed producer discards what is queued; a successful one has it delivered.
    if (!produced.ok) queue.cancel_chunk_stream(produced.error);
    // Must come before the join: a consumer waiting on an empty queue returns only once the stream
    // is closed.
    queue.close();
    consumer.join();

    if (!produced.ok) return produced;
    if (!consumed.ok) return consumed;
    if (auto stored = queue.stored_error()) return make_error(std::move(*stored));
    // Reached only when both sides succeeded, and runs on the calling thread after the last push.
    return downstream.finish();
}

Result<void> produce_structure_batch(const IStructure& structure, std::span<const ChunkPos> positions,
                                     ChunkSink& sink, StreamedPositions streamed, std::uint64_t entity_room) {
    BlockEntityAccount account(entity_room);
    auto entities = structure.get_block_entities_charged(positions, nullptr, account);
    // Entities past the room are made again a half at a time, down to a column alone.
    if (account.exceeded()) {
        if (positions.size() == 1) return make_error(placed_entities_refusal(positions.front()));
        // With at least two positions neither half is empty, so the recursion ends: 5 splits into
        // 2 and 3. The first half is sent before the second, which keeps the batches in order.
        const std::size_t half = positions.size() / 2;
        Result<void> first = produce_structure_batch(structure, positions.first(half), sink, streamed, entity_room);
        if (!first.ok) return first;
        return produce_structure_batch(structure, positions.subspan(half), sink, streamed, entity_room);
    }
    if (!entities.ok) return make_error(entities.error);
    // A structure may deliver from its own workers.
    std::mutex delivered_lock;
    std::unordered_set<ChunkPos, ChunkPosHash> delivered;
    const ChunkVisitor push = [&](ChunkPos pos, const ChunkData& data) {
        if (streamed == StreamedPositions::every) {
            // Covers only the set and ends before sink.push, so a worker waiting for queue room
            // does not hold up the others.
            const std::lock_guard lock(delivered_lock);
            delivered.insert(pos);
        }
        StreamedChunk chunk{pos, data, {}};
        // Looks up without inserting, so workers sharing the map do not change its shape; each
        // moves out the list of its own position.
        if (auto found = entities.value.find(pos); found != entities.value.end()) {
            chunk.block_entities = std::move(found->second);
            drop_entities_at_kept_cells(chunk.data, chunk.block_entities);
        }
        return sink.push(std::move(chunk));
    };
    auto visited = structure.visit_placed_chunks(positions, push);
    // Runs before the result is tested, so a failed visit releases the caches too.
    structure.release_caches();
    if (!visited.ok || streamed != StreamedPositions::every) return visited;
    for (const ChunkPos& pos : positions) {
        // A position already delivered, or listed twice, fails to insert and is skipped. If A, B
        // and C were asked for and only B came, A and C follow as empty chunks.
        if (!delivered.insert(pos).second) continue;
        if (auto pushed = sink.push(StreamedChunk{pos, {}, {}}); !pushed.ok) return pushed;
    }
    return make_ok();
}

// The stream keeps a reference to the structure, which must outlive each run. A batch of 0 is
// taken as 1.
ChunkStream ChunkStream::from_structure_grid(const IStructure& structure, Size size, std::size_t batch,
                                             StreamedPositions streamed, std::uint64_t entity_room) {
    const std::size_t batch_size = std::max<std::size_t>(1, batch);
    return ChunkStream([&structure, size, batch_size, streamed, entity_room](ChunkSink& sink) -> Result<void> {
        const std::int32_t count_x = chunk_count_x(size);
        const std::int32_t count_z = chunk_count_z(size);
        const auto grid = static_cast<std::uint64_t>(count_x) * static_cast<std::uint64_t>(count_z);
        std::vector<ChunkPos> positions;
        // Bounded by the grid, so a huge batch size does not reserve more than the columns there
        // are.
        positions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, grid)));
        // Batches run on across rows: a grid of 3 by 2 with batch 4 gives (0,0), (1,0), (2,0),
        // (0,1), then (1,1), (2,1).
        for (std::int32_t z = 0; z < count_z; ++z) {
            for (std::int32_t x = 0; x < count_x; ++x) {
                positions.push_back(ChunkPos{x, z});
                if (positions.size() < batch_size) continue;
                auto produced = produce_structure_batch(structure, positions, sink, streamed, entity_room);
                if (!produced.ok) return produced;
                positions.clear();
            }
        }
        // Nothing is left over when the grid is empty or an exact multiple of the batch size.
        if (positions.empty()) return make_ok();
        return produce_structure_batch(structure, positions, sink, streamed, entity_room);
    });
}

// Both the structure and the walk are held by reference and must outlive the stream's runs.
ChunkStream ChunkStream::from_walk(const IStructure& structure, const ColumnWalk& walk, std::size_t batch,
                                   StreamedPositions streamed, std::uint64_t entity_room) {
    const std::size_t batch_size = std::max<std::size_t>(1, batch);
    return ChunkStream([&structure, &walk, batch_size, streamed, entity_room](ChunkSink& sink) -> Result<void> {
        std::vector<ChunkPos> positions;
        std::vector<ChunkPos> span;
        positions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, walk.column_count())));
        for (std::uint64_t index = 0; index < walk.span_count(); ++index) {
            walk.span_positions(walk.span(index), span);
            // A batch may end inside a span or join several, as positions is emptied only when
            // full.
            for (const ChunkPos& pos : span) {
                positions.push_back(pos);
                if (positions.size() < batch_size) continue;
                auto produced = produce_structure_batch(structure, positions, sink, streamed, entity_room);
                if (!produced.ok) return produced;
                positions.clear();
            }
        }
        if (positions.empty()) return make_ok();
        return produce_structure_batch(structure, positions, sink, streamed, entity_room);
    });
}

// Only the view of the positions is kept, so the array behind it must stay alive and unchanged
// until the stream has run.
ChunkStream ChunkStream::from_positions(const IStructure& structure, std::span<const ChunkPos> positions,
                                        std::size_t batch, StreamedPositions streamed, std::uint64_t entity_room) {
    const std::size_t batch_size = std::max<std::size_t>(1, batch);
    return ChunkStream([&structure, positions, batch_size, streamed, entity_room](ChunkSink& sink) -> Result<void> {
        for (std::size_t first = 0; first < positions.size(); first += batch_size) {
            // The last batch takes what remains: 10 positions with batch 4 go out as 4, 4 and 2.
            const std::size_t count = std::min(batch_size, positions.size() - first);
            auto produced =
                produce_structure_batch(structure, positions.subspan(first, count), sink, streamed, entity_room);
            if (!produced.ok) return produced;
        }
        return make_ok();
    });
}

}  // namespace korvel
