/*
 * Feeds a JSON reader from a compressed V5 file through a chain of buffers: the inflate buffer
 * hands payload bytes to the decrypt buffer, which decodes one UTF-8 rune at a time, deciphers it
 * and writes it back as UTF-8. Text is produced only when the reader has used up the last block.
 * The cipher depends on the rune's index, so the payload can only be read forwards from its start,
 * with no rune skipped.
 */
#include "formats/fuhong_gangban/fuhong_v5_input_stream.hpp"

#include <stdexcept>
#include <string>

#include "formats/fuhong_gangban/fuhong_rune_cipher.hpp"

namespace korvel {
namespace {

constexpr std::size_t kBufferBytes = 65536;
constexpr int kZlibWindowBits = 15;

[[noreturn]] void fail_at_offset(const char* what, std::uint64_t offset) {
    throw std::runtime_error(std::string("FuHongV5 ") + what + " at decoded offset " + std::to_string(offset));
}

// The smallest code point each sequence length may carry.
constexpr std::uint32_t kShortestFormMinimum[] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

FuHongV5DecryptBuffer::FuHongV5DecryptBuffer(std::streambuf& source)
    : source_(source),
      input_(std::make_unique_for_overwrite<char[]>(kBufferBytes)),
      output_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
    // An empty get area makes the very first read call underflow.
    setg(output_.get(), output_.get(), output_.get());
}

bool FuHongV5DecryptBuffer::next_payload_byte(std::uint8_t& byte) {
    if (input_position_ == input_fill_) {
        try {
            input_fill_ = static_cast<std::size_t>(source_.sgetn(input_.get(), kBufferBytes));
        } catch (const zlib::inflate_failure& failure) {
            if (failure.failure == zlib::inflate_failure::kind::too_large) {
                throw std::runtime_error("FuHongV5 decoded payload exceeds 2 GiB");
            }
            throw std::runtime_error(std::string("FuHongV5 ") + failure.what());
        }
        input_position_ = 0;
        if (input_fill_ == 0) return false;
    }
    byte = static_cast<std::uint8_t>(input_[input_position_++]);
    ++decoded_offset_;
    return true;
}

bool FuHongV5DecryptBuffer::decipher_next_rune(char* out, std::size_t& written) {
    std::uint8_t lead = 0;
    if (!next_payload_byte(lead)) {
        if (rune_index_ == 0) throw std::runtime_error("FuHongV5 payload is empty");
        return false;
    }
    // The lead byte is already counted, so one less is its own position, which the errors below
    // report.
    const std::uint64_t offset = decoded_offset_ - 1;
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 0) fail_at_offset("invalid UTF-8", offset);
    // Each further byte adds six bits: for E4 BD A0 the lead leaves 4, then 0x13D, then 0x4F60.
    std::uint32_t rune = utf8_lead_bits(lead, length);
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = 0;
        if (!next_payload_byte(next)) fail_at_offset("UTF-8 truncated", offset);
        if ((next & 0xC0) != 0x80) fail_at_offset("invalid UTF-8", offset);
        rune = (rune << 6) | (next & 0x3F);
    }
    // Refuses overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
    // reach.
    if (rune < kShortestFormMinimum[length] || !is_unicode_scalar(rune)) fail_at_offset("invalid UTF-8 rune", offset);
    const std::uint64_t plain = decipher_fuhong_rune(rune, rune_index_);
    // Tested at 64 bits, before the cast below could cut a large result down to a valid-looking
    // rune.
    if (!is_unicode_scalar(plain)) {
        throw std::runtime_error("FuHongV5 invalid decrypted rune at rune index " + std::to_string(rune_index_));
    }
    written = write_utf8(static_cast<std::uint32_t>(plain), out);
    ++rune_index_;
    return true;
}

FuHongV5DecryptBuffer::int_type FuHongV5DecryptBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (at_end_) return traits_type::eof();
    std::size_t filled = 0;
    // A rune takes at most four bytes.
    while (kBufferBytes - filled >= 4) {
        std::size_t written = 0;
        if (!decipher_next_rune(output_.get() + filled, written)) {
            at_end_ = true;
            break;
        }
        filled += written;
    }
    // A payload that ends exactly with the previous block is noticed only here, when nothing more
    // was filled.
    if (filled == 0) return traits_type::eof();
    setg(output_.get(), output_.get(), output_.get() + filled);
    return traits_type::to_int_type(*gptr());
}

FuHongV5InputStream::FuHongV5InputStream(std::istream& compressed) try
    : std::istream(nullptr),
      inflate_(compressed, kBufferBytes, kZlibWindowBits, zlib::inflate_cap{kFuHongV5MaxPayloadBytes}),
      decrypt_(inflate_) {
    // The base is built before the members, hence the null buffer above. Setting the real one also
    // clears the badbit that null left; turning on exceptions before that would throw at once.
    rdbuf(&decrypt_);
    // A failure raised by a buffer is rethrown to the reader, not left as a stream state.
    exceptions(std::ios::badbit);
} catch (const zlib::zlib_error&) {
    throw std::runtime_error("initialize FuHongV5 zlib failed");
}

}  // namespace korvel
