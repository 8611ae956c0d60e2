// The MCFunction writer: sequential for one worker, otherwise a pool of tasks
// (one per batch) whose outputs the calling thread appends in batch order;
// in palette form a loader thread fetches batches ahead of the tasks.
#include "formats/mcfunction/mcfunction_writer.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/saturating.hpp"
#include "core/thread_pool.hpp"
#include "formats/mcfunction/mcfunction_batch_loader.hpp"
#include "formats/mcfunction/mcfunction_emission.hpp"
#include "formats/mcfunction/mcfunction_task_buffer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A cube of 32 a side is 32768 blocks, the default limit of one vanilla fill command.
constexpr std::int64_t kClearPiece = 32;
// The shortest clearing line: "fill ~0 ~0 ~0 ~0 ~0 ~0 minecraft:air\n".
constexpr std::uint64_t kLeastClearingLineBytes = 37;
constexpr std::size_t kCopyBufferBytes = 1 << 18;
constexpr std::uint64_t kMinimumTaskSpool = 4096;
constexpr const char* kNoCommandToWrite = "MCFunction writer: 结构不含非空气方块，没有 setblock 或 fill 命令可写";

// What every batch of one write shares.
struct WriteContext {
    const McFunctionWritePlan& plan;
    const RuntimeRegistry& registry;
    Size size;
    const ConversionOptions& options;
    ChunkBatchLoader& loader;
    const ColumnWalk& walk;
    std::ostream& out;
    const fs::path& output;
    UnwrittenCells cells;
};

void write_clearing_lines(std::ostream& out, Size size) {
    // Both corners of a fill are inclusive, so an extent of 40 gives 0 to 31 and 32 to 39. The
    // 64-bit sum cannot overflow near the largest extent.
    const auto end = [](std::int64_t p, std::int32_t extent) { return std::min<std::int64_t>(p + kClearPiece - 1, extent - 1); };
    for (std::int64_t y = 0; y < size.y; y += kClearPiece)
        for (std::int64_t z = 0; z < size.z; z += kClearPiece)
            for (std::int64_t x = 0; x < size.x; x += kClearPiece) {
                out << "fill ~" << x << " ~" << y << " ~" << z << " ~" << end(x, size.x) << " ~" << end(y, size.y)
                    << " ~" << end(z, size.z) << " minecraft:air\n";
            }
}

Result<void> write_batch(const WriteContext& ctx, const ChunkBatch& batch, WorkerScratch& scratch, TaskBuffer& buffer) {
    if (batch.palette) return write_palette_chunk_boxes(ctx.size, batch, scratch, buffer);
    return write_chunk_boxes(ctx.cells, ctx.size, batch, scratch, buffer, ctx.registry);
}

// Loads, converts and writes one batch after another on the calling thread. One buffer over the
// output serves all of them, so the text keeps batch order with no merging.
Result<void> write_sequential(const WriteContext& ctx) {
    WorkerScratch scratch;
    TaskBuffer buffer(ctx.out, static_cast<std::size_t>(ctx.plan.staging_size));
    for (std::uint64_t m = 0; m < ctx.plan.batch_count; ++m) {
        Result<ChunkBatch> batch = ctx.loader.load_chunk_batch(ctx.walk.span(m));
        if (!batch.ok) return forward_error<void>(batch);
        Result<void> written = write_batch(ctx, batch.value, scratch, buffer);
        if (!written.ok) return written;
    }
    Result<TaskOutput> finished = buffer.finish();
    if (!finished.ok) return forward_error<void>(finished);
    return make_ok();
}

// One parallel write. Destruction is the cleanup: the loader thread is told
// to stop and joined, then the pending futures, the pool (joining its
// workers), the scratches and the spool folder go, in that order.
class ParallelWrite {
public:
    ParallelWrite(const WriteContext& ctx, ScopedSpoolDir spool)
        : ctx_(ctx),
          spool_(std::move(spool)),
          scratches_(static_cast<std::size_t>(ctx.plan.workers)),
          copy_buffer_(kCopyBufferBytes),
          pool_(static_cast<std::size_t>(ctx.plan.workers), static_cast<std::size_t>(ctx.plan.workers)) {}

    ~ParallelWrite() {
        {
            // Set under the mutex so that the loader cannot test the flag, miss the notification
            // and then sleep for good.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (loader_thread_.joinable()) loader_thread_.join();
    }

    // Feeds batches to the pool in index order and merges the oldest output whenever max_pending
    // are in flight. Needs at least one batch, which holds because more than one worker is planned
    // only for two or more batches. An early return leaves the rest to the destructor.
    Result<void> run() {
        Result<ChunkBatch> first = ctx_.loader.load_chunk_batch(ctx_.walk.span(0));
        if (!first.ok) return forward_error<void>(first);
        // The form of batch 0 decides for the whole write whether a loader thread runs. Once it
        // runs, that thread alone calls the loader.
        if (first.value.palette) loader_thread_ = std::thread([this] { load_chunk_batches(); });
        for (std::uint64_t m = 0; m < ctx_.plan.batch_count; ++m) {
            // Merging before loading bounds the batches in flight: with max_pending 4, batch 4
            // waits until batch 0 has been merged.
            while (pending_.size() >= ctx_.plan.max_pending) {
                Result<void> merged = merge_oldest();
                if (!merged.ok) return merged;
            }
            Result<ChunkBatch> batch = m == 0 ? std::move(first) : next_batch(m);
            if (!batch.ok) return forward_error<void>(batch);
            submit(m, std::move(batch.value));
        }
        while (!pending_.empty()) {
            Result<void> merged = merge_oldest();
            if (!merged.ok) return merged;
        }
        return make_ok();
    }

private:
    // Hands out batch m, which must be asked for in rising order from 1. Without a loader thread
    // the caller loads it here; otherwise the front of the queue is that batch, as the loader
    // pushes in the same order.
    Result<ChunkBatch> next_batch(std::uint64_t m) {
        if (!loader_thread_.joinable()) {
            return ctx_.loader.load_chunk_batch(ctx_.walk.span(m));
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The queue is tested before done_, so batches already loaded, or a queued failure, are
        // still delivered after the loader has ended.
        while (ready_.empty()) {
            if (done_ || stop_) return make_failure<ChunkBatch>("MCFunction writer 加载流水线提前结束");
            changed_.wait(lock);
        }
        Result<ChunkBatch> batch = std::move(ready_.front().second);
        ready_.pop_front();
        changed_.notify_all();
        return batch;
    }

    // The loader thread: batches 1 to M - 1, at most D ready at once.
    void load_chunk_batches() {
        const std::uint64_t count = ctx_.plan.batch_count;
        for (std::uint64_t m = 1; m < count; ++m) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Only this thread adds to the queue, so the room found here is still there when
                // the batch is pushed, although the lock is released for loading.
                changed_.wait(lock, [&] { return stop_ || ready_.size() < ctx_.plan.ready_batches; });
                if (stop_) return;
            }
            Result<ChunkBatch> batch;
            try {
                // Loading runs outside the lock so the caller can take ready batches meanwhile. A
                // std::exception leaving the thread function would end the process, so it is
                // queued as a failed batch for the caller to return.
                batch = ctx_.loader.load_chunk_batch(ctx_.walk.span(m));
            } catch (const std::exception& e) {
                push_ready(count, make_failure<ChunkBatch>(std::string("MCFunction writer 加载线程异常: ") + e.what()));
                break;
            }
            push_ready(m, std::move(batch));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    void push_ready(std::uint64_t m, Result<ChunkBatch> batch) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.emplace_back(m, std::move(batch));
        }
        changed_.notify_all();
    }

    fs::path task_spool_path(std::uint64_t m) const {
        const fs::path folder = spool_.path().empty() ? ctx_.output.parent_path() : spool_.path();
        return folder / ("task_" + std::to_string(m) + ".tmp");
    }

    // The closure owns the batch and its spool path but borrows this object, so it must finish
    // before the members it uses go.
    void submit(std::uint64_t m, ChunkBatch batch) {
        auto future = pool_.submit_indexed(
            [this, m, batch = std::move(batch), spool = task_spool_path(m)](std::size_t worker) {
                // There is one scratch per worker and a worker runs one task at a time, so the
                // scratch needs no lock.
                return run_mcfunction_task(m, batch, spool, scratches_[worker]);
            });
        pending_.emplace_back(static_cast<std::size_t>(m), std::move(future));
    }

    // Runs on a pool worker: writes one batch into a buffer of its own and returns the output for
    // merging, without touching the shared stream. A failure names the batch index, then the chunk
    // z and the first chunk x.
    Result<TaskOutput> run_mcfunction_task(std::uint64_t m, const ChunkBatch& batch, const fs::path& spool,
                                           WorkerScratch& scratch) {
        const McFunctionWritePlan& plan = ctx_.plan;
        TaskBuffer buffer(spool, plan.task_text_limit, static_cast<std::size_t>(plan.staging_size),
                          ctx_.options.limits.allow_temporary_spool, plan.task_spool_limit, recycler_.take());
        Result<void> written = write_batch(ctx_, batch, scratch, buffer);
        if (written.ok) return buffer.finish();
        return make_failure<TaskOutput>("MCFunction writer 并行任务 " + std::to_string(m) + " (" +
                                        std::to_string(batch.chunk_z) + "," + std::to_string(batch.chunk_x_begin) +
                                        ") 失败: " + written.error);
    }

    Result<void> merge_oldest() {
        auto [index, future] = std::move(pending_.front());
        pending_.pop_front();
        return merge_task_output(index, future, ctx_.out, copy_buffer_, &recycler_);
    }

    const WriteContext& ctx_;
    ScopedSpoolDir spool_;
    std::vector<WorkerScratch> scratches_;
    std::vector<char> copy_buffer_;
    TextRecycler recycler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ together with done_ and stop_; changed_ signals a change to any of the
    // three.
    std::deque<std::pair<std::uint64_t, Result<ChunkBatch>>> ready_;
    bool done_ = false;
    bool stop_ = false;
    std::thread loader_thread_;
    // Declared after the scratches, the recycler and the spool folder, so it is destroyed before
    // them, while running tasks can still use them.
    detail::BoundedThreadPool pool_;
    std::deque<std::pair<std::size_t, std::future<Result<TaskOutput>>>> pending_;
};

// Creates a spool folder only when spooling is allowed, then moves it into the ParallelWrite,
// which keeps it alive until the tasks are done.
Result<void> write_parallel(const WriteContext& ctx) {
    ScopedSpoolDir spool;
    if (ctx.options.limits.allow_temporary_spool) {
        Result<platform::CreatedEntry> folder =
            create_mcfunction_spool_dir(ctx.output, ctx.options.limits.temporary_directory);
        if (!folder.ok) return forward_error<void>(folder);
        spool = ScopedSpoolDir(std::move(folder.value));
    }
    ParallelWrite write(ctx, std::move(spool));
    return write.run();
}

Result<void> write_mcfunction_file(const IStructure& structure, RuntimeRegistry& registry, const fs::path& output,
                                   const ConversionOptions& options) {
    const Size size = structure.size();
    Result<McFunctionWritePlan> plan = plan_mcfunction_write(size, options, platform::hardware_threads());
    if (!plan.ok) return forward_error<void>(plan);
    const ColumnWalk walk(structure, plan.value.batch_width, options.limits.soft_memory_budget);
    // The walk may visit fewer batches than the grid holds. If it has 1 span where the grid has
    // 12, the write drops to one worker and the sequential path.
    fit_mcfunction_workers(plan.value, walk.span_count(), options, platform::hardware_threads());
    // Written beside the target and moved over it only when complete, so a
    // failed write leaves an existing file as it was.
    platform::AtomicOutputFile file(output);
    if (!file.is_open()) return make_error("无法创建 MCFunction 文件: " + file.failure());
    std::ostream& out = file.stream();
    out << "# Generated by KorvelNative\n";
    // Taken before the clearing lines, so a file that only clears still counts as having commands.
    const std::streampos header_end = out.tellp();
    // Clearing a box of cells of no block would clear them too: the air is
    // written as boxes of its own instead, and those cells, which the
    // conversion hands over as kKeptCellId, get no command.
    const bool clears_by_boxes = options.mcf_clear_area && structure.holds_no_block_cells();
    // These lines come before the batches, since a later air fill would erase the blocks placed.
    if (options.mcf_clear_area && !clears_by_boxes) write_clearing_lines(out, size);
    const std::uint64_t spool_share = plan.value.task_spool_limit;
    if (spool_share != 0 && spool_share < kMinimumTaskSpool) {
        return make_error("MCFunction writer temporary_file_limit_bytes 太小");
    }
    ChunkBatchLoader loader(structure, registry, size);
    // Unless the air is written as boxes, the second id repeats air and so adds no other id.
    const UnwrittenCells cells{registry.air_runtime_id, clears_by_boxes ? kKeptCellId : registry.air_runtime_id};
    // Holds references to these locals, so both write paths must end before this function returns;
    // the parallel one joins its threads first.
    const WriteContext ctx{plan.value, registry, size, options, loader, walk, out, output, cells};
    Result<void> written = plan.value.workers == 1 ? write_sequential(ctx) : write_parallel(ctx);
    if (!written.ok) return written;
    // A file of the header alone is no MCFunction the reader takes back.
    if (out.tellp() == header_end) return make_error(kNoCommandToWrite);
    Result<void> committed = file.commit();
    if (!committed.ok) return make_error("写入 MCFunction 文件失败: " + committed.error);
    return make_ok();
}

}  // namespace

// Rounds each extent up to whole pieces: 100 by 64 by 33 gives 4 * 2 * 2 = 16 fills, or 592 bytes.
std::uint64_t mcfunction_clearing_bytes(Size size, const ConversionOptions& options) {
    if (!options.mcf_clear_area || size.x < 1 || size.y < 1 || size.z < 1) return 0;
    const auto pieces = [](std::int32_t extent) {
        return (static_cast<std::uint64_t>(extent) + kClearPiece - 1) / static_cast<std::uint64_t>(kClearPiece);
    };
    // Three extents near the 32-bit maximum give 2^26 pieces each, 2^78 in all, so the product
    // saturates instead of wrapping.
    return saturating_multiply(saturating_multiply(saturating_multiply(pieces(size.x), pieces(size.y)), pieces(size.z)),
                               kLeastClearingLineBytes);
}

Result<void> write_mcfunction(const IStructure& structure, RuntimeRegistry& registry, const fs::path& output,
                              const ConversionOptions& options) {
    return result_of_throwing("MCFunction writer 失败: ",
                              [&] { return write_mcfunction_file(structure, registry, output, options); });
}

}  // namespace korvel
