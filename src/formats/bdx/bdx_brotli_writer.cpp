#include "formats/bdx/bdx_brotli_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace korvel {
namespace {

constexpr std::size_t kMinimumChunk = 4096;
constexpr std::uint32_t kQuality = 6;

}  // namespace

BdxBrotliWriter::BdxBrotliWriter(std::ostream& output, std::uint64_t chunk)
    : out(output),
      input_chunk(static_cast<std::size_t>(std::max<std::uint64_t>(chunk, kMinimumChunk))),
      encoded(input_chunk),
      encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance) {
    pending.reserve(input_chunk);
    if (!encoder) throw std::runtime_error("无法创建 BDX Brotli encoder");
    if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality)) {
        throw std::runtime_error("无法设置 BDX Brotli quality");
    }
}

void BdxBrotliWriter::put_u8(std::uint8_t byte) {
    if (pending.size() == input_chunk) compress_pending(BROTLI_OPERATION_PROCESS);
    pending.push_back(byte);
}

void BdxBrotliWriter::put_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (pending.size() == input_chunk) compress_pending(BROTLI_OPERATION_PROCESS);
        const std::size_t take = std::min(bytes.size(), input_chunk - pending.size());
        pending.insert(pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
    }
}

void BdxBrotliWriter::put_u16_be(std::uint16_t value) {
    put_u8(static_cast<std::uint8_t>(value >> 8));
    put_u8(static_cast<std::uint8_t>(value));
}

void BdxBrotliWriter::put_u32_be(std::uint32_t value) {
    put_u16_be(static_cast<std::uint16_t>(value >> 16));
    put_u16_be(static_cast<std::uint16_t>(value));
}

void BdxBrotliWriter::put_axis_delta(std::int64_t delta, std::uint8_t plus_one, std::uint8_t minus_one,
                                     std::uint8_t delta8, std::uint8_t delta16, std::uint8_t delta32) {
    if (delta == 0) return;
    if (delta == 1) {
        put_u8(plus_one);
    } else if (delta == -1) {
        put_u8(minus_one);
    } else if (delta >= -128 && delta <= 127) {
        put_u8(delta8);
        put_u8(static_cast<std::uint8_t>(delta));
    } else if (delta >= -32768 && delta <= 32767) {
        put_u8(delta16);
        put_u16_be(static_cast<std::uint16_t>(delta));
    } else {
        put_u8(delta32);
        put_u32_be(static_cast<std::uint32_t>(delta));
    }
}

void BdxBrotliWriter::write_encoded(std::size_t count) {
    out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(count));
    if (!out) throw std::runtime_error("写入 BDX 压缩数据失败");
}

void BdxBrotliWriter::compress_pending(BrotliEncoderOperation operation) {
    std::size_t available_in = pending.size();
    const std::uint8_t* next_in = pending.data();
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
    pending.clear();
}

void BdxBrotliWriter::finish() {
    if (finished) return;
    compress_pending(BROTLI_OPERATION_PROCESS);
    compress_pending(BROTLI_OPERATION_FINISH);
    out.flush();
    if (!out) throw std::runtime_error("写入 BDX 压缩流失败");
    finished = true;
}

}  // namespace korvel
