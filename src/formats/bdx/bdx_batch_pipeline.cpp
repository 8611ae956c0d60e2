/*
 * Turns a structure's chunk columns into BDX commands and feeds them to the merger in stream
 * order, either on the calling thread or through a pipeline. In the pipeline a loader thread
 * fetches batches, splits them into parts and queues each part with a future while pool workers
 * fill its command buffer. The calling thread takes the queue from the front, waits for each
 * future and appends. A fixed set of buffers circulates between loader, workers and merger, and
 * running out of spare ones is what holds the loader back.
 */
#include "formats/bdx/bdx_batch_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/call_binding.hpp"
#include "core/thread_pool.hpp"

namespace korvel {
namespace {

// Needs plan.walk to be set; its default is null.
std::size_t bdx_batch_count(const BdxBatchPlan& plan) { return static_cast<std::size_t>(plan.walk->span_count()); }

void batch_columns(const BdxBatchPlan& plan, std::size_t index, std::vector<ChunkPos>& columns) {
    plan.walk->span_positions(plan.walk->span(index), columns);
}

Result<ChunkDataMap> load_batch(const IStructure& structure, std::span<const ChunkPos> columns) {
    Result<ChunkDataMap> chunks = structure.get_chunks_primary_layer(columns);
    // Runs before the result is checked, so the caches are released after a failed load too.
    structure.release_caches();
    if (!chunks.ok) return make_failure<ChunkDataMap>("BDX writer 获取 chunks 失败: " + chunks.error);
    return chunks;
}

Result<void> write_in_turn(const IStructure& structure, BdxCommandMerger& merger, const BdxBatchPlan& plan) {
    // One buffer serves every batch, because each is appended before the next is made.
    BdxBatchCommands commands;
    std::vector<ChunkPos> columns;
    for (std::size_t index = 0; index < bdx_batch_count(plan); ++index) {
        batch_columns(plan, index, columns);
        const Result<ChunkDataMap> chunks = load_batch(structure, columns);
        if (!chunks.ok) return make_error(chunks.error);
        // On a single thread the merger's own codes can be read directly, so each batch knows
        // every state appended before it.
        make_batch_commands(chunks.value, columns, plan.size, plan.air, merger.codes(), commands);
        Result<void> appended = merger.append(commands);
        if (!appended.ok) return appended;
    }
    return make_ok();
}

class BdxBatchRun {
public:
    BdxBatchRun(const IStructure& structure, BdxCommandMerger& merger, const BdxBatchPlan& plan)
        : structure(structure), merger(merger), plan(plan), known(std::make_shared<const BdxPaletteCodes>()),
          pool(plan.workers, plan.in_flight) {
        // One buffer per part in flight. `buffers` owns them for the whole run, while `spare` and
        // the queue pass plain pointers around.
        for (std::size_t i = 0; i < plan.in_flight; ++i) {
            buffers.push_back(std::make_unique<BdxBatchCommands>());
            spare.push_back(buffers.back().get());
        }
    }
    BdxBatchRun(const BdxBatchRun&) = delete;
    BdxBatchRun& operator=(const BdxBatchRun&) = delete;

    // Stops the loader after the batch it is loading; the pool finishes
    // the batches handed to it, and the writer those lent to it, before the
    // buffers go.
    ~BdxBatchRun() {
        {
            // Set under the mutex so that a loader about to wait in take_room cannot miss it.
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        // Joined before the members go, since destroying a joinable thread ends the program; not
        // joinable if run never started it.
        if (loader.joinable()) loader.join();
        merger.wait_for_written();
    }

    Result<void> run() {
        loader = detail::start_bound_thread([this] { load_all(); });
        for (;;) {
            Loaded item = next_loaded();
            // Checked in this order because an item with neither failure, error nor commands means
            // the end of the stream.
            if (item.failure) std::rethrow_exception(item.failure);
            if (!item.error.empty()) return make_error(item.error);
            if (!item.commands) return make_ok();
            // Waits for the worker and rethrows whatever it threw, so a part's failure surfaces at
            // its place in the stream.
            item.made.get();
            Result<void> appended = merger.append_lent(*item.commands);
            if (!appended.ok) return appended;
            share_codes();
            // The buffer is only lent to the merger, so it becomes spare once written, not once
            // appended. The pointer is captured by value because `item` ends with this pass.
            merger.after_written([this, commands = item.commands] { give_back(commands); });
        }
    }

private:
    // A part handed to the pool, why a batch could not be loaded, or the end
    // (no commands and no error).
    struct Loaded {
        std::future<void> made;
        BdxBatchCommands* commands = nullptr;
        // Empty means no error; load_batch puts a prefix before its message, so a failed load
        // never looks like the end.
        std::string error;
        std::exception_ptr failure;
    };

    // A buffer for a part and the codes known when it was taken.
    struct Room {
        BdxBatchCommands* commands = nullptr;
        std::shared_ptr<const BdxPaletteCodes> codes;
    };

    void load_all() {
        std::vector<ChunkPos> columns;
        try {
            for (std::size_t index = 0; index < bdx_batch_count(plan); ++index) {
                // A batch is loaded only once its first part has room.
                Room room = take_room();
                // Stopping is set only by the destructor, when nobody reads the queue any more, so
                // nothing is delivered.
                if (!room.commands) return;
                batch_columns(plan, index, columns);
                Result<ChunkDataMap> chunks = load_batch(structure, columns);
                if (!chunks.ok) return deliver({{}, nullptr, chunks.error, nullptr});
                // Freed by the worker that makes the batch's last part.
                auto held = std::make_shared<const ChunkDataMap>(std::move(chunks.value));
                // With 10 columns and a part of 4 the ranges are 0 to 4, 4 to 8 and 8 to 10. The
                // part size is the step and must be at least 1.
                for (std::size_t first = 0; first < columns.size(); first += plan.part) {
                    // The first part uses the room taken before the load; each later one waits for
                    // its own.
                    if (first != 0 && !(room = take_room()).commands) return;
                    const std::size_t end = std::min<std::size_t>(columns.size(), first + plan.part);
                    hand_out(held, {columns.begin() + static_cast<std::ptrdiff_t>(first),
                                    columns.begin() + static_cast<std::ptrdiff_t>(end)}, std::move(room));
                }
            }
            deliver({});
        } catch (...) {
            // An exception leaving the thread would end the program, so it travels through the
            // queue and is rethrown by run.
            deliver({{}, nullptr, {}, std::current_exception()});
        }
    }

    // No buffer once stopping.
    Room take_room() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopping || !spare.empty(); });
        if (stopping) return {};
        BdxBatchCommands* commands = spare.back();
        spare.pop_back();
        // Buffer and codes are taken under one lock. Codes that have since grown do no harm:
        // states they lack are recorded as new and left to the merger.
        return {commands, known};
    }

    void hand_out(std::shared_ptr<const ChunkDataMap> chunks, std::vector<ChunkPos> part, Room room) {
        auto made = pool.submit([this, chunks = std::move(chunks), part = std::move(part), room]() mutable {
            make_batch_commands(*chunks, part, plan.size, plan.air, *room.codes, *room.commands);
            // Drops this part's hold on the batch once its commands are made, however long the
            // task object lives.
            chunks.reset();
        });
        // Queued at hand-out, not on completion, which keeps stream order even when a later part
        // finishes first.
        deliver({std::move(made), room.commands, {}, nullptr});
    }

    void deliver(Loaded item) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            loaded.push_back(std::move(item));
        }
        // Loader and calling thread wait on the same condition variable for different things, so
        // waking just one could wake the wrong one.
        changed.notify_all();
    }

    Loaded next_loaded() {
        std::unique_lock<std::mutex> lock(mutex);
        // Has no stop condition: until the destructor runs, the loader finishes by delivering an
        // end, an error or an exception.
        changed.wait(lock, [this] { return !loaded.empty(); });
        Loaded item = std::move(loaded.front());
        loaded.pop_front();
        return item;
    }

    // Batches loaded from now on know the states defined so far.
    void share_codes() {
        // An unchanged count is taken to mean no new states, which spares copying the map.
        if (merger.codes().size() == known_size) return;
        known_size = merger.codes().size();
        // Workers read a copy, never the map the merger extends. It is made outside the lock, and
        // parts holding the previous one keep it alive.
        auto codes = std::make_shared<const BdxPaletteCodes>(merger.codes());
        const std::lock_guard<std::mutex> lock(mutex);
        known = std::move(codes);
    }

    // Returns a written batch's buffer.
    void give_back(BdxBatchCommands* commands) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            spare.push_back(commands);
        }
        changed.notify_all();
    }

    const IStructure& structure;
    BdxCommandMerger& merger;
    const BdxBatchPlan& plan;
    std::vector<std::unique_ptr<BdxBatchCommands>> buffers;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex.
    std::vector<BdxBatchCommands*> spare;
    std::deque<Loaded> loaded;
    std::shared_ptr<const BdxPaletteCodes> known;
    bool stopping = false;
    // The calling thread's count of the codes last shared.
    std::size_t known_size = 0;
    // Declared after the buffers and the shared state, so it is destroyed before them while its
    // tasks may still use them.
    detail::BoundedThreadPool pool;
    std::thread loader;
};

}  // namespace

Result<void> write_batches(const IStructure& structure, BdxCommandMerger& merger, const BdxBatchPlan& plan) {
    // With room for fewer than two parts nothing could overlap, so no threads are started.
    if (plan.in_flight < 2) return write_in_turn(structure, merger, plan);
    BdxBatchRun pipeline(structure, merger, plan);
    return pipeline.run();
}

}  // namespace korvel
