#pragma once
// The compressed side of a BDX container being written: "BD@" and one Brotli
// stream at quality 6, compressed as the command bytes are put, through
// bounded buffers. Every failure is thrown as a runtime error.
#include <brotli/encode.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

namespace korvel {

class BdxBrotliWriter {
public:
    // out is open and holds the signature.
    BdxBrotliWriter(std::ostream& out, std::uint64_t input_chunk);
    BdxBrotliWriter(const BdxBrotliWriter&) = delete;
    BdxBrotliWriter& operator=(const BdxBrotliWriter&) = delete;

    void put_u8(std::uint8_t byte);
    void put_bytes(std::span<const std::uint8_t> bytes);
    void put_u16_be(std::uint16_t value);
    void put_u32_be(std::uint32_t value);
    // The shortest move of delta along one axis: nothing, a unit step, or an
    // 8-, 16- or 32-bit delta with its opcode.
    void put_axis_delta(std::int64_t delta, std::uint8_t plus_one, std::uint8_t minus_one, std::uint8_t delta8,
                        std::uint8_t delta16, std::uint8_t delta32);
    // Completes the Brotli stream and flushes the file stream.
    void finish();

private:
    void compress_pending(BrotliEncoderOperation operation);
    void write_encoded(std::size_t count);

    std::ostream& out;
    std::size_t input_chunk;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> encoded;
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder;
    bool finished = false;
};

}  // namespace korvel
