/*
 * Decodes a Brotli stream block by block and serves the result as a stream buffer with typed
 * readers on top. The readers call fill, which calls underflow once the output block is used up;
 * underflow reads compressed input when it has none left and runs the decoder until bytes come
 * out, the data ends or something fails. Failures are stored as text and look like the end of data
 * to a plain stream user, while the typed readers turn them into exceptions. The two blocks come
 * from a pool per thread and go back to one when the buffer is destroyed.
 */
#include "formats/bdx/brotli_stream_buffer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/elapsed_time.hpp"
#include "nbt/endian_str.hpp"

namespace korvel {
namespace {

constexpr std::align_val_t kBlockAlignment{32};
// Blocks a thread keeps for its next read: one read holds two.
constexpr std::size_t kKeptBlocksPerThread = 2;

// Finished reads hand their blocks to the next read on the same thread, so
// repeated reads (replays, many small files) do not map and unmap 2 MiB each.
class KeptBlocks {
public:
    KeptBlocks() = default;
    // The raw blocks are owned here, so a copy would free them twice.
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
    ~KeptBlocks() {
        for (char* block : blocks) ::operator delete[](block, kBlockAlignment);
    }

    // The caller owns the block until it is given back. Its contents are unspecified: a reused
    // block still holds bytes of an earlier read.
    char* take() {
        if (blocks.empty()) {
            return static_cast<char*>(::operator new[](BrotliStreamBuffer::kBlockBytes, kBlockAlignment));
        }
        char* block = blocks.back();
        blocks.pop_back();
        return block;
    }
    // Two reads alive at once on a thread hold four blocks; as they end, the first two returned
    // are kept and the others freed.
    void give_back(char* block) {
        if (blocks.size() < kKeptBlocksPerThread) {
            blocks.push_back(block);
        } else {
            ::operator delete[](block, kBlockAlignment);
        }
    }

private:
    std::vector<char*> blocks;
};

KeptBlocks& kept_blocks() {
    thread_local KeptBlocks blocks;
    return blocks;
}

}  // namespace

// Uses the pool of the thread that destroys the block's owner, even if another thread took the
// block.
void BrotliStreamBuffer::ReturnToThread::operator()(char* block) const { kept_blocks().give_back(block); }

// The input stream must outlive this buffer. Three equal get pointers mark the output as empty, so
// nothing is read or decoded until the first reader asks for a byte.
BrotliStreamBuffer::BrotliStreamBuffer(std::istream& input_stream, std::uint64_t decoded_limit,
                                       BrotliCounters* diagnostic_counters)
    : input(input_stream),
      limit(decoded_limit),
      counters(diagnostic_counters),
      decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance) {
    if (!decoder) throw std::runtime_error("无法创建 BDX Brotli decoder");
    input_block.reset(kept_blocks().take());
    output_block.reset(kept_blocks().take());
    setg(output_block.get(), output_block.get(), output_block.get());
}

BrotliStreamBuffer::~BrotliStreamBuffer() = default;

// Stores the message instead of throwing, since a standard stream reading through this buffer
// would swallow the exception. An error is final: underflow reports the end from then on.
BrotliStreamBuffer::int_type BrotliStreamBuffer::fail(std::string message) {
    error = std::move(message);
    return traits_type::eof();
}

// Call it only when the earlier input is consumed, as the block is overwritten. It also returns
// true at the end of the file, with input_ended set and available_input still zero. Bytes that
// arrive before a read failure are still decoded; the failure shows at the next call, which gets
// none.
bool BrotliStreamBuffer::read_input() {
    const auto start = std::chrono::steady_clock::now();
    input.read(input_block.get(), static_cast<std::streamsize>(kBlockBytes));
    const std::streamsize got = input.gcount();
    if (counters) {
        counters->input_ns += nanoseconds_since(start);
        ++counters->input_reads;
    }
    if (got > 0) {
        next_input = reinterpret_cast<const std::uint8_t*>(input_block.get());
        available_input = static_cast<std::size_t>(got);
        return true;
    }
    input_ended = true;
    // A short read that is not the end of the file is a read failure.
    return input.eof();
}

// Overwrites the output block, so the get area must be used up first. The decoder itself advances
// next_input and available_input, and input it leaves over serves the next call.
std::size_t BrotliStreamBuffer::decode_block(BrotliDecoderResult& result) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t available_output = kBlockBytes;
    auto* next_output = reinterpret_cast<std::uint8_t*>(output_block.get());
    result = BrotliDecoderDecompressStream(decoder.get(), &available_input, &next_input, &available_output,
                                           &next_output, nullptr);
    if (counters) {
        counters->decode_ns += nanoseconds_since(start);
        ++counters->decoder_calls;
    }
    return kBlockBytes - available_output;
}

// One call can take several rounds, because the decoder may consume input without yielding output.
// It is run even after the input has ended, as it can still hold output to deliver.
BrotliStreamBuffer::int_type BrotliStreamBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (finished || !error.empty()) return traits_type::eof();
    for (;;) {
        if (available_input == 0 && !input_ended && !read_input()) return fail("读取 BDX Brotli 输入失败");
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
        const std::size_t written = decode_block(result);
        // Compares with the room left rather than adding, so no sum can overflow. With a limit of
        // 100 and 90 produced, 10 more bytes pass and 11 fail, and the block that goes over is not
        // handed to readers.
        if (written > limit - std::min(produced, limit)) {
            return fail("BDX Brotli 解压输出超过限制 " + std::to_string(limit) + " bytes");
        }
        produced += written;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) finished = true;
        // Decoded bytes go out first: an error or truncation found in the same round is left to
        // the next call, and finished ends the reading once this block is used.
        if (written > 0) {
            setg(output_block.get(), output_block.get(), output_block.get() + written);
            return traits_type::to_int_type(*gptr());
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return traits_type::eof();
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            const char* name = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
            return fail(std::string("BDX Brotli 解压失败: ") + (name && *name ? name : "unknown error"));
        }
        // Wanting more input is normal while the file still has some; it means truncation only
        // when the file has ended and no input is left.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_input == 0 && input_ended) {
            return fail("BDX Brotli 数据截断");
        }
    }
}

// True when at least one byte is ready at gptr. A data byte of 0xFF is not mistaken for the end,
// since to_int_type makes it 255, which differs from eof.
bool BrotliStreamBuffer::fill() {
    return gptr() < egptr() || underflow() != traits_type::eof();
}

void BrotliStreamBuffer::throw_if_failed() const {
    if (!error.empty()) throw std::runtime_error(error);
}

// Does not return. A stored read or decode failure wins over the truncation message, so the real
// cause is reported.
void BrotliStreamBuffer::fail_at_end(std::string_view label) const {
    throw_if_failed();
    throw std::runtime_error(std::string(label) + " truncated");
}

// The end of data is a normal answer here and gives nullopt; read_u8 throws in that case.
std::optional<std::uint8_t> BrotliStreamBuffer::read_byte() {
    if (!fill()) {
        throw_if_failed();
        return std::nullopt;
    }
    const auto byte = static_cast<std::uint8_t>(*gptr());
    gbump(1);
    return byte;
}

std::uint8_t BrotliStreamBuffer::read_u8(std::string_view label) {
    if (!fill()) fail_at_end(label);
    const auto byte = static_cast<std::uint8_t>(*gptr());
    gbump(1);
    return byte;
}

// Copies across block borders: with 1 byte left and 4 wanted, it takes 1, refills and takes 3. An
// empty span succeeds even at the end of the data.
void BrotliStreamBuffer::read_exact(std::span<std::uint8_t> out, std::string_view label) {
    while (!out.empty()) {
        if (!fill()) fail_at_end(label);
        const std::size_t take = std::min(out.size(), static_cast<std::size_t>(egptr() - gptr()));
        std::memcpy(out.data(), gptr(), take);
        gbump(static_cast<int>(take));
        out = out.subspan(take);
    }
}

// The hex bytes 12 34 give 0x1234 here and 0x3412 in read_u16_le.
std::uint16_t BrotliStreamBuffer::read_u16_be(std::string_view label) {
    std::array<std::uint8_t, 2> b{};
    read_exact(b, label);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t BrotliStreamBuffer::read_u32_be(std::string_view label) {
    std::array<std::uint8_t, 4> b{};
    read_exact(b, label);
    return endian::load<std::uint32_t>(b.data(), endian::big);
}

std::uint16_t BrotliStreamBuffer::read_u16_le(std::string_view label) {
    std::array<std::uint8_t, 2> b{};
    read_exact(b, label);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t BrotliStreamBuffer::read_u32_le(std::string_view label) {
    std::array<std::uint8_t, 4> b{};
    read_exact(b, label);
    return endian::load<std::uint32_t>(b.data(), endian::little);
}

// Reads up to a zero byte, which is consumed but not returned. Without one in the current block,
// the whole rest is appended and the search goes on in the next.
std::string BrotliStreamBuffer::read_string(std::string_view label) {
    std::string text;
    for (;;) {
        if (!fill()) fail_at_end(label);
        const std::size_t available = static_cast<std::size_t>(egptr() - gptr());
        const void* nul = std::memchr(gptr(), 0, available);
        const std::size_t take = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - gptr()) : available;
        // Tested before appending, so text never grows past the limit and the subtraction cannot
        // wrap. A string of exactly the limit passes, as the zero byte is not counted.
        if (take > kBdxStoredStringLimit - text.size()) {
            throw std::runtime_error(std::string(label) + " exceeds " + std::to_string(kBdxStoredStringLimit) +
                                     " bytes");
        }
        text.append(gptr(), take);
        gbump(static_cast<int>(nul ? take + 1 : take));
        if (nul) return text;
    }
}

// Stores nothing and so applies no string limit, unlike read_string; a missing zero byte still
// throws at the end of the data.
void BrotliStreamBuffer::skip_string(std::string_view label) {
    for (;;) {
        if (!fill()) fail_at_end(label);
        const std::size_t available = static_cast<std::size_t>(egptr() - gptr());
        const void* nul = std::memchr(gptr(), 0, available);
        if (nul) {
            gbump(static_cast<int>(static_cast<const char*>(nul) - gptr() + 1));
            return;
        }
        gbump(static_cast<int>(available));
    }
}

// Skipped bytes are still decompressed, so they count towards the decoded limit. The minimum is
// taken in 64 bits, before narrowing, so a huge count is not cut short.
void BrotliStreamBuffer::skip_bytes(std::uint64_t count, std::string_view label) {
    while (count > 0) {
        if (!fill()) fail_at_end(label);
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, static_cast<std::uint64_t>(egptr() - gptr())));
        gbump(static_cast<int>(take));
        count -= take;
    }
}

// Consumes nothing; an empty span means the end of the data. The span points into the output block
// and goes stale once a later read refills it.
std::span<const std::uint8_t> BrotliStreamBuffer::peek() {
    if (!fill()) {
        throw_if_failed();
        return {};
    }
    return {reinterpret_cast<const std::uint8_t*>(gptr()), static_cast<std::size_t>(egptr() - gptr())};
}

}  // namespace korvel
