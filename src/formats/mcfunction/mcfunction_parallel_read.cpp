// The parallel path of the MCFunction reader: the calling thread reads 16 MiB
// blocks, cuts them into batches of whole lines and merges the batch results
// in submission order; pool workers parse, each with its own block-text cache.
#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/environment.hpp"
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

struct BatchResult {
    std::vector<McFunctionCommand> commands;
    CommandBounds bounds;
    std::string error;
    std::size_t bytes = 0;
};

std::size_t parse_worker_count() {
    std::size_t workers = std::clamp<std::size_t>(platform::hardware_threads(), 1, kDefaultMaxParseWorkers);
    const std::optional<std::uint64_t> requested = platform::env_decimal(kMcFunctionParseThreadsVariable);
    if (requested && *requested != 0) {
        workers = static_cast<std::size_t>(std::min<std::uint64_t>(*requested, kMaxParseWorkers));
    }
    return workers;
}

BatchResult parse_mcfunction_batch(std::string text, std::uint64_t first_line, BlockTextCache& cache,
                                   const RuntimeRegistry& registry) {
    BatchResult result;
    result.bytes = text.size();
    result.commands.reserve(text.size() < kSmallBatchBytes ? kSmallBatchReserve : text.size() / 64);
    const std::string_view all(text);
    std::uint64_t line_number = first_line;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t feed = all.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? all.size() : feed;
        auto parsed = parse_command_line(all.substr(start, end - start), line_number, CoordinateCheck::as_read, cache, registry);
        if (!parsed.ok) {
            result.error = std::move(parsed.error);
            break;
        }
        if (parsed.value) {
            result.bounds.include(*parsed.value);
            result.commands.push_back(*parsed.value);
        }
        ++line_number;
        start = end + 1;
    }
    return result;
}

// The calling thread's side of one parallel read.
class BatchPipeline {
public:
    BatchPipeline(const RuntimeRegistry& registry, std::size_t workers, std::uint64_t file_size)
        : registry_(registry), caches_(workers), file_size_(file_size), pool_(workers, workers * 2) {}

    void submit_batch(std::string text, std::uint64_t first_line) {
        pending_.push_back(pool_.submit_indexed(
            [this, text = std::move(text), first_line](std::size_t worker) mutable {
                return parse_mcfunction_batch(std::move(text), first_line, caches_[worker], registry_);
            }));
    }
    bool full() const { return pending_.size() >= caches_.size() * 2; }
    bool idle() const { return pending_.empty(); }

    Result<void> merge_batch_result() {
        BatchResult batch = pending_.front().get();
        pending_.pop_front();
        if (!batch.error.empty()) return make_error(std::move(batch.error));
        if (commands_.size() + batch.commands.size() > kMcFunctionMaxCommands) {
            return make_error("MCFunction 命令数量超过限制 " + std::to_string(kMcFunctionMaxCommands));
        }
        if (!reserved_ && !batch.commands.empty() && batch.bytes != 0) {
            reserve_for(batch);
            reserved_ = true;
        }
        if (!batch.commands.empty()) bounds_.merge(batch.bounds);
        commands_.insert(commands_.end(), batch.commands.begin(), batch.commands.end());
        return make_ok();
    }

    std::vector<McFunctionCommand>& commands() { return commands_; }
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
        // Filling hundreds of MiB on the calling thread page by page costs
        // more than parsing them on the workers.
        platform::advise_huge_pages(commands_.data(), commands_.capacity() * sizeof(McFunctionCommand));
    }

    const RuntimeRegistry& registry_;
    std::vector<BlockTextCache> caches_;
    std::vector<McFunctionCommand> commands_;
    CommandBounds bounds_;
    bool reserved_ = false;
    std::uint64_t file_size_;
    // Declared after what the tasks use, so destroying the pool joins them first.
    detail::BoundedThreadPool pool_;
    std::deque<std::future<BatchResult>> pending_;
};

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
    BatchPipeline pipeline(registry_, workers, file_size);

    // A small file needs no 16 MiB block; a file that grows meanwhile is still read whole.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockBytes, file_size + 1)));
    std::string carry;
    std::uint64_t line_number = 1;
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        std::string joined = std::move(carry);
        carry = std::string();
        joined.append(block.data(), got);
        const std::size_t last_feed = joined.rfind('\n');
        if (last_feed == std::string::npos) {
            if (joined.size() > kMcFunctionMaxLineBytes) return make_error(carry_too_long());
            carry = std::move(joined);
        } else {
            carry.assign(joined, last_feed + 1);
            if (carry.size() > kMcFunctionMaxLineBytes) return make_error(carry_too_long());
            joined.resize(last_feed + 1);
            const auto feeds = static_cast<std::uint64_t>(std::count(joined.begin(), joined.end(), '\n'));
            pipeline.submit_batch(std::move(joined), line_number);
            line_number += feeds;
            if (pipeline.full()) {
                Result<void> merged = pipeline.merge_batch_result();
                if (!merged.ok) return merged;
            }
        }
        if (!in) break;
    }
    if (in.bad()) return make_error("读取 MCFunction 文件失败: " + platform::narrow_path_text(path));
    if (!carry.empty()) pipeline.submit_batch(std::move(carry), line_number);
    while (!pipeline.idle()) {
        Result<void> merged = pipeline.merge_batch_result();
        if (!merged.ok) return merged;
    }
    return finish_read(std::move(pipeline.commands()), pipeline.bounds(), &pipeline.pool());
}

}  // namespace korvel
