/*
 * Writes a structure as a magic, a segment of setblock and fill commands and a segment of command
 * blocks in JSON. The limits are first turned into batch sizes, worker counts and buffers; columns
 * are then loaded in batches, encoded on a thread pool and written in the order they were
 * submitted, however the workers finish. Loading uses palettes if the source offers them and plain
 * columns otherwise, a choice settled by the first batch. The output replaces the target only when
 * both segments were written and at least one command exists.
 */
#include "formats/command_streams/ibimport_writer.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/column_walk.hpp"
#include "core/thread_pool.hpp"
#include "formats/command_streams/ibimport_column_encoder.hpp"
#include "formats/command_streams/ibimport_command_block_json.hpp"
#include "formats/command_streams/ibimport_palette_encoding.hpp"
#include "formats/command_streams/ibimport_segment_writer.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoCommandToWrite = "IBImport writer: 结构不含非空气方块，没有 setblock 或 fill 命令可写";

double ms_since(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / 1e6;
}

// A worker returns its elapsed time along with the text, and the writing thread adds it to the
// sums, so workers never touch shared counters.
struct EncodedChunk {
    std::string text;
    double elapsed_ms = 0;
    bool palette = false;
};

// Times in milliseconds. The fields a load adds to are separate from those write_oldest adds to,
// which lets a load on the loader thread run beside the writing without a lock. The palette total
// covers the whole visit and so includes the prepare time.
struct ProfileSums {
    double palette_total = 0, palette_prepare = 0, palette_encode = 0, generic_load = 0, generic_encode = 0, nbt = 0;
};

// The upper bounds are exclusive.
struct ColumnBox {
    int x0, x1, z0, z1;
};

// Cuts a column to the structure's edge: with a size of 20 along x, column 0 covers 0 to 16 and
// column 1 covers 16 to 20.
ColumnBox column_box(ChunkPos pos, Size size) {
    const int x0 = pos.x * 16;
    const int z0 = pos.z * 16;
    return ColumnBox{x0, std::min(x0 + 16, size.x), z0, std::min(z0 + 16, size.z)};
}

// The columns of one batch, ready for the pool: prepared palette grids, or
// materialised columns in position order.
struct LoadedBatch {
    std::vector<PreparedPaletteChunk> palette;
    std::vector<std::pair<ChunkPos, ChunkData>> columns;
};

// Segment 0: columns encoded on the pool, written oldest first. With more
// than one worker a loader thread reads and prepares the next batch while
// this thread hands out and writes the current one, so the source's decode
// runs beside the encoding instead of before it.
class CommandSegment {
public:
    // `palette_walk` walks the columns in batches of the palette path's width.
    CommandSegment(const IStructure& source, const RuntimeRegistry& registry, const ConversionOptions& options,
                   const IbImportWriteFigures& figures, const ColumnWalk& palette_walk, IbImportSegmentWriter& segment,
                   ProfileSums& sums)
        : source_(source), registry_(registry), options_(options), figures_(figures), palette_walk_(palette_walk),
          size_(source.size()),
          segment_(segment), sums_(sums), table_(registry), caches_(figures.workers),
          pool_(std::make_unique<detail::BoundedThreadPool>(figures.workers, figures.queue_depth)) {
        // There is one cache per worker, picked by worker number in submit, so the maps need no
        // locking.
        for (auto& cache : caches_) cache.reserve(256);
        // Two batches beside the queue must fit the column window.
        const std::uint64_t widest = std::max(figures.palette_batch, figures.generic_batch);
        // The loader holds one batch while another is being handed out, hence the two batches.
        // With 3 workers, a queue of 6 and batches of up to 32, the window must be at least 6 + 64
        // = 70 columns; below that, or with a single worker, batches are loaded on the calling
        // thread.
        if (figures.workers > 1 && figures.column_window >= figures.queue_depth + 2 * widest) {
            loader_ = std::make_unique<detail::BoundedThreadPool>(1, 1);
        }
    }
    // The loader uses the table and caches, queued generic tasks the worker
    // caches: join the loader, then the pool.
    ~CommandSegment() {
        loader_.reset();
        pool_.reset();
    }

    bool palette_used() const { return palette_used_; }

    // Settles the path, then alternates between starting the next load and submitting the current
    // batch. It returns after the queue is drained, so the caller can finish the segment right
    // away.
    void write_all() {
        std::optional<LoadedBatch> first;
        if (palette_enabled_) first = first_palette_batch();
        const bool palette = first.has_value();
        std::optional<ColumnWalk> generic;
        // The generic path has its own batch width, so it needs its own walk; the palette walk
        // would cut the columns into different spans.
        if (!palette) generic.emplace(source_, figures_.generic_batch, options_.limits.soft_memory_budget);
        const ColumnWalk& walk = palette ? palette_walk_ : *generic;
        std::future<LoadedBatch> ahead;
        for (std::uint64_t i = 0; i < walk.span_count(); ++i) {
            // The batch is the one already loaded to choose the path, the one the loader prepared,
            // or one loaded here. With a loader, that last case arises only for the first generic
            // batch, before any load was handed over.
            LoadedBatch current = i == 0 && first   ? std::move(*first)
                                  : ahead.valid() ? ahead.get()
                                                  : load(positions_of(walk, i), palette);
            // The previous load was collected just above, so at most one load runs at a time. That
            // is what allows the text table and the shared encoding cache to be used without a
            // lock.
            if (loader_ && i + 1 < walk.span_count()) {
                ahead = loader_->submit(
                    [this, positions = positions_of(walk, i + 1), palette] { return load(positions, palette); });
            }
            submit(std::move(current));
        }
        while (!pending_.empty()) write_oldest();
    }

private:
    // Returns a vector of its own, which the loader task can take along without referring to the
    // walk.
    static std::vector<ChunkPos> positions_of(const ColumnWalk& walk, std::uint64_t index) {
        std::vector<ChunkPos> positions;
        walk.span_positions(walk.span(index), positions);
        return positions;
    }

    LoadedBatch load(const std::vector<ChunkPos>& positions, bool palette) {
        if (!palette) return load_generic(positions);
        bool started = false;
        Result<LoadedBatch> loaded = load_palette(positions, started);
        // Past the first batch there is no falling back: commands of earlier columns may already
        // be in the segment, and starting over on the generic path would write them twice.
        if (!loaded.ok) throw std::runtime_error("IBImport palette 流水线中途失败: " + loaded.error);
        return std::move(loaded.value);
    }

    // The first batch decides the path: a source that refuses palettes before
    // handing out a column is written on the generic path instead.
    std::optional<LoadedBatch> first_palette_batch() {
        // With no columns there is nothing to try, and write_all goes on with the generic walk.
        if (palette_walk_.span_count() == 0) return std::nullopt;
        bool started = false;
        Result<LoadedBatch> loaded = load_palette(positions_of(palette_walk_, 0), started);
        if (loaded.ok) {
            palette_used_ = true;
            return std::move(loaded.value);
        }
        // A refusal before any column is a source without palettes and leads to the generic path.
        // An error after a column was handed out is a real failure and is reported.
        if (started) throw std::runtime_error("IBImport palette 流水线中途失败: " + loaded.error);
        palette_enabled_ = false;
        return std::nullopt;
    }

    Result<LoadedBatch> load_palette(const std::vector<ChunkPos>& positions, bool& started) {
        LoadedBatch batch;
        const Clock::time_point start = Clock::now();
        const Result<void> visited = source_.visit_chunk_palettes(
            positions, [&](ChunkPos pos, std::span<const SubChunkPaletteData> subchunks) -> Result<void> {
                // Set before the column is prepared, so a failure in the preparation also counts
                // as a start and isn't mistaken for a refusal.
                started = true;
                const ColumnBox box = column_box(pos, size_);
                const Clock::time_point prepare = Clock::now();
                Result<PreparedPaletteChunk> prepared =
                    prepare_palette_chunk(subchunks, table_, shared_, box.x0, box.x1, box.z0, box.z1, size_.y);
                sums_.palette_prepare += ms_since(prepare);
                if (!prepared.ok) return forward_error<void>(prepared);
                batch.palette.push_back(std::move(prepared.value));
                return make_ok();
            });
        sums_.palette_total += ms_since(start);
        if (!visited.ok) return forward_error<LoadedBatch>(visited);
        return make_value(std::move(batch));
    }

    LoadedBatch load_generic(const std::vector<ChunkPos>& positions) {
        const Clock::time_point load = Clock::now();
        Result<ChunkDataMap> chunks = source_.get_chunks_primary_layer(positions);
        sums_.generic_load += ms_since(load);
        if (!chunks.ok) throw std::runtime_error("生成 IBImport chunk 失败: " + chunks.error);
        LoadedBatch batch;
        for (const ChunkPos& pos : positions) {
            // A position the source returned nothing for still gets an empty column, so the batch
            // has one entry for each requested position, in the same order.
            ChunkData column;
            if (auto found = chunks.value.find(pos); found != chunks.value.end()) column = std::move(found->second);
            batch.columns.emplace_back(pos, std::move(column));
        }
        source_.release_caches();
        return batch;
    }

    // A batch has just one of its two lists filled, so a single loop below does the work. The
    // tasks take their column by move, because the batch is gone when this function returns while
    // they may still be waiting.
    void submit(LoadedBatch batch) {
        const std::size_t buffer = figures_.task_buffer;
        const bool spool = options_.limits.allow_temporary_spool;
        for (PreparedPaletteChunk& prepared : batch.palette) {
            enqueue(pool_->submit([chunk = std::move(prepared), buffer, spool]() mutable {
                const Clock::time_point begin = Clock::now();
                std::string text = encode_palette_chunk(std::move(chunk), buffer, spool);
                return EncodedChunk{std::move(text), ms_since(begin), true};
            }));
        }
        for (auto& entry : batch.columns) {
            const ColumnBox box = column_box(entry.first, size_);
            const int ny = size_.y;
            // The task is told which worker runs it and uses that worker's cache. It also refers
            // to this object, so it must not outlive it.
            enqueue(pool_->submit_indexed(
                [this, column = std::move(entry.second), box, ny, buffer, spool](std::size_t worker) {
                    const Clock::time_point begin = Clock::now();
                    StringWriter writer(buffer, spool);
                    write_chunk_commands(writer, column, registry_, box.x0, box.x1, box.z0, box.z1, ny, caches_[worker]);
                    return EncodedChunk{std::move(writer.text()), ms_since(begin), false};
                }));
        }
    }

    void enqueue(std::future<EncodedChunk> encoded) {
        pending_.push_back(std::move(encoded));
        // Bounds the encoded text held in memory. With a depth of 6, the sixth column makes this
        // thread wait for the oldest one and write it, which leaves five pending.
        if (pending_.size() >= figures_.queue_depth) write_oldest();
    }

    void write_oldest() {
        // Waits for the oldest column even if younger ones are done, which keeps the output in
        // submission order. An exception thrown by the encoding comes out here.
        EncodedChunk chunk = pending_.front().get();
        pending_.pop_front();
        (chunk.palette ? sums_.palette_encode : sums_.generic_encode) += chunk.elapsed_ms;
        segment_.write(chunk.text);
    }

    const IStructure& source_;
    const RuntimeRegistry& registry_;
    const ConversionOptions& options_;
    const IbImportWriteFigures& figures_;
    const ColumnWalk& palette_walk_;
    const Size size_;
    IbImportSegmentWriter& segment_;
    ProfileSums& sums_;
    StateTextTable table_;
    SharedEncodingCache shared_;
    std::vector<std::unordered_map<std::uint32_t, std::string>> caches_;
    std::deque<std::future<EncodedChunk>> pending_;
    std::unique_ptr<detail::BoundedThreadPool> pool_;
    std::unique_ptr<detail::BoundedThreadPool> loader_;
    bool palette_enabled_ = true;
    bool palette_used_ = false;
};

// The command blocks of one column, one JSON object each; `first` until one is written.
void write_column_command_blocks(const IStructure& source, const RuntimeRegistry& registry, ChunkPos pos,
                                 IbImportSegmentWriter& segment, bool& first) {
    const Size size = source.size();
    Result<BlockEntityMap> entities = source.get_block_entities(std::span(&pos, 1));
    if (!entities.ok) throw std::runtime_error("生成 IBImport NBT 失败: " + entities.error);
    const auto listed = entities.value.find(pos);
    if (listed == entities.value.end()) return;
    // The column's blocks are fetched at its first command block inside the structure, so columns
    // without one cost no block load.
    std::optional<ChunkDataMap> blocks;
    for (const BlockEntity& entity : listed->second) {
        if (!is_command_block_nbt(entity.nbt)) continue;
        // Turns column-relative coordinates into structure coordinates: x 5 in column 2 becomes
        // 37. The height is shifted by the world floor offset instead.
        const BlockPos at{16 * pos.x + entity.position.x, entity.position.y + kWorldFloorOffset,
                          16 * pos.z + entity.position.z};
        if (at.x < 0 || at.x >= size.x || at.y < 0 || at.y >= size.y || at.z < 0 || at.z >= size.z) continue;
        if (!blocks) {
            Result<ChunkDataMap> fetched = source.get_chunks_primary_layer(std::span(&pos, 1));
            if (!fetched.ok) throw std::runtime_error(fetched.error);
            blocks = std::move(fetched.value);
        }
        const std::uint32_t id = chunk_block_at(*blocks, registry, at.x, at.y, at.z);
        const std::optional<std::string> object = command_block_json(entity.nbt, at, id, registry);
        // An entity that yields no JSON is passed over before the separator is written, so it
        // leaves no stray comma.
        if (!object) continue;
        // The separator goes in front of every object but the first of the whole segment; the flag
        // is shared by all columns for that reason.
        if (!first) segment.write(",\n");
        segment.write("    ");
        segment.write(*object);
        first = false;
    }
}

// Segment 1: the command blocks of every walked column, row by row.
void write_command_blocks(const IStructure& source, const RuntimeRegistry& registry, const ColumnWalk& walk,
                          IbImportSegmentWriter& segment) {
    segment.write("[\n");
    bool first = true;
    std::vector<ChunkPos> positions;
    for (std::uint64_t index = 0; index < walk.span_count(); ++index) {
        walk.span_positions(walk.span(index), positions);
        for (const ChunkPos& pos : positions) {
            write_column_command_blocks(source, registry, pos, segment, first);
            // Released after each column, so what the source caches doesn't build up over the
            // walk.
            source.release_caches();
        }
    }
    // Ends the last object's line. Without any object the segment is an empty array, "[" and "]"
    // on two lines.
    if (!first) segment.write("\n");
    segment.write("]\n");
}

// The batch size reported here is the generic one before the column window cuts it down, which may
// be larger than the batches used.
void write_profile(bool palette_used, const ProfileSums& s, const IbImportWriteFigures& f, double total) {
    std::ostringstream line;
    line << "ibimport_writer_profile palette_used=" << (palette_used ? 1 : 0) << " palette_total_ms=" << s.palette_total
         << " palette_prepare_ms=" << s.palette_prepare << " palette_encode_ms=" << s.palette_encode
         << " generic_load_ms=" << s.generic_load << " generic_encode_ms=" << s.generic_encode
         << " generic_batch_size=" << f.generic_batch_size << " nbt_ms=" << s.nbt << " total_ms=" << total;
    platform::diagnostic_line(line.str());
}

}  // namespace

// Derives all sizes from the structure and the limits, and fails before any file is created if
// they can't work. The order counts: the column estimate gives the window, and the window caps the
// batches, the workers and the queue.
Result<IbImportWriteFigures> ibimport_write_figures(Size size, const ConversionOptions& options,
                                                    std::size_t preferred_chunk_batch) {
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) < 1) {
        return make_failure<IbImportWriteFigures>("IBImport 输出尺寸无效");
    }
    const std::uint64_t budget = options.limits.soft_memory_budget;
    if (budget < 65536) return make_failure<IbImportWriteFigures>("IBImport writer soft_memory_budget 至少需要 64 KiB");
    IbImportWriteFigures f;
    // Height is rounded up to sections of 16. For 384 blocks that is 24 * 20480 + 65536 = 557056
    // bytes for a column.
    f.column_estimate = std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(size.y) + 15) / 16) * 20480 + 65536;
    // A column may take at most half the budget, so a height of 384 needs a budget of at least
    // 1114112 bytes.
    if (f.column_estimate > budget / 2) {
        return make_failure<IbImportWriteFigures>("IBImport writer 单 chunk 命令窗口超过 soft_memory_budget");
    }
    const auto columns_x = static_cast<std::uint64_t>(chunk_count_x(size));
    f.output_buffer = std::max<std::uint64_t>(4096, std::min<std::uint64_t>(budget / 16, 1048576));
    // With a budget of 268435456 and that estimate, the cap of 100663296 applies and gives 180
    // columns, or fewer if the structure has fewer columns along x.
    f.generic_batch_size =
        std::max<std::uint64_t>(1, std::min(std::min<std::uint64_t>(budget / 2, 100663296) / f.column_estimate, columns_x));
    // A source without a preference, reported as 0, gets 32; a stated preference is limited to the
    // columns along x.
    std::uint64_t preferred = preferred_chunk_batch == 0 ? 32 : std::min<std::uint64_t>(preferred_chunk_batch, columns_x);
    preferred = std::max<std::uint64_t>(preferred, 1);
    // The same budget gives a window of 481 columns. A limit of 0 in-flight chunks means no
    // further cap.
    f.column_window = std::max<std::uint64_t>(1, budget / f.column_estimate);
    if (options.limits.max_in_flight_chunks != 0)
        f.column_window = std::min(f.column_window, options.limits.max_in_flight_chunks);
    f.palette_batch = std::min(preferred, f.column_window);
    f.generic_batch = std::min(f.generic_batch_size, f.column_window);
    // The window is at least 1 at this point, which clamp needs for its range to be valid. The
    // defaults are 3 workers and a queue twice as deep as the workers.
    f.workers = std::clamp<std::uint64_t>(options.limits.threads == 0 ? 3 : options.limits.threads, 1, f.column_window);
    f.queue_depth = std::clamp<std::uint64_t>(options.queue_chunks == 0 ? 2 * f.workers : options.queue_chunks, 1, f.column_window);
    // Splits the budget over the workers, the queue and four more shares: 268435456 / (3 + 6 + 4)
    // gives 20648881 bytes per task.
    f.task_buffer = std::max<std::uint64_t>(4096, budget / (f.workers + f.queue_depth + 4));
    return make_value(f);
}

Result<void> write_ibimport(const IStructure& source, RuntimeRegistry& registry, const std::filesystem::path& output,
                            const ConversionOptions& options) {
    Result<IbImportWriteFigures> figures = ibimport_write_figures(source.size(), options, source.preferred_chunk_batch());
    if (!figures.ok) return forward_error<void>(figures);
    // Written beside the target and moved over it only after a good close, so
    // a failed write never destroys an existing file.
    platform::AtomicOutputFile file(output);
    if (!file.is_open()) return make_error("无法创建 IBImport: " + file.failure());
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(figures.value.output_buffer);
    file.stream().rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(figures.value.output_buffer));
    const bool profile = platform::profile_enabled();
    const Clock::time_point total = Clock::now();
    // Listed once: the commands and the command blocks walk the same columns.
    const ColumnWalk walk(source, figures.value.palette_batch, options.limits.soft_memory_budget);
    ProfileSums sums;
    bool palette_used = false;
    bool any_command = false;
    Result<void> serialised = result_of_throwing("序列化 IBImport 失败: ", [&] {
        // The ninth byte is the blank, which belongs to the magic the reader compares.
        file.stream().write("IBImport ", 9);
        {
            IbImportSegmentWriter commands(file.stream());
            CommandSegment segment(source, registry, options, figures.value, walk, commands, sums);
            segment.write_all();
            palette_used = segment.palette_used();
            // All columns are written by now, and the command segment has to be finished before
            // another writer starts on the same stream.
            commands.finish();
            any_command = commands.written() != 0;
        }
        // A script without a command is no IBImport the reader takes back.
        if (!any_command) return;
        const Clock::time_point nbt = Clock::now();
        IbImportSegmentWriter blocks(file.stream());
        write_command_blocks(source, registry, walk, blocks);
        blocks.finish();
        sums.nbt = ms_since(nbt);
    });
    if (!serialised.ok) return serialised;
    // This return, like the one above it, comes before the commit, so an existing target stays as
    // it was.
    if (!any_command) return make_error(kNoCommandToWrite);
    Result<void> committed = file.commit();
    if (!committed.ok) return make_error("写入 IBImport 失败: " + committed.error);
    // Reported only after a successful commit, whose time is part of the total.
    if (profile) write_profile(palette_used, sums, figures.value, ms_since(total));
    return make_ok();
}

}  // namespace korvel
