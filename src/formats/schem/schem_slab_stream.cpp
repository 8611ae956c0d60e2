#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/elapsed_time.hpp"
#include "core/saturating.hpp"
#include "core/thread_pool.hpp"
#include "formats/schem/schem_parallel_indices.hpp"
#include "formats/schem/schem_structure.hpp"
#include "formats/schem/schem_world_stream.hpp"
#include "platform/diagnostics.hpp"
#include "platform/result_of_throwing.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_chunk_sink.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;
using ChunkSubChunks = decltype(ChunkData::subchunks);

constexpr std::uint64_t kMaxWorkers = 8;
constexpr std::uint64_t kDefaultWorkers = 2;
constexpr std::uint64_t kReservePerColumn = 40'960;
constexpr std::uint64_t kFixedReserve = 33'554'432;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Chunk rows being worked on at once: a row's save waits for its own columns
// only, while the rows after it keep the workers busy. Rows of materialised
// columns hold two subchunk layers per column, encoded rows only payloads:
// at least kEncodedRowsInFlight of them, and up to kMaxExtraEncodedRows more
// while the budget has room beside the queued writes. A worker descheduled
// in the middle of its run holds up the oldest row's save; with rows only a
// few deep the other workers then run dry.
constexpr std::size_t kMaterializedRowsInFlight = 2;
constexpr std::size_t kEncodedRowsInFlight = 3;
constexpr std::uint64_t kMaxExtraEncodedRows = 5;
// Encoded rows handed to the writer thread and not yet in the database: at
// least this many, and up to kMaxExtraRowWrites more while the budget has
// room for them at about kWrittenBytesPerColumn each (a column's payloads of
// one slab hold about 20 KiB at 400 states). The database's writes come in
// bursts; more rows queued keep the workers from waiting on them.
constexpr std::size_t kRowWritesInFlight = 4;
constexpr std::uint64_t kMaxExtraRowWrites = 12;
constexpr std::uint64_t kWrittenBytesPerColumn = 32'768;

// 0 + 1 + ... + (n - 1), modulo 2^64.
std::uint64_t sum_below(std::uint64_t n) {
    if (n == 0) return 0;
    return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

struct SlabTimes {
    double decode_ms = 0;
    double non_air_scan_ms = 0;
    double materialize_ms = 0;
    double save_ms = 0;
};

// What the streaming reads of the structure, fixed for the whole call.
struct SlabShape {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t length = 0;
    std::uint64_t cx_count = 0;
    std::uint64_t cz_count = 0;
    std::uint64_t plane = 0;
};

// Gives the column exactly one subchunk, keyed sub_y, moved rather than
// allocated again when it held another key; a new one's second layer is air.
void keep_one_subchunk(ChunkData& chunk, std::int32_t sub_y, std::uint32_t air) {
    ChunkSubChunks& subchunks = chunk.subchunks;
    if (subchunks.empty()) {
        subchunks[sub_y].layers[1].fill(air);
        return;
    }
    if (subchunks.begin()->first == sub_y) return;
    ChunkSubChunks::node_type node = subchunks.extract(subchunks.begin());
    node.key() = sub_y;
    subchunks.insert(std::move(node));
}

// Writing into the world adapter, the workers encode each column as soon as
// it is materialised, and the calling thread only writes whole rows of
// payloads; any other target gets rows of materialised columns.
class SlabStreamer {
public:
    SlabStreamer(const SchemStructure& structure, WorldTarget& target, SubChunkPos origin,
                 const WorldWriteOptions& callbacks, Size size, std::uint32_t palette_max_index, std::uint32_t air,
                 std::vector<std::uint8_t> entity_marks, schem::EntityBlockCells& entity_cells)
        : structure_(structure),
          target_(target),
          encoder_(dynamic_cast<BedrockWorldAdapter*>(&target)),
          origin_(origin),
          callbacks_(callbacks),
          size_(size),
          palette_max_index_(palette_max_index),
          air_(air),
          entity_marks_(std::move(entity_marks)),
          entity_cells_(entity_cells),
          box_subchunks_(encoder_ != nullptr ? encoder_->box_subchunks_to_clear() : 0) {}

    Result<void> stream(schem::VarintSource& reader, const char* source);

private:
    Result<void> check_shape();
    void build_tables();
    Result<void> check_budget() const;
    // The next slab is read on its own thread while this one is placed, when
    // the budget holds two slab windows.
    bool budget_holds_read_ahead() const;
    // Rows of payloads, at about kWrittenBytesPerColumn a column, that the
    // budget holds beside the slab windows and the reserve.
    std::uint64_t spare_rows() const;
    std::size_t row_writes_in_flight() const;
    std::size_t encoded_rows_in_flight() const;
    std::uint64_t slab_layers(std::uint64_t s) const;
    Result<std::uint64_t> slab_count(std::uint64_t s) const;
    bool read_slab(schem::VarintSource& reader, std::uint16_t* into, std::uint64_t count) const;
    Result<void> stream_slabs(schem::VarintSource& reader);
    // A slab as its rows read it: its window, index, layers and subchunk key.
    struct SlabView {
        const std::uint16_t* values = nullptr;
        std::uint64_t s = 0;
        std::uint64_t layers = 0;
        std::int32_t sub_y = 0;
    };
    void scan_row(const SlabView& slab, std::uint64_t cz);
    // What one column's task leaves for its row's save.
    struct ColumnOutput {
        bool non_air = false;
        std::uint64_t term = 0;
        double encode_ms = 0;
        std::vector<EncodedSubChunkData> payloads;
        std::string encode_failure;
    };
    // A chunk row whose columns are being materialised.
    struct PendingRow {
        PendingRow() = default;
        PendingRow(PendingRow&&) = default;
        PendingRow& operator=(PendingRow&&) = default;
        // No task may outlive the buffers it writes, whatever way the row ends.
        ~PendingRow() {
            for (auto& task : tasks) {
                if (task.valid()) task.wait();
            }
        }
        SlabView slab;
        std::uint64_t cz = 0;
        Clock::time_point start;
        std::unique_ptr<std::vector<ChunkData>> chunks;
        std::unique_ptr<std::vector<ColumnOutput>> outputs;
        std::vector<std::future<void>> tasks;
        std::string failure;
    };
    // Rows of consecutive slabs, oldest first.
    using RowQueue = std::deque<PendingRow>;
    // Starts the slab's rows behind those still in flight, saving the oldest
    // beyond rows_in_flight_. read_next, when set, reads the next slab into
    // the window of the slab before this one, once that slab's rows are saved.
    Result<void> stream_slab(std::uint64_t s, const std::uint16_t* values, RowQueue& rows,
                             const std::function<void()>& read_next);
    Result<void> save_oldest(RowQueue& rows);
    // Saves every row still in flight, then returns `failure` unless a save
    // failed first: what went wrong with a slab is reported after the rows
    // before it, as when each slab's rows were saved before the next was read.
    Result<void> save_rows_then(RowQueue& rows, Result<void> failure);
    PendingRow start_row(const SlabView& slab, std::uint64_t cz);
    void submit_materialized_columns(PendingRow& row);
    void submit_encoded_columns(PendingRow& row);
    // A row's columns, reused from an earlier row when one is free.
    std::unique_ptr<std::vector<ChunkData>> take_row_columns();
    // A row's outputs, emptied, reused from an earlier row when one is free.
    std::unique_ptr<std::vector<ColumnOutput>> take_row_outputs();
    // Gives a flagged column exactly one subchunk keyed sub_y, an unflagged
    // one none; subchunks move between columns and slabs instead of being
    // allocated again, and their second layer stays air throughout.
    void prepare_column(ChunkData& chunk, bool flagged, std::int32_t sub_y);
    // Waits for every task of the row, then saves it.
    Result<void> finish_row(PendingRow& row);
    Result<void> save_materialized_row(const PendingRow& row);
    Result<void> save_encoded_row(PendingRow& row);
    // The row's payloads in column order, as one batch.
    struct RowPayloads {
        std::size_t chunks = 0;
        double encode_ms = 0;
        std::vector<EncodedSubChunkData> payloads;
    };
    Result<RowPayloads> take_row_payloads(PendingRow& row) const;
    // Hands the row to the writer thread, then collects the writes beyond
    // those that may stay in flight.
    Result<void> queue_row_write(PendingRow& row, std::uint64_t ticks);
    // Waits for the oldest write and ticks its columns off.
    Result<void> collect_oldest_write();
    // Waits for every queued write, ticking off the rows written when asked.
    Result<void> drain_writes(bool tick_rows);
    Result<void> tick(std::uint64_t ticks);
    std::uint64_t slab_ticks(std::uint64_t s) const;
    static void wait_all(PendingRow& row);
    // Returns whether the column's part of the slab holds a non-air block;
    // the verification term is set only when it does.
    bool materialize_slab_column(const SlabView& slab, std::uint64_t cz, std::uint64_t cx, ChunkData& chunk,
                                 std::uint64_t& term) const;
    // The world subchunk of the slab as the bit of ChunkWrite::cleared_subchunks
    // when the world stores blocks the slab's air clears; else 0.
    std::uint32_t cleared_subchunk_of(const SlabView& slab) const {
        if (slab.sub_y < kLowestSubChunkY || slab.sub_y > kHighestSubChunkY) return 0;
        return box_subchunks_ & (std::uint32_t{1} << (slab.sub_y - kLowestSubChunkY));
    }
    // Materialises the column into a worker's own chunk and encodes it there.
    void encode_slab_column(const SlabView& slab, std::uint64_t cz, std::uint64_t cx, ChunkData& scratch,
                            ColumnOutput& out) const;
    void print_lines(const char* source) const;

    const SchemStructure& structure_;
    WorldTarget& target_;
    BedrockWorldAdapter* encoder_;
    SubChunkPos origin_;
    const WorldWriteOptions& callbacks_;
    Size size_;
    std::uint32_t palette_max_index_;
    std::uint32_t air_;
    // Palette indices whose blocks keep part of themselves in their Bedrock
    // entity (empty when none do), and the cells of them found so far.
    std::vector<std::uint8_t> entity_marks_;
    schem::EntityBlockCells& entity_cells_;
    // The world subchunks the placement clears where the slab has no block.
    std::uint32_t box_subchunks_;
    SlabShape shape_;
    std::vector<std::uint32_t> runtime_table_;
    std::vector<std::uint8_t> non_air_table_;
    // Set, with a table of the waterlogged palette entries, when the palette
    // has some: only then is the second layer written.
    std::optional<std::uint32_t> water_;
    std::vector<std::uint8_t> water_table_;
    // Left unset when made: every value is read into them before any is used,
    // and zeroing a window of this size first costs the calling thread more
    // than placing a slab.
    std::array<std::unique_ptr<std::uint16_t[]>, 2> slabs_;
    std::uint64_t slab_capacity_ = 0;
    std::vector<std::uint8_t> row_flags_;
    std::vector<std::unique_ptr<std::vector<ChunkData>>> free_rows_;
    std::vector<std::unique_ptr<std::vector<ColumnOutput>>> free_outputs_;
    std::vector<ChunkSubChunks::node_type> free_subchunks_;
    // One chunk per worker of the pool, on the encoding road.
    std::vector<ChunkData> worker_columns_;
    std::unique_ptr<detail::BoundedThreadPool> pool_;
    std::unique_ptr<detail::BoundedThreadPool> reader_pool_;
    // Decodes the block data on the pool's workers when there are several.
    std::unique_ptr<schem::ParallelIndexDecoder> decoder_;
    // Set by a failed write, whose message is kept: the rows after it are
    // not written. Declared before the writer, whose tasks use them.
    std::atomic<bool> write_failed_{false};
    std::string write_failure_;
    // Writes encoded rows to the database in order, when there are several
    // workers, so that writing one row never holds up handing out the next.
    std::unique_ptr<detail::BoundedThreadPool> writer_;
    struct RowWrite {
        std::future<Result<void>> done;
        std::uint64_t ticks = 0;
    };
    std::deque<RowWrite> writes_;
    std::size_t writes_in_flight_ = kRowWritesInFlight;
    std::size_t rows_in_flight_ = kMaterializedRowsInFlight;
    bool profile_ = false;
    bool verify_ = false;
    std::uint64_t checksum_ = 0;
    SlabTimes times_;
};

Result<void> SlabStreamer::check_shape() {
    if (size_.x < 1 || size_.y < 1 || size_.z < 1) return make_error("Schem 尺寸必须为正数");
    shape_.width = size_.x;
    shape_.height = size_.y;
    shape_.length = size_.z;
    shape_.cx_count = static_cast<std::uint64_t>((shape_.width + 15) / 16);
    shape_.cz_count = static_cast<std::uint64_t>((shape_.length + 15) / 16);
    if (shape_.cz_count != 0 && shape_.cx_count > kMax / shape_.cz_count) return make_error("Schem chunk 数量溢出");
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    if (static_cast<std::int64_t>(origin_.x) + static_cast<std::int64_t>(shape_.cx_count) - 1 > kInt32Max ||
        static_cast<std::int64_t>(origin_.z) + static_cast<std::int64_t>(shape_.cz_count) - 1 > kInt32Max) {
        return make_error("Schem 目标 chunk 坐标溢出");
    }
    return make_ok();
}

void SlabStreamer::build_tables() {
    const std::size_t entries = static_cast<std::size_t>(palette_max_index_) + 1;
    runtime_table_.resize(entries);
    non_air_table_.resize(entries);
    for (std::size_t p = 0; p < entries; ++p) {
        runtime_table_[p] = structure_.resolve_palette_index(static_cast<std::uint32_t>(p));
        non_air_table_[p] = runtime_table_[p] != air_ ? 1 : 0;
    }
    water_ = structure_.palette_water_runtime_id();
    if (!water_) return;
    water_table_.resize(entries);
    for (std::size_t p = 0; p < entries; ++p) {
        water_table_[p] = structure_.is_waterlogged_index(static_cast<std::uint32_t>(p)) ? 1 : 0;
    }
}

Result<void> SlabStreamer::check_budget() const {
    const std::uint64_t window = saturating_multiply(saturating_multiply(shape_.plane, 16), 2);
    const std::uint64_t reserve =
        saturating_add(saturating_multiply(shape_.cx_count, kReservePerColumn), kFixedReserve);
    const std::uint64_t budget = callbacks_.limits.soft_memory_budget;
    if (window > budget || reserve > budget - window) {
        return make_error("Schem 直接世界流的 16 层 slab 超过 soft_memory_budget (需要 " +
                          std::to_string(saturating_add(window, reserve)) + " bytes，预算 " + std::to_string(budget) +
                          " bytes)；请提高 soft_memory_budget (korvel --budget)");
    }
    return make_ok();
}

std::uint64_t SlabStreamer::spare_rows() const {
    const std::uint64_t windows = saturating_multiply(saturating_multiply(shape_.plane, 16), slabs_[1] ? 4 : 2);
    const std::uint64_t reserve =
        saturating_add(saturating_multiply(shape_.cx_count, kReservePerColumn), kFixedReserve);
    const std::uint64_t used = saturating_add(windows, reserve);
    const std::uint64_t budget = callbacks_.limits.soft_memory_budget;
    const std::uint64_t spare = budget > used ? budget - used : 0;
    return spare / saturating_multiply(shape_.cx_count, kWrittenBytesPerColumn);
}

std::size_t SlabStreamer::row_writes_in_flight() const {
    return kRowWritesInFlight + static_cast<std::size_t>(std::min(spare_rows(), kMaxExtraRowWrites));
}

// The queued writes have the first claim on the spare rows.
std::size_t SlabStreamer::encoded_rows_in_flight() const {
    const std::uint64_t spare = spare_rows();
    const std::uint64_t left = spare - std::min(spare, kMaxExtraRowWrites);
    return kEncodedRowsInFlight + static_cast<std::size_t>(std::min(left, kMaxExtraEncodedRows));
}

bool SlabStreamer::budget_holds_read_ahead() const {
    const std::uint64_t window = saturating_multiply(saturating_multiply(shape_.plane, 16), 2);
    const std::uint64_t reserve =
        saturating_add(saturating_multiply(shape_.cx_count, kReservePerColumn), kFixedReserve);
    return saturating_add(saturating_multiply(window, 2), reserve) <= callbacks_.limits.soft_memory_budget;
}

Result<void> SlabStreamer::stream(schem::VarintSource& reader, const char* source) {
    if (auto shaped = check_shape(); !shaped.ok) return shaped;
    build_tables();
    if (auto reported = call_on_total(callbacks_, shape_.cx_count * shape_.cz_count); !reported.ok) return reported;
    profile_ = platform::profile_enabled();
    verify_ = platform::verify_enabled();
    if (verify_) {
        checksum_ = shape_.cz_count * sum_below(shape_.cx_count) + shape_.cx_count * sum_below(shape_.cz_count);
    }
    const auto width = static_cast<std::uint64_t>(shape_.width);
    const auto length = static_cast<std::uint64_t>(shape_.length);
    if (width > kMax / length) return make_error("Schem 平面尺寸溢出");
    shape_.plane = width * length;
    if (auto fits = check_budget(); !fits.ok) return fits;
    slab_capacity_ = shape_.plane * 16;
    slabs_[0] = std::make_unique_for_overwrite<std::uint16_t[]>(static_cast<std::size_t>(slab_capacity_));
    if (budget_holds_read_ahead()) {
        slabs_[1] = std::make_unique_for_overwrite<std::uint16_t[]>(static_cast<std::size_t>(slab_capacity_));
        reader_pool_ = std::make_unique<detail::BoundedThreadPool>(1, 1);
    }
    row_flags_.resize(static_cast<std::size_t>(shape_.cx_count));
    const std::uint64_t workers = schem_materialize_thread_count(shape_.cx_count, callbacks_.limits.threads);
    rows_in_flight_ = encoder_ != nullptr ? encoded_rows_in_flight() : kMaterializedRowsInFlight;
    // Encoding rows are queued whole, so writing one row never waits for
    // room to queue the next ones.
    const std::uint64_t queued = encoder_ != nullptr ? shape_.cx_count * rows_in_flight_ : 0;
    pool_ = std::make_unique<detail::BoundedThreadPool>(static_cast<std::size_t>(workers),
                                                        static_cast<std::size_t>(workers * 2 + queued));
    if (encoder_ != nullptr) worker_columns_.resize(static_cast<std::size_t>(workers));
    if (workers > 1) decoder_ = std::make_unique<schem::ParallelIndexDecoder>(reader, *pool_);
    if (workers > 1 && encoder_ != nullptr) {
        writes_in_flight_ = row_writes_in_flight();
        writer_ = std::make_unique<detail::BoundedThreadPool>(1, writes_in_flight_ + 1);
    }
    const Result<void> slabs = stream_slabs(reader);
    const Result<void> written = drain_writes(slabs.ok);
    // A failed write comes before any later failure: its row was queued before
    // the row that failed.
    if (write_failed_.load()) return make_error(write_failure_);
    if (!slabs.ok) return slabs;
    if (!written.ok) return written;
    std::uint8_t extra = 0;
    const bool more = decoder_ ? decoder_->has_more() : reader.read_byte(extra);
    if (more) return make_error("Schem BlockData 方块数超过 size");
    print_lines(source);
    return make_ok();
}

std::uint64_t SlabStreamer::slab_layers(std::uint64_t s) const {
    return std::min<std::uint64_t>(16, static_cast<std::uint64_t>(shape_.height) - s * 16);
}

Result<std::uint64_t> SlabStreamer::slab_count(std::uint64_t s) const {
    const std::uint64_t layers = slab_layers(s);
    if (layers > kMax / shape_.plane) return make_failure<std::uint64_t>("Schem slab 方块数量溢出");
    const std::uint64_t count = layers * shape_.plane;
    if (count > slab_capacity_) return make_failure<std::uint64_t>("Schem slab 大小超过已分配窗口");
    return make_value(count);
}

bool SlabStreamer::read_slab(schem::VarintSource& reader, std::uint16_t* into, std::uint64_t count) const {
    const auto max_index = static_cast<std::uint16_t>(palette_max_index_);
    const std::span<std::uint16_t> values(into, static_cast<std::size_t>(count));
    return decoder_ ? decoder_->read_indices(values, max_index) : reader.read_indices(values, max_index);
}

namespace {

// A slab read in flight on the reader's thread; whatever way the streaming
// ends, the read is over before the buffers and the reader go.
struct SlabReadAhead {
    std::future<bool> read;
    ~SlabReadAhead() {
        if (read.valid()) read.wait();
    }
};

}  // namespace

// Rows of one slab start while those of the slab before it are still in
// flight, so the workers do not wait at every slab for its last rows.
Result<void> SlabStreamer::stream_slabs(schem::VarintSource& reader) {
    const std::uint64_t slabs = (static_cast<std::uint64_t>(shape_.height) + 15) / 16;
    SlabReadAhead ahead;
    RowQueue rows;
    for (std::uint64_t s = 0; s < slabs; ++s) {
        Result<std::uint64_t> count = slab_count(s);
        if (!count.ok) return save_rows_then(rows, forward_error<void>(count));
        std::uint16_t* buffer = slabs_[reader_pool_ ? s % 2 : 0].get();
        // A single window is refilled only after its rows are saved.
        if (!reader_pool_) {
            if (auto saved = save_rows_then(rows, make_ok()); !saved.ok) return saved;
        }
        const Clock::time_point reading = Clock::now();
        const bool read = ahead.read.valid() ? ahead.read.get() : read_slab(reader, buffer, count.value);
        if (!read) return save_rows_then(rows, make_error("Schem BlockData varint 读取失败或 palette 索引越界"));
        if (!entity_marks_.empty()) {
            Result<void> noted = result_of_throwing("", [&] {
                schem::note_entity_block_cells(std::span<const std::uint16_t>(buffer, static_cast<std::size_t>(count.value)),
                                               s * slab_capacity_, entity_marks_, entity_cells_);
            });
            if (!noted.ok) return save_rows_then(rows, noted);
        }
        times_.decode_ms += milliseconds_since(reading);
        std::function<void()> read_next;
        if (reader_pool_ && s + 1 < slabs) {
            Result<std::uint64_t> next = slab_count(s + 1);
            if (!next.ok) return save_rows_then(rows, forward_error<void>(next));
            std::uint16_t* into = slabs_[(s + 1) % 2].get();
            read_next = [this, &ahead, &reader, into, n = next.value] {
                ahead.read = reader_pool_->submit([this, &reader, into, n] { return read_slab(reader, into, n); });
            };
        }
        if (auto placed = stream_slab(s, buffer, rows, read_next); !placed.ok) return placed;
    }
    return save_rows_then(rows, make_ok());
}

Result<void> SlabStreamer::stream_slab(std::uint64_t s, const std::uint16_t* values, RowQueue& rows,
                                       const std::function<void()>& read_next) {
    const std::int64_t sub_y = static_cast<std::int64_t>(origin_.y) + static_cast<std::int64_t>(s);
    if (sub_y < std::numeric_limits<std::int32_t>::min() || sub_y > std::numeric_limits<std::int32_t>::max()) {
        return save_rows_then(rows, make_error("Schem 目标 subchunk 坐标溢出"));
    }
    if (sub_y < kLowestSubChunkY || sub_y > kHighestSubChunkY) {
        return save_rows_then(rows, make_error("目标 subchunk 超出 Overworld 高度范围: subY=" + std::to_string(sub_y)));
    }
    const SlabView slab{values, s, slab_layers(s), static_cast<std::int32_t>(sub_y)};
    bool reading = false;
    const auto read_once_previous_saved = [&] {
        if (reading || !read_next || (!rows.empty() && rows.front().slab.s != s)) return;
        read_next();
        reading = true;
    };
    read_once_previous_saved();
    // The next rows materialise while the oldest one is saved.
    for (std::uint64_t cz = 0; cz < shape_.cz_count; ++cz) {
        rows.push_back(start_row(slab, cz));
        if (rows.size() >= rows_in_flight_) {
            if (auto saved = save_oldest(rows); !saved.ok) return saved;
        }
        read_once_previous_saved();
    }
    // A slab of fewer rows than are in flight: the previous slab's rows are saved now.
    while (read_next && !reading) {
        if (auto saved = save_oldest(rows); !saved.ok) return saved;
        read_once_previous_saved();
    }
    return make_ok();
}

Result<void> SlabStreamer::save_oldest(RowQueue& rows) {
    Result<void> saved = finish_row(rows.front());
    rows.pop_front();
    if (!saved.ok) {
        for (PendingRow& row : rows) wait_all(row);
    }
    return saved;
}

Result<void> SlabStreamer::save_rows_then(RowQueue& rows, Result<void> failure) {
    while (!rows.empty()) {
        if (auto saved = save_oldest(rows); !saved.ok) return saved;
    }
    return failure;
}

// Flags the columns of chunk row cz whose part of the slab holds a non-air block.
void SlabStreamer::scan_row(const SlabView& slab, std::uint64_t cz) {
    const Clock::time_point scanning = Clock::now();
    std::fill(row_flags_.begin(), row_flags_.end(), 0);
    const auto width = static_cast<std::uint64_t>(shape_.width);
    const std::uint64_t z0 = cz * 16;
    const std::uint64_t z1 = std::min<std::uint64_t>(z0 + 16, static_cast<std::uint64_t>(shape_.length));
    for (std::uint64_t y = 0; y < slab.layers; ++y) {
        for (std::uint64_t z = z0; z < z1; ++z) {
            const std::uint16_t* line = slab.values + y * shape_.plane + z * width;
            for (std::uint64_t cx = 0; cx < shape_.cx_count; ++cx) {
                if (row_flags_[cx]) continue;
                const std::uint64_t x1 = std::min<std::uint64_t>(cx * 16 + 16, width);
                for (std::uint64_t x = cx * 16; x < x1; ++x) {
                    if (non_air_table_[line[x]]) {
                        row_flags_[cx] = 1;
                        break;
                    }
                }
            }
        }
    }
    const double scan_ms = milliseconds_since(scanning);
    times_.non_air_scan_ms += scan_ms;
    times_.decode_ms += scan_ms;
}

bool SlabStreamer::materialize_slab_column(const SlabView& slab, std::uint64_t cz, std::uint64_t cx,
                                           ChunkData& chunk, std::uint64_t& term) const {
    const std::uint64_t layers = slab.layers;
    SubChunkBlocks& blocks = chunk.subchunks.at(slab.sub_y);
    BlockLayer& primary = blocks.layers[0];
    const auto width = static_cast<std::uint64_t>(shape_.width);
    const std::uint64_t z0 = cz * 16;
    const std::uint64_t rows_z = std::min<std::uint64_t>(z0 + 16, static_cast<std::uint64_t>(shape_.length)) - z0;
    const std::uint64_t x0 = cx * 16;
    const std::uint64_t x1 = std::min<std::uint64_t>(x0 + 16, width);
    // Every position the structure covers is written below (air indices map
    // to air); only a column cut short by the structure's edge needs air first.
    if (layers < 16 || rows_z < 16 || x1 - x0 < 16) primary.fill(air_);
    // Subchunks are reused from column to column: the second layer is
    // written afresh wherever the palette holds water.
    BlockLayer& secondary = blocks.layers[1];
    const bool wet = water_.has_value();
    const std::uint32_t water = water_.value_or(air_);
    const std::uint8_t* water_table = water_table_.data();
    if (wet) secondary.fill(air_);
    std::uint32_t differs = 0;
    for (std::uint64_t y = 0; y < layers; ++y) {
        for (std::uint64_t z = 0; z < rows_z; ++z) {
            const std::uint16_t* line = slab.values + y * shape_.plane + (z0 + z) * width;
            for (std::uint64_t x = x0; x < x1; ++x) {
                const std::uint32_t id = runtime_table_[line[x]];
                primary[(x - x0) * 256 + y * 16 + z] = id;
                differs |= id ^ air_;
                if (wet && water_table[line[x]] != 0) secondary[(x - x0) * 256 + y * 16 + z] = water;
            }
        }
    }
    if (differs == 0) return false;
    if (!verify_) return true;
    std::uint64_t sum = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(slab.s) - 4));
    for (const std::uint32_t id : blocks.layers[0]) sum += id;
    for (const std::uint32_t id : blocks.layers[1]) sum += id;
    term = sum;
    return true;
}

void SlabStreamer::encode_slab_column(const SlabView& slab, std::uint64_t cz, std::uint64_t cx, ChunkData& scratch,
                                      ColumnOutput& out) const {
    scratch.native_layout = true;
    keep_one_subchunk(scratch, slab.sub_y, air_);
    out.non_air = materialize_slab_column(slab, cz, cx, scratch, out.term);
    const std::uint32_t cleared = out.non_air ? 0 : cleared_subchunk_of(slab);
    if (!out.non_air && cleared == 0) return;
    // A column without a block here clears what the world stores of it.
    static const ChunkData kNoBlocks;
    const Clock::time_point encoding = Clock::now();
    const ChunkWrite write{
        ChunkPos{origin_.x + static_cast<std::int32_t>(cx), origin_.z + static_cast<std::int32_t>(cz)},
        out.non_air ? &scratch : &kNoBlocks, {}, cleared};
    Result<std::vector<EncodedSubChunkData>> encoded = encoder_->encode_chunks(std::span(&write, 1));
    out.encode_ms = milliseconds_since(encoding);
    if (!encoded.ok) {
        out.encode_failure = std::move(encoded.error);
        return;
    }
    out.payloads = std::move(encoded.value);
}

SlabStreamer::PendingRow SlabStreamer::start_row(const SlabView& slab, std::uint64_t cz) {
    PendingRow row;
    row.slab = slab;
    row.cz = cz;
    row.start = Clock::now();
    try {
        row.outputs = take_row_outputs();
        if (encoder_ != nullptr) {
            submit_encoded_columns(row);
        } else {
            submit_materialized_columns(row);
        }
    } catch (const std::exception& e) {
        row.failure = e.what();
    }
    return row;
}

void SlabStreamer::submit_materialized_columns(PendingRow& row) {
    const SlabView slab = row.slab;
    const std::uint64_t cz = row.cz;
    scan_row(slab, cz);
    row.chunks = take_row_columns();
    for (std::uint64_t cx = 0; cx < shape_.cx_count; ++cx) {
        ChunkData* chunk = &(*row.chunks)[static_cast<std::size_t>(cx)];
        prepare_column(*chunk, row_flags_[cx] != 0, slab.sub_y);
        if (!row_flags_[cx]) continue;
        ColumnOutput* out = &(*row.outputs)[static_cast<std::size_t>(cx)];
        out->non_air = true;
        row.tasks.push_back(pool_->submit(
            [this, slab, cz, cx, chunk, out] { materialize_slab_column(slab, cz, cx, *chunk, out->term); }));
    }
}

// A task encodes a run of the row's columns: each hand-over to the pool
// wakes a worker, which costs about as much as encoding a column, so a row
// is cut into one run per worker; the rows queued behind it keep a worker
// busy while another's run takes longer.
void SlabStreamer::submit_encoded_columns(PendingRow& row) {
    const SlabView slab = row.slab;
    const std::uint64_t cz = row.cz;
    const std::uint64_t workers = worker_columns_.size();
    const std::uint64_t run = (shape_.cx_count + workers - 1) / workers;
    std::vector<ColumnOutput>* outputs = row.outputs.get();
    for (std::uint64_t first = 0; first < shape_.cx_count; first += run) {
        const std::uint64_t end = std::min(first + run, shape_.cx_count);
        row.tasks.push_back(
            pool_->submit_indexed([this, slab, cz, first, end, outputs](std::size_t worker) {
                for (std::uint64_t cx = first; cx < end; ++cx) {
                    encode_slab_column(slab, cz, cx, worker_columns_[worker], (*outputs)[static_cast<std::size_t>(cx)]);
                }
            }));
    }
}

std::unique_ptr<std::vector<SlabStreamer::ColumnOutput>> SlabStreamer::take_row_outputs() {
    const auto columns = static_cast<std::size_t>(shape_.cx_count);
    if (free_outputs_.empty()) return std::make_unique<std::vector<ColumnOutput>>(columns);
    std::unique_ptr<std::vector<ColumnOutput>> outputs = std::move(free_outputs_.back());
    free_outputs_.pop_back();
    for (ColumnOutput& out : *outputs) {
        out.non_air = false;
        out.term = 0;
        out.encode_ms = 0;
        out.payloads.clear();
        out.encode_failure.clear();
    }
    return outputs;
}

std::unique_ptr<std::vector<ChunkData>> SlabStreamer::take_row_columns() {
    if (free_rows_.empty()) return std::make_unique<std::vector<ChunkData>>(static_cast<std::size_t>(shape_.cx_count));
    std::unique_ptr<std::vector<ChunkData>> columns = std::move(free_rows_.back());
    free_rows_.pop_back();
    return columns;
}

void SlabStreamer::prepare_column(ChunkData& chunk, bool flagged, std::int32_t sub_y) {
    ChunkSubChunks& subchunks = chunk.subchunks;
    if (!flagged) {
        if (!subchunks.empty()) free_subchunks_.push_back(subchunks.extract(subchunks.begin()));
        return;
    }
    chunk.native_layout = true;
    if (subchunks.empty() && !free_subchunks_.empty()) {
        subchunks.insert(std::move(free_subchunks_.back()));
        free_subchunks_.pop_back();
    }
    keep_one_subchunk(chunk, sub_y, air_);
}

void SlabStreamer::wait_all(PendingRow& row) {
    for (auto& task : row.tasks) {
        try {
            task.get();
        } catch (const std::exception& e) {
            if (row.failure.empty()) row.failure = e.what();
        }
    }
    row.tasks.clear();
}

// A row's columns are ticked off in proportion to the slabs saved, so a host
// sees the placement advance with every saved row instead of all at the last
// slab; a row's ticks still add up to its column count.
std::uint64_t SlabStreamer::slab_ticks(std::uint64_t s) const {
    const std::uint64_t slabs = (static_cast<std::uint64_t>(shape_.height) + 15) / 16;
    return shape_.cx_count * (s + 1) / slabs - shape_.cx_count * s / slabs;
}

Result<void> SlabStreamer::finish_row(PendingRow& row) {
    const std::uint64_t s = row.slab.s;
    wait_all(row);
    if (!row.failure.empty()) return make_error("Schem chunk 实体化失败: " + row.failure);
    if (verify_) {
        for (const ColumnOutput& out : *row.outputs) checksum_ += out.term;
    }
    times_.materialize_ms += milliseconds_since(row.start);
    const Clock::time_point saving = Clock::now();
    if (writer_) {
        Result<void> queued = queue_row_write(row, slab_ticks(s));
        times_.save_ms += milliseconds_since(saving);
        if (!queued.ok) return queued;
        free_outputs_.push_back(std::move(row.outputs));
        return make_ok();
    }
    Result<void> saved = encoder_ != nullptr ? save_encoded_row(row) : save_materialized_row(row);
    times_.save_ms += milliseconds_since(saving);
    if (!saved.ok) return saved;
    if (row.chunks) free_rows_.push_back(std::move(row.chunks));
    free_outputs_.push_back(std::move(row.outputs));
    return tick(slab_ticks(s));
}

Result<void> SlabStreamer::tick(std::uint64_t ticks) {
    for (std::uint64_t i = ticks; i > 0; --i) {
        if (auto reported = call_on_chunk(callbacks_); !reported.ok) return reported;
    }
    return make_ok();
}

Result<void> SlabStreamer::queue_row_write(PendingRow& row, std::uint64_t ticks) {
    Result<RowPayloads> taken = take_row_payloads(row);
    if (!taken.ok) return forward_error<void>(taken);
    auto write = [this, row_payloads = std::move(taken.value)]() mutable -> Result<void> {
        if (write_failed_.load()) return make_error(write_failure_);
        Result<void> saved = make_ok();
        try {
            saved = encoder_->save_encoded_chunks(row_payloads.chunks, std::move(row_payloads.payloads),
                                                  row_payloads.encode_ms);
        } catch (const std::exception& e) {
            saved = make_error(std::string("Schem chunk 实体化失败: ") + e.what());
        }
        if (!saved.ok) {
            write_failure_ = saved.error;
            write_failed_.store(true);
        }
        return saved;
    };
    writes_.push_back(RowWrite{writer_->submit(std::move(write)), ticks});
    while (writes_.size() > writes_in_flight_) {
        if (auto collected = collect_oldest_write(); !collected.ok) return collected;
    }
    return make_ok();
}

Result<void> SlabStreamer::collect_oldest_write() {
    RowWrite write = std::move(writes_.front());
    writes_.pop_front();
    Result<void> saved = write.done.get();
    if (!saved.ok) return saved;
    return tick(write.ticks);
}

Result<void> SlabStreamer::drain_writes(bool tick_rows) {
    Result<void> ticked = make_ok();
    while (!writes_.empty()) {
        RowWrite write = std::move(writes_.front());
        writes_.pop_front();
        const Result<void> saved = write.done.get();
        if (tick_rows && saved.ok && ticked.ok) ticked = tick(write.ticks);
    }
    return ticked;
}

Result<void> SlabStreamer::save_materialized_row(const PendingRow& row) {
    std::vector<ChunkWrite> writes;
    for (std::uint64_t cx = 0; cx < shape_.cx_count; ++cx) {
        const ChunkData& chunk = (*row.chunks)[static_cast<std::size_t>(cx)];
        if (chunk.subchunks.empty()) continue;
        writes.push_back(ChunkWrite{ChunkPos{origin_.x + static_cast<std::int32_t>(cx),
                                             origin_.z + static_cast<std::int32_t>(row.cz)},
                                    &chunk});
    }
    return target_.save_chunks(writes);
}

Result<SlabStreamer::RowPayloads> SlabStreamer::take_row_payloads(PendingRow& row) const {
    RowPayloads taken;
    for (ColumnOutput& out : *row.outputs) {
        if (!out.encode_failure.empty()) return make_failure<RowPayloads>(out.encode_failure);
        if (!out.non_air && out.payloads.empty()) continue;
        ++taken.chunks;
        taken.encode_ms += out.encode_ms;
        for (EncodedSubChunkData& payload : out.payloads) taken.payloads.push_back(std::move(payload));
    }
    return make_value(std::move(taken));
}

// The row's payloads in column order, as one batch, like a whole row's save_chunks.
Result<void> SlabStreamer::save_encoded_row(PendingRow& row) {
    Result<RowPayloads> taken = take_row_payloads(row);
    if (!taken.ok) return forward_error<void>(taken);
    return encoder_->save_encoded_chunks(taken.value.chunks, std::move(taken.value.payloads), taken.value.encode_ms);
}

void SlabStreamer::print_lines(const char* source) const {
    if (profile_) {
        std::ostringstream line;
        line << "schem_world_profile source=" << source << " decode_ms=" << times_.decode_ms
             << " non_air_scan_ms=" << times_.non_air_scan_ms << " materialize_ms=" << times_.materialize_ms
             << " save_ms=" << times_.save_ms;
        platform::diagnostic_line(line.str());
    }
    if (verify_) platform::diagnostic_line("schem_world_checksum=" + std::to_string(checksum_));
}

}  // namespace

std::uint64_t schem_materialize_thread_count(std::uint64_t task_count, std::uint64_t requested) {
    if (task_count < 2) return 1;
    std::uint64_t n = requested;
    if (n == 0) n = platform::schem_materialize_threads().value_or(kDefaultWorkers);
    if (n == 0) return 1;
    return std::min({n, task_count, kMaxWorkers});
}

Result<void> SchemWorldStream::stream_schem_slabs(schem::VarintSource& reader, const char* source) {
    SlabStreamer streamer(structure_, target_, origin_, callbacks_, structure_.base_size,
                          structure_.palette_max_index, structure_.registry.air_runtime_id,
                          structure_.entity_block_marks(), entity_cells_);
    return result_of_throwing("Schem chunk 实体化失败: ", [&] { return streamer.stream(reader, source); });
}

}  // namespace korvel
