/*
 * Writes a structure as a BDX file within a memory budget, and renders block states as text.
 * write_bdx checks the size, derives one set of limits from the budget, then opens an atomic
 * output file and puts a Brotli writer on top of its stream. write_stream sends the inner header
 * through that writer, lets write_batches feed the structure's commands to the merger, and ends
 * with the terminate byte. The order matters: the plain three-byte magic precedes the compressed
 * data, and the file is committed only after the writer has finished.
 */
#include "formats/bdx/bdx_writer.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/options.hpp"
#include "formats/bdx/bdx_batch_pipeline.hpp"
#include "formats/bdx/bdx_brotli_writer.hpp"
#include "formats/bdx/bdx_command_bytes.hpp"
#include "formats/bdx/bdx_command_merger.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// Bytes charged against half the budget for one sub-chunk of a loaded column; a larger value makes
// fewer columns fit.
constexpr std::uint64_t kSubchunkEstimate = 32768;
constexpr std::uint64_t kMaxBatch = 32;
constexpr std::uint64_t kMaxInputChunk = 262144;
// Used when the options name no thread count, and then capped by the hardware threads.
constexpr std::uint64_t kDefaultBdxWorkers = 3;
constexpr std::uint64_t kMaxQueuedChunks = 16;

struct WriterLimits {
    std::uint64_t batch = 0;
    std::uint64_t input_chunk = 0;
    std::uint64_t file_buffer = 0;
    // Full input chunks waiting for compression: a sixteenth of the budget.
    std::uint64_t queued_chunks = 0;
    std::uint64_t workers = 0;
    // Columns per part a worker makes: a batch in twice as many parts as
    // workers, so that the first part is soon ready to write.
    std::uint64_t part = 0;
    // Parts handed out and not yet written: the parts of all but one of the
    // batches that fit half the budget, at most a couple more batches than
    // workers (the batch being loaded is the one left), or 1 when only one
    // batch fits.
    std::uint64_t in_flight = 0;
    // The columns written, in batches of `batch`.
    std::optional<ColumnWalk> walk;
};

// An eighth of the budget, at least 4096 bytes but no more than the cap: with a cap of 262144, a 1
// MiB budget gives 131072 and a 256 MiB budget gives the cap.
std::uint64_t clamp_buffer(std::uint64_t budget, std::uint64_t most) {
    return std::min(std::max(budget / 8, std::uint64_t{4096}), most);
}

// Half the budget is for loaded columns; buffers and queued input take smaller shares. With a
// height of 384 and 256 MiB, a column counts 26 sub-chunks or 851968 bytes, so 157 fit and a batch
// can be 32. With three threads asked for and at least three batches, four batches have room,
// three workers run, a part is 6 columns and 18 parts may be in flight.
Result<WriterLimits> writer_limits(const IStructure& structure, const Size& size, const ConversionOptions& options) {
    const std::uint64_t budget = options.limits.soft_memory_budget;
    if (budget < kMinimumWriterBudget) return make_failure<WriterLimits>("BDX writer soft_memory_budget 至少需要 64 KiB");
    // Rounded up to whole sub-chunks, plus two: a height of 1 counts 3 and a height of 17 counts
    // 4.
    const std::uint64_t subchunks = (static_cast<std::uint64_t>(size.y) + 15) / 16 + 2;
    const std::uint64_t fitting = (budget / 2) / (subchunks * kSubchunkEstimate);
    if (fitting == 0) return make_failure<WriterLimits>("BDX writer 单 chunk 超过 soft_memory_budget");
    const std::uint64_t window =
        options.limits.max_in_flight_chunks == 0 ? kMaxBatch : options.limits.max_in_flight_chunks;
    const std::uint64_t batch = std::min({kMaxBatch, fitting, window});
    const std::uint64_t asked = options.limits.threads != 0
                                    ? options.limits.threads
                                    : std::min<std::uint64_t>(kDefaultBdxWorkers, platform::hardware_threads());
    ColumnWalk walk(structure, batch, budget);
    // A walk without spans still counts as one batch, so that it cannot bring the worker count, a
    // divisor below, to zero.
    const std::uint64_t batches = std::max<std::uint64_t>(1, walk.span_count());
    const std::uint64_t batches_room = std::clamp<std::uint64_t>(fitting / batch, 1, std::min(asked, batches) + 2);
    const std::uint64_t workers = std::min({asked, batches, batches_room});
    const std::uint64_t part = (batch + 2 * workers - 1) / (2 * workers);
    const std::uint64_t in_flight = batches_room < 2 ? 1 : (batches_room - 1) * ((batch + part - 1) / part);
    const std::uint64_t input_chunk = clamp_buffer(budget, kMaxInputChunk);
    // The division gives zero when one input chunk is larger than a sixteenth of the budget, as at
    // 1 MiB; one chunk may be queued even then.
    const std::uint64_t queued = std::clamp<std::uint64_t>(budget / 16 / input_chunk, 1, kMaxQueuedChunks);
    return make_value(WriterLimits{batch, input_chunk, clamp_buffer(budget, std::uint64_t{1} << 20), queued, workers,
                                   part, in_flight, std::move(walk)});
}

// The plan points at the walk inside limits, so limits must outlive write_batches. When a batch
// fails, the terminate byte and finish are skipped and the error goes back to write_bdx, which
// then does not commit.
Result<void> write_stream(const IStructure& structure, const RuntimeRegistry& registry, BdxBrotliWriter& writer,
                          const Size& size, const WriterLimits& limits) {
    for (const char byte : {'B', 'D', 'X', '\0', '\0'}) writer.put_u8(static_cast<std::uint8_t>(byte));
    BdxCommandMerger merger(writer, registry);
    const BdxBatchPlan plan{size, limits.batch, registry.air_runtime_id, limits.part,
                            static_cast<std::size_t>(limits.workers), static_cast<std::size_t>(limits.in_flight),
                            &*limits.walk};
    Result<void> written = write_batches(structure, merger, plan);
    if (!written.ok) return written;
    writer.put_u8(bdx_bytes::kTerminate);
    writer.finish();
    return make_ok();
}

}  // namespace

std::string escape_state_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Sorts a copy, so the caller's state keeps its order, and equal names stay in the order given. A
// string b with value x and a byte a with value 1 give ["a"=true,"b"="x"].
std::string bdx_state_text(const BlockState& state) {
    if (state.states.empty()) return "[]";
    std::vector<BlockStateProperty> properties = state.states;
    std::stable_sort(properties.begin(), properties.end(),
                     [](const BlockStateProperty& a, const BlockStateProperty& b) { return a.name < b.name; });
    std::string text = "[";
    for (const BlockStateProperty& property : properties) {
        // A length of 1 means only the opening bracket is there, so the first property gets no
        // comma.
        if (text.size() > 1) text += ',';
        text += '"' + escape_state_text(property.name) + "\"=";
        switch (property.type) {
            case BlockStatePropertyType::string_value: text += '"' + escape_state_text(property.value) + '"'; break;
            // Only the exact text 0 is false; a byte value of 2 also comes out as true.
            case BlockStatePropertyType::byte_value: text += property.value == "0" ? "false" : "true"; break;
            default: text += property.value; break;
        }
    }
    return text + "]";
}

Result<void> write_bdx(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& output,
                       const ConversionOptions& options) {
    const Size size = structure.size();
    // Checked before the limits are worked out, where the height is cast to unsigned and a
    // negative one would become a huge count.
    if (size.x < 1 || size.y < 1 || size.z < 1) return make_error("BDX writer: 结构尺寸无效");
    const Result<WriterLimits> limits = writer_limits(structure, size, options);
    if (!limits.ok) return make_error(limits.error);
    return result_of_throwing("BDX writer 失败: ", [&] {
        // Outlives the file stream that uses it.
        std::vector<char> file_buffer(static_cast<std::size_t>(limits.value.file_buffer));
        // The target is replaced only by a finished file; a failure leaves it as it was.
        platform::AtomicOutputFile file(output);
        if (!file.is_open()) throw std::runtime_error("无法创建 BDX: " + file.failure());
        // Has to come before the first write: the effect of changing a file buffer after output
        // has begun is implementation-defined.
        file.stream().rdbuf()->pubsetbuf(file_buffer.data(), static_cast<std::streamsize>(file_buffer.size()));
        if (!file.stream().write("BD@", 3)) {
            throw std::runtime_error("写入 BDX 文件头失败: " + file.failure());
        }
        // Declared after the file, so it is destroyed first and its stream is still alive at that
        // point.
        BdxBrotliWriter writer(file.stream(), limits.value.input_chunk,
                               static_cast<std::size_t>(limits.value.queued_chunks));
        Result<void> written = write_stream(structure, registry, writer, size, limits.value);
        if (!written.ok) return written;
        // The compressed stream is complete here because write_stream has called finish. A commit
        // failure is thrown to take the same path as the other file errors.
        if (Result<void> committed = file.commit(); !committed.ok) {
            throw std::runtime_error("写入 BDX 压缩流失败: " + committed.error);
        }
        return make_ok();
    });
}

}  // namespace korvel
