/*
 * Judges from a stream's first bytes whether ISA-L may decode it, then drives ISA-L over one
 * stream at a time. The wrapper isal_wrapper_for returns goes to reset, which selects the matching
 * check; run then decodes buffer by buffer. run and held_bytes dereference state_, which the first
 * reset creates, so a reset must come before either.
 */
#include "nbt/io/isal_inflater.hpp"

#include <isa-l/igzip_lib.h>

namespace zlib {
namespace {

constexpr unsigned char kGzipMagic1 = 0x1f;
constexpr unsigned char kGzipMagic2 = 0x8b;
constexpr unsigned char kDeflateMethod = 8;
// FHCRC and the reserved bits: zlib checks the header CRC and refuses reserved flags.
constexpr unsigned char kGzipFlagsForZlib = 0x02 | 0xe0;

bool plain_gzip_header(const unsigned char* head, std::size_t size) {
    // The size test comes first, so head is not read past its end; the flags sit in the fourth
    // byte.
    return size >= 4 && head[0] == kGzipMagic1 && head[1] == kGzipMagic2 && head[2] == kDeflateMethod &&
           (head[3] & kGzipFlagsForZlib) == 0;
}

// Deflate with a 32 KiB window, no preset dictionary and a valid check.
bool plain_zlib_header(const unsigned char* head, std::size_t size) {
    // 0x78 0x9c passes: 120 * 256 + 156 = 30876 = 31 * 996. 0x78 0x9d leaves a remainder of 1 and
    // is refused.
    return size >= 2 && head[0] == 0x78 && (head[1] & 0x20) == 0 && (head[0] * 256u + head[1]) % 31 == 0;
}

}  // namespace

std::optional<deflate_wrapper> isal_wrapper_for(int window_bits, const unsigned char* head, std::size_t size) {
    switch (window_bits) {
        case 15:
            if (plain_zlib_header(head, size)) return deflate_wrapper::zlib;
            break;
        case 31:
            if (plain_gzip_header(head, size)) return deflate_wrapper::gzip;
            break;
        case 32 + 15:
            if (plain_gzip_header(head, size)) return deflate_wrapper::gzip;
            if (size >= 2 && !(head[0] == kGzipMagic1 && head[1] == kGzipMagic2) && plain_zlib_header(head, size))
                return deflate_wrapper::zlib;
            break;
        default: break;
    }
    return std::nullopt;
}

isal_inflater::isal_inflater() = default;

isal_inflater::~isal_inflater() = default;

void isal_inflater::reset(deflate_wrapper wrapper) {
    if (!state_) {
        state_ = std::make_unique<inflate_state>();
        isal_inflate_init(state_.get());
    } else {
        isal_inflate_reset(state_.get());
    }
    // Set after the init, which puts the state at its defaults, and on each reset, since a reused
    // state may have served the other wrapper.
    switch (wrapper) {
        case deflate_wrapper::zlib: state_->crc_flag = ISAL_ZLIB; break;
        case deflate_wrapper::gzip: state_->crc_flag = ISAL_GZIP; break;
    }
}

isal_inflater::step isal_inflater::run(const unsigned char* in, std::size_t in_size, unsigned char* out,
                                       std::size_t out_size) {
    inflate_state& state = *state_;
    state.next_in = const_cast<unsigned char*>(in);
    // ISA-L counts in 32 bits, so both sizes must fit in them.
    state.avail_in = static_cast<std::uint32_t>(in_size);
    state.next_out = out;
    state.avail_out = static_cast<std::uint32_t>(out_size);
    const int ret = isal_inflate(&state);
    const std::size_t left = state.avail_in;
    // With in_size 10, a left of 4 means 6 consumed; a left of 13 means none consumed and 3
    // earlier bytes given back.
    return step{ret != ISAL_DECOMP_OK                        ? status::failed
                : state.block_state == ISAL_BLOCK_FINISH ? status::finished
                                                         : status::more,
                left <= in_size ? in_size - left : 0, out_size - state.avail_out, left > in_size ? left - in_size : 0};
}

std::size_t isal_inflater::held_bytes() const noexcept {
    // read_in_length counts bits, and a partly used byte counts as decoded: 19 bits held are 2
    // bytes.
    return static_cast<std::size_t>(state_->read_in_length / 8) + static_cast<std::size_t>(state_->tmp_in_size);
}

}  // namespace zlib
