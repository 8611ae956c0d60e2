#include "formats/common/json_chunk_classes.hpp"

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {
namespace {

#if defined(__SSE2__)

constexpr std::size_t kLaneBytes = 16;

std::uint64_t lane_bits(__m128i matches, std::size_t lane) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches))) << (lane * kLaneBytes);
}

__m128i bytes_equal(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }

JsonChunkClasses classify_lanes(const char* chunk) {
    JsonChunkClasses classes;
    // Setting bit 0x20 folds '[' onto '{' and ']' onto '}'.
    const __m128i case_bit = _mm_set1_epi8(0x20);
    for (std::size_t lane = 0; lane < kJsonChunkBytes / kLaneBytes; ++lane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + lane * kLaneBytes));
        const __m128i folded = _mm_or_si128(bytes, case_bit);
        const __m128i blanks = _mm_or_si128(_mm_or_si128(bytes_equal(bytes, ' '), bytes_equal(bytes, '\t')),
                                            _mm_or_si128(bytes_equal(bytes, '\n'), bytes_equal(bytes, '\r')));
        const __m128i opens = bytes_equal(folded, '{');
        const __m128i closes = bytes_equal(folded, '}');
        const __m128i structurals = _mm_or_si128(_mm_or_si128(opens, closes),
                                                 _mm_or_si128(bytes_equal(bytes, ','), bytes_equal(bytes, ':')));
        classes.quotes |= lane_bits(bytes_equal(bytes, '"'), lane);
        classes.backslashes |= lane_bits(bytes_equal(bytes, '\\'), lane);
        classes.blanks |= lane_bits(blanks, lane);
        classes.structurals |= lane_bits(structurals, lane);
        classes.opens |= lane_bits(opens, lane);
        classes.closes |= lane_bits(closes, lane);
    }
    return classes;
}

#else

enum ByteClass : unsigned char {
    kOtherByte,
    kQuoteByte,
    kBackslashByte,
    kBlankByte,
    kStructuralByte,
    kOpenByte,
    kCloseByte,
};

constexpr std::array<unsigned char, 256> byte_classes() {
    std::array<unsigned char, 256> table{};
    table['"'] = kQuoteByte;
    table['\\'] = kBackslashByte;
    for (const char c : {' ', '\t', '\n', '\r'}) table[static_cast<unsigned char>(c)] = kBlankByte;
    for (const char c : {',', ':'}) table[static_cast<unsigned char>(c)] = kStructuralByte;
    for (const char c : {'{', '['}) table[static_cast<unsigned char>(c)] = kOpenByte;
    for (const char c : {'}', ']'}) table[static_cast<unsigned char>(c)] = kCloseByte;
    return table;
}

constexpr std::array<unsigned char, 256> kByteClasses = byte_classes();

JsonChunkClasses classify_lanes(const char* chunk) {
    JsonChunkClasses classes;
    for (std::size_t i = 0; i < kJsonChunkBytes; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (kByteClasses[static_cast<unsigned char>(chunk[i])]) {
            case kQuoteByte: classes.quotes |= bit; break;
            case kBackslashByte: classes.backslashes |= bit; break;
            case kBlankByte: classes.blanks |= bit; break;
            case kStructuralByte: classes.structurals |= bit; break;
            case kOpenByte:
                classes.structurals |= bit;
                classes.opens |= bit;
                break;
            case kCloseByte:
                classes.structurals |= bit;
                classes.closes |= bit;
                break;
            default: break;
        }
    }
    return classes;
}

#endif

}  // namespace

JsonChunkClasses classify_json_chunk(const char* chunk) { return classify_lanes(chunk); }

// Adding the odd-positioned starts of the runs to the runs carries each such
// run away and leaves the even-positioned ones: within a run starting on an
// even byte the odd bytes after it are escaped, within one starting on an odd
// byte the even ones. A run that starts on an odd byte and reaches the end
// carries out, which is exactly when the next chunk's first byte is escaped.
std::uint64_t escaped_json_bytes(std::uint64_t backslashes, bool& carried) {
    constexpr std::uint64_t kEvenBytes = 0x5555555555555555ULL;
    const std::uint64_t first_escaped = carried ? 1 : 0;
    // An escaped backslash starts no run of its own.
    backslashes &= ~first_escaped;
    const std::uint64_t after_backslash = backslashes << 1 | first_escaped;
    const std::uint64_t odd_run_starts = backslashes & ~kEvenBytes & ~after_backslash;
    std::uint64_t even_runs = 0;
    carried = __builtin_add_overflow(odd_run_starts, backslashes, &even_runs);
    return (kEvenBytes ^ (even_runs << 1)) & after_backslash;
}

std::uint64_t prefix_parity(std::uint64_t bits) {
    for (int shift = 1; shift < static_cast<int>(kJsonChunkBytes); shift *= 2) bits ^= bits << shift;
    return bits;
}

}  // namespace korvel
