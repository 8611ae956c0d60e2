/*
 * Compresses a command stream with Brotli on a worker while the caller goes on producing bytes.
 * Small writes gather in pending; full chunks and large lent spans are queued as tasks, which
 * encode and write to the output in the order of submission. The encoder, the encoded buffer and
 * the input count have no lock: they belong to the worker's one thread until finish has drained
 * the queue. A task's exception is stored in its future and thrown to the caller when that future
 * is collected. Without a call to finish the stream stays incomplete.
 */
#include "formats/bdx/bdx_brotli_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/memory_advice.hpp"
#include "platform/output_file_buffer.hpp"

namespace korvel {
namespace {

constexpr std::size_t kMinimumChunk = 4096;
constexpr std::uint32_t kQuality = 6;
// Shorter spans are copied: a task costs more than copying them.
constexpr std::size_t kMinLent = 16384;

// The encoder's window and hash tables (megabytes, all filled on a long
// stream) fault in huge pages where the system allows: about 10% of the
// compressing thread went to faulting them a page at a time.
constexpr std::size_t kHugePagesFrom = std::size_t{1} << 20;

void* allocate_for_encoder(void*, std::size_t bytes) {
    // The nothrow form reports failure as null, since an exception must not pass through the
    // encoder's C code.
    void* memory = ::operator new(bytes, std::nothrow);
    if (memory != nullptr && bytes >= kHugePagesFrom) platform::advise_huge_pages(memory, bytes);
    return memory;
}

void free_for_encoder(void*, void* memory) { ::operator delete(memory); }

}  // namespace

// A chunk below 4096 is raised to it, and at least one task may be queued. pending has kMaxReserve
// bytes beyond the chunk, so reserve can hand out room even when the chunk is full.
BdxBrotliWriter::BdxBrotliWriter(std::ostream& output, std::uint64_t chunk, std::size_t queued,
                                 std::uint64_t limit)
    : out(output),
      input_chunk(static_cast<std::size_t>(std::max<std::uint64_t>(chunk, kMinimumChunk))),
      pending(input_chunk + kMaxReserve),
      queued_chunks(std::max<std::size_t>(queued, 1)),
      decoded_limit(limit),
      encoded(input_chunk),
      encoder(BrotliEncoderCreateInstance(&allocate_for_encoder, &free_for_encoder, nullptr),
              &BrotliEncoderDestroyInstance),
      worker(1, queued_chunks) {
    if (!encoder) throw std::runtime_error("无法创建 BDX Brotli encoder");
    if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality)) {
        throw std::runtime_error("无法设置 BDX Brotli quality");
    }
}

BdxBrotliWriter::~BdxBrotliWriter() {
    // Queued tasks use this object's members and lent spans, so they must end first. wait does not
    // rethrow, which a destructor could not allow.
    for (const std::future<void>& chunk : in_flight) chunk.wait();
}

void BdxBrotliWriter::put_u8(std::uint8_t byte) {
    if (filled == input_chunk) compress_full_chunk();
    pending[filled++] = byte;
}

void BdxBrotliWriter::put_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (filled == input_chunk) compress_full_chunk();
        // With a chunk of 4096 and 4000 bytes filled, 200 bytes go in as 96, then the chunk is
        // queued and 104 follow.
        const std::size_t take = std::min(bytes.size(), input_chunk - filled);
        std::memcpy(pending.data() + filled, bytes.data(), take);
        filled += take;
        bytes = bytes.subspan(take);
    }
}

std::uint8_t* BdxBrotliWriter::reserve(std::size_t count) {
    if (count > kMaxReserve) throw std::logic_error("BDX writer reserve exceeds its room");
    // Valid only until the next call that may queue pending, since that swaps the buffer. The
    // caller writes at most count bytes and passes the end to commit.
    return pending.data() + filled;
}

void BdxBrotliWriter::commit(const std::uint8_t* end) {
    filled = static_cast<std::size_t>(end - pending.data());
    // A chunk is compressed only once a byte follows it, as put_u8 does.
    if (filled > input_chunk) compress_full_chunk();
}

// A long span is not copied: its memory must stay alive and unchanged until the task has run,
// which after_lent and wait_for_queued let the caller learn.
void BdxBrotliWriter::put_lent(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMinLent) return put_bytes(bytes);
    // Bytes put earlier must enter the stream first, even if they fill only part of a chunk.
    if (filled != 0) queue_pending(filled);
    queue([this, bytes] {
        for (std::size_t first = 0; first < bytes.size(); first += input_chunk) {
            compress(bytes.subspan(first, std::min(input_chunk, bytes.size() - first)), BROTLI_OPERATION_PROCESS);
        }
    });
}

void BdxBrotliWriter::after_lent(std::function<void()> done) {
    // Nothing queued means that every earlier task has ended, so done runs at once on the caller's
    // thread; otherwise it runs on the worker.
    if (in_flight.empty()) return done();
    queue(std::move(done));
}

void BdxBrotliWriter::wait_for_queued() {
    // Only waits: the futures stay queued, so a stored exception still surfaces when they are
    // collected.
    for (const std::future<void>& task : in_flight) task.wait();
}

void BdxBrotliWriter::compress_full_chunk() { queue_pending(input_chunk); }

void BdxBrotliWriter::queue_pending(std::size_t count) {
    // Waiting first gives a finished task the chance to return its buffer before one is asked for.
    wait_for_room();
    std::vector<std::uint8_t> full = spare_buffer();
    pending.swap(full);
    // Bytes beyond count move to the front of the new buffer: with 4100 filled and a count of
    // 4096, 4 carry over.
    std::memcpy(pending.data(), full.data() + count, filled - count);
    filled -= count;
    // Held by a shared_ptr because std::function needs a copyable callable, and a copy must not
    // duplicate the chunk.
    queue([this, count, full = std::make_shared<std::vector<std::uint8_t>>(std::move(full))] {
        compress({full->data(), count}, BROTLI_OPERATION_PROCESS);
        const std::lock_guard<std::mutex> lock(spare_mutex);
        spares.push_back(std::move(*full));
    });
}

void BdxBrotliWriter::queue(std::function<void()> task) {
    wait_for_room();
    in_flight.push_back(worker.submit(std::move(task)));
}

void BdxBrotliWriter::wait_for_room() {
    // Blocks while the queue is full, and also collects tasks that have already ended, so a
    // failure shows at the next queued task.
    while (!in_flight.empty() && (in_flight.size() >= queued_chunks ||
                                  in_flight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        wait_for_oldest();
    }
}

std::vector<std::uint8_t> BdxBrotliWriter::spare_buffer() {
    {
        const std::lock_guard<std::mutex> lock(spare_mutex);
        if (!spares.empty()) {
            std::vector<std::uint8_t> buffer = std::move(spares.back());
            spares.pop_back();
            return buffer;
        }
    }
    return std::vector<std::uint8_t>(input_chunk + kMaxReserve);
}

void BdxBrotliWriter::wait_for_oldest() {
    // Taken out of the queue before get, which may throw; a spent future left there would be
    // waited on again.
    std::future<void> oldest = std::move(in_flight.front());
    in_flight.pop_front();
    oldest.get();
}

void BdxBrotliWriter::write_encoded(std::size_t count) {
    errno = 0;  // so the failure names the cause of this write alone
    out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(count));
    if (!out) throw std::runtime_error(platform::with_write_failure("写入 BDX 压缩数据失败", out));
}

void BdxBrotliWriter::compress(std::span<const std::uint8_t> input, BrotliEncoderOperation operation) {
    // The difference cannot wrap, because compressed_input never passes the limit. The check
    // precedes encoding, so no input beyond the limit reaches the encoder.
    if (input.size() > decoded_limit - compressed_input) {
        throw std::runtime_error("BDX 命令流超过限制 " + std::to_string(decoded_limit) + " bytes");
    }
    compressed_input += input.size();
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = input.data();
    // The body runs at least once, as FINISH comes with empty input. It repeats with an emptied
    // output buffer until the input is used up, no output is held back and, for FINISH, the stream
    // is closed.
    do {
        std::size_t available_out = encoded.size();
        std::uint8_t* next_out = encoded.data();
        if (!BrotliEncoderCompressStream(encoder.get(), operation, &available_in, &next_in, &available_out, &next_out,
                                         nullptr)) {
            throw std::runtime_error("BDX writer Brotli 流式压缩失败");
        }
        write_encoded(encoded.size() - available_out);
    } while (available_in > 0 || BrotliEncoderHasMoreOutput(encoder.get()) ||
             (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder.get())));
}

void BdxBrotliWriter::finish() {
    if (finished) return;
    while (!in_flight.empty()) wait_for_oldest();
    // Runs on the caller's thread, which is allowed only because the queue is empty by now.
    compress({pending.data(), filled}, BROTLI_OPERATION_PROCESS);
    filled = 0;
    compress({}, BROTLI_OPERATION_FINISH);
    errno = 0;
    out.flush();
    if (!out) throw std::runtime_error(platform::with_write_failure("写入 BDX 压缩流失败", out));
    // Set last, so only a finish that succeeded turns later calls into no-ops.
    finished = true;
}

}  // namespace korvel
