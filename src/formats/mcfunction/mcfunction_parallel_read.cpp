// The parallel path of the MCFunction reader: the calling thread reads 16 MiB
// blocks, cuts them into batches of whole lines and merges the batch results
// in submission order; pool workers parse, each with its own block-text cache.
// The calling thread's share is kept small so the parse scales: workers count
// their own lines, batch buffers and result lists are reused and held in huge
// pages, and the command list is faulted in by a helper while batches merge.
#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/common/byte_order_mark.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/diagnostics.hpp"
#include "platform/memory_advice.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace korvel {
namespace {

constexpr std::size_t kReadBlockBytes = 16777216;
constexpr std::size_t kMaxParseWorkers = 32;
constexpr std::size_t kDefaultMaxParseWorkers = 4;
constexpr std::size_t kSmallBatchBytes = 16384;
constexpr std::size_t kSmallBatchReserve = 256;
// Room for a short carry before the block, so a buffer serves every batch.
constexpr std::size_t kCarryRoom = 65536;

// One batch's text: the carry followed by the block read after it. Buffers
// come back with their results and are reused, so the text of a read is
// faulted in once instead of once per batch.
struct BatchText {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;

    std::string_view view() const { return {bytes.get(), size}; }
};

// Workers number a batch's lines from 1: the first line of a batch is known
// only once the batches before it are counted, which is the merging thread's
// job. A failing batch is parsed again there with its true numbers, so its
// message names the right line.
struct BatchResult {
    std::vector<McFunctionCommand> commands;
    CommandBounds bounds;
    bool failed = false;
    std::uint64_t lines = 0;
    std::size_t bytes = 0;
    BatchText text;
};

std::size_t parse_worker_count() {
    std::size_t workers = std::clamp<std::size_t>(platform::hardware_threads(), 1, kDefaultMaxParseWorkers);
    const std::optional<std::uint64_t> requested = platform::mcfunction_parse_threads();
    if (requested && *requested != 0) {
        workers = static_cast<std::size_t>(std::min<std::uint64_t>(*requested, kMaxParseWorkers));
    }
    return workers;
}

// Room for the list in huge pages: batch lists and texts pass between
// threads, and each 4 KiB page first touched on another core costs a fault
// on some systems.
void reserve_huge(std::vector<McFunctionCommand>& commands, std::size_t count) {
    if (count <= commands.capacity()) return;
    commands.reserve(count);
    platform::advise_huge_pages(commands.data(), commands.capacity() * sizeof(McFunctionCommand));
}

// Parses the lines of `text` numbered from `first_line` into `result` until
// the end or the first failing line, whose message it gives.
std::optional<std::string> parse_batch_lines(std::string_view text, std::uint64_t first_line, BlockTextCache& cache,
                                             RuntimeRegistry& registry, BatchResult& result) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        auto parsed = parse_command_line(text.substr(start, end - start), first_line + result.lines,
                                         CoordinateCheck::as_read, cache, registry);
        if (!parsed.ok) return std::move(parsed.error);
        if (parsed.value) {
            result.bounds.include(*parsed.value);
            if (result.commands.size() == result.commands.capacity()) reserve_huge(result.commands, result.commands.size() * 2);
            result.commands.push_back(*parsed.value);
        }
        ++result.lines;
        start = end + 1;
    }
    return std::nullopt;
}

// `commands` is an emptied list whose room is reused.
BatchResult parse_mcfunction_batch(BatchText text, std::vector<McFunctionCommand> commands, BlockTextCache& cache,
                                   RuntimeRegistry& registry) {
    BatchResult result;
    result.bytes = text.size;
    result.commands = std::move(commands);
    reserve_huge(result.commands, text.size < kSmallBatchBytes ? kSmallBatchReserve : text.size / 64);
    result.failed = parse_batch_lines(text.view(), 1, cache, registry, result).has_value();
    result.text = std::move(text);
    return result;
}

// The message of a failed batch whose first line is `first_line`.
std::string failed_batch_message(const BatchText& text, std::uint64_t first_line, RuntimeRegistry& registry) {
    BlockTextCache cache;
    BatchResult again;
    return parse_batch_lines(text.view(), first_line, cache, registry, again).value_or(std::string());
}

// The calling thread's side of one parallel read.
class BatchPipeline {
public:
    BatchPipeline(RuntimeRegistry& registry, std::size_t workers, std::uint64_t file_size)
        : registry_(registry), caches_(workers), file_size_(file_size), pool_(workers, workers * 2) {}

    // A buffer holding at least `bytes`, its size 0.
    BatchText take_text(std::size_t bytes) {
        BatchText text;
        if (!spare_texts_.empty()) {
            text = std::move(spare_texts_.back());
            spare_texts_.pop_back();
        }
        if (text.capacity < bytes) {
            text.bytes = std::make_unique_for_overwrite<char[]>(bytes);
            text.capacity = bytes;
            platform::advise_huge_pages(text.bytes.get(), bytes);
        }
        text.size = 0;
        return text;
    }

    void keep_spare(BatchText text) { spare_texts_.push_back(std::move(text)); }

    void submit_batch(BatchText text) {
        std::vector<McFunctionCommand> commands;
        if (!spare_commands_.empty()) {
            commands = std::move(spare_commands_.back());
            spare_commands_.pop_back();
            commands.clear();
        }
        pending_.push_back(pool_.submit_indexed(
            [this, text = std::move(text), commands = std::move(commands)](std::size_t worker) mutable {
                return parse_mcfunction_batch(std::move(text), std::move(commands), caches_[worker], registry_);
            }));
    }
    bool full() const { return pending_.size() >= caches_.size() * 2; }
    bool idle() const { return pending_.empty(); }

    Result<void> merge_batch_result() {
        BatchResult batch = pending_.front().get();
        pending_.pop_front();
        if (batch.failed) return make_error(failed_batch_message(batch.text, next_line_, registry_));
        next_line_ += batch.lines;
        if (commands_.size() + batch.commands.size() > kMcFunctionMaxCommands) {
            return make_error("MCFunction 命令数量超过限制 " + std::to_string(kMcFunctionMaxCommands));
        }
        if (!reserved_ && !batch.commands.empty() && batch.bytes != 0) {
            reserve_for(batch);
            reserved_ = true;
        }
        if (!batch.commands.empty()) bounds_.merge(batch.bounds);
        // A list that must move to more room is no longer the helper's to fault in.
        if (commands_.size() + batch.commands.size() > commands_.capacity()) prefault_.reset();
        commands_.insert(commands_.end(), batch.commands.begin(), batch.commands.end());
        if (!last_submitted_) {
            spare_texts_.push_back(std::move(batch.text));
            spare_commands_.push_back(std::move(batch.commands));
        }
        return make_ok();
    }

    // No batch follows: buffers that come back are let go, not kept.
    void last_batch_submitted() {
        last_submitted_ = true;
        spare_texts_ = std::vector<BatchText>();
        spare_commands_ = std::vector<std::vector<McFunctionCommand>>();
    }

    // Waits for the helper faulting in the command list; the list is whole.
    std::vector<McFunctionCommand>& finished_commands() {
        prefault_.reset();
        return commands_;
    }
    const CommandBounds& bounds() const { return bounds_; }
    detail::BoundedThreadPool& pool() { return pool_; }

private:
    // Once, from the first batch's commands per byte.
    void reserve_for(const BatchResult& batch) {
        const double estimate = static_cast<double>(batch.commands.size()) * static_cast<double>(file_size_) /
                                static_cast<double>(batch.bytes) * 1.05;
        const auto estimated = static_cast<std::uint64_t>(estimate);
        commands_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>({file_size_ / 16, estimated, kMcFunctionMaxCommands})));
        // Faulting hundreds of MiB on the calling thread, which merges every
        // batch, would hold the workers back: huge pages, faulted in by a
        // helper while the batches are parsed.
        const std::size_t bytes = commands_.capacity() * sizeof(McFunctionCommand);
        platform::advise_huge_pages(commands_.data(), bytes);
        prefault_ = std::make_unique<platform::BackgroundPrefault>(commands_.data(), bytes);
    }

    RuntimeRegistry& registry_;
    std::vector<BlockTextCache> caches_;
    std::vector<McFunctionCommand> commands_;
    // Declared after the list it faults in, so it is joined before the list goes.
    std::unique_ptr<platform::BackgroundPrefault> prefault_;
    CommandBounds bounds_;
    bool reserved_ = false;
    // The number of the first line of the next batch to merge.
    std::uint64_t next_line_ = 1;
    std::uint64_t file_size_;
    std::vector<BatchText> spare_texts_;
    std::vector<std::vector<McFunctionCommand>> spare_commands_;
    bool last_submitted_ = false;
    // Declared after what the tasks use, so destroying the pool joins them first.
    detail::BoundedThreadPool pool_;
    std::deque<std::future<BatchResult>> pending_;
};

// Leaves `in` after a byte order mark at its start, or at its start.
void skip_leading_byte_order_mark(std::ifstream& in) {
    std::array<char, kUtf8ByteOrderMark.size()> head{};
    in.read(head.data(), head.size());
    const std::size_t mark = byte_order_mark_length({head.data(), static_cast<std::size_t>(in.gcount())});
    in.clear();
    in.seekg(static_cast<std::streamoff>(mark));
}

std::string carry_too_long() {
    return "MCFunction 行缓冲超过 " + std::to_string(kMcFunctionMaxLineBytes) + " bytes 限制";
}

}  // namespace

Result<void> McFunctionStructure::read_parallel(const std::filesystem::path& path) {
    std::error_code size_error;
    const std::uint64_t file_size = std::filesystem::file_size(path, size_error);
    if (size_error) return make_error("无法读取 MCFunction 文件大小: " + size_error.message());
    const std::size_t workers = parse_worker_count();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return make_error("无法打开 MCFunction 文件: " + platform::narrow_path_text(path));
    skip_leading_byte_order_mark(in);
    BatchPipeline pipeline(registry_, workers, file_size);

    // A small file needs no 16 MiB block; a file that grows meanwhile is still read whole.
    const auto block_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockBytes, file_size + 1));
    std::string carry;
    for (;;) {
        BatchText joined = pipeline.take_text(std::max(carry.size(), kCarryRoom) + block_bytes);
        std::copy(carry.begin(), carry.end(), joined.bytes.get());
        in.read(joined.bytes.get() + carry.size(), static_cast<std::streamsize>(block_bytes));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            pipeline.keep_spare(std::move(joined));
            break;
        }
        joined.size = carry.size() + got;
        const std::string_view text = joined.view();
        const std::size_t last_feed = text.rfind('\n');
        if (last_feed == std::string_view::npos) {
            if (text.size() > kMcFunctionMaxLineBytes) return make_error(carry_too_long());
            carry.assign(text);
            pipeline.keep_spare(std::move(joined));
        } else {
            carry.assign(text.substr(last_feed + 1));
            if (carry.size() > kMcFunctionMaxLineBytes) return make_error(carry_too_long());
            joined.size = last_feed + 1;
            pipeline.submit_batch(std::move(joined));
            if (pipeline.full()) {
                Result<void> merged = pipeline.merge_batch_result();
                if (!merged.ok) return merged;
            }
        }
        if (!in) break;
    }
    if (in.bad()) return make_error("读取 MCFunction 文件失败: " + platform::narrow_path_text(path));
    if (!carry.empty()) {
        BatchText last = pipeline.take_text(carry.size());
        std::copy(carry.begin(), carry.end(), last.bytes.get());
        last.size = carry.size();
        pipeline.submit_batch(std::move(last));
    }
    pipeline.last_batch_submitted();
    while (!pipeline.idle()) {
        Result<void> merged = pipeline.merge_batch_result();
        if (!merged.ok) return merged;
    }
    return finish_read(std::move(pipeline.finished_commands()), pipeline.bounds(), &pipeline.pool());
}

}  // namespace korvel
