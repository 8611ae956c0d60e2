#pragma once
// The decoded side of a BDX container: a read-only stream buffer that decodes
// the Brotli stream after the signature one 1 MiB block at a time, never
// holding more, with the operand readers of the command stream on top. A
// decoder failure is stored and surfaces at the next read that needs data.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>

namespace korvel {

// Decoded bytes a container may produce, whatever its size: the bound of the
// work one file can cause. The decoded stream passes one block at a time, so
// the bound is not a memory bound; the writer refuses a stream beyond it, so
// every file it writes reads back.
inline constexpr std::uint64_t kBdxDecodedLimit = std::uint64_t{1} << 31;

inline constexpr std::size_t kBdxStoredStringLimit = 4194304;

struct BrotliCounters {
    std::uint64_t input_ns = 0;
    std::uint64_t decode_ns = 0;
    std::uint64_t input_reads = 0;
    std::uint64_t decoder_calls = 0;
};

class BrotliStreamBuffer final : public std::streambuf {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    // input is positioned after the signature; counters may be null.
    BrotliStreamBuffer(std::istream& input, std::uint64_t limit, BrotliCounters* counters);
    ~BrotliStreamBuffer() override;
    BrotliStreamBuffer(const BrotliStreamBuffer&) = delete;
    BrotliStreamBuffer& operator=(const BrotliStreamBuffer&) = delete;

    // Empty at the end of the data; a stored error is thrown instead.
    std::optional<std::uint8_t> read_byte();
    // The readers below throw the stored error, else label + " truncated", at the end of the data.
    std::uint8_t read_u8(std::string_view label);
    void read_exact(std::span<std::uint8_t> out, std::string_view label);
    std::uint16_t read_u16_be(std::string_view label);
    std::uint32_t read_u32_be(std::string_view label);
    std::uint16_t read_u16_le(std::string_view label);
    std::uint32_t read_u32_le(std::string_view label);
    // Up to the NUL, which is consumed; at most kBdxStoredStringLimit bytes.
    std::string read_string(std::string_view label);
    // Up to and including the NUL, without a length limit.
    void skip_string(std::string_view label);
    void skip_bytes(std::uint64_t count, std::string_view label);

    // The unconsumed bytes of the current block, decoding the next block when
    // none are left; empty at the end of the data (a stored error is thrown).
    std::span<const std::uint8_t> peek();
    // Consumes count bytes of the span that peek returned.
    void consume(std::size_t count) { gbump(static_cast<int>(count)); }

    // Decoded offset of the next byte.
    std::uint64_t decoded_position() const { return produced - static_cast<std::uint64_t>(egptr() - gptr()); }
    void throw_if_failed() const;
    bool failed() const { return !error.empty(); }

protected:
    int_type underflow() override;

private:
    struct ReturnToThread {
        void operator()(char* block) const;
    };
    using AlignedBlock = std::unique_ptr<char[], ReturnToThread>;

    [[noreturn]] void fail_at_end(std::string_view label) const;
    // Makes bytes available in the get area; false at the end of the data.
    bool fill();
    bool read_input();
    std::size_t decode_block(BrotliDecoderResult& result);
    int_type fail(std::string message);

    std::istream& input;
    std::uint64_t limit;
    BrotliCounters* counters;
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder;
    AlignedBlock input_block;
    AlignedBlock output_block;
    const std::uint8_t* next_input = nullptr;
    std::size_t available_input = 0;
    std::uint64_t produced = 0;
    bool input_ended = false;
    bool finished = false;
    std::string error;
};

}  // namespace korvel
