#include "formats/schem/schem_varint_decode.hpp"

#include "platform/processor_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVEL_WORD_SHUFFLES 1
#endif

namespace korvel::schem {

bool word_shuffles_available() { return platform::processor_has_ssse3(); }

#ifdef KORVEL_WORD_SHUFFLES

// One shuffle puts each value's low and high byte into its 16-bit lane; the
// two seven-bit halves are then joined in every lane at once.
__attribute__((target("ssse3"))) ShortWords decode_short_words(const std::uint8_t* bytes, std::size_t size,
                                                                std::uint64_t wanted, std::uint32_t max,
                                                                std::uint16_t* out) {
    const __m128i low_bits = _mm_set1_epi16(0x7F);
    const __m128i high_bits = _mm_set1_epi16(0x7F00);
    // Short values stay below 16384, so a signed comparison with a limit clamped to 16 bits is exact.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(max < 0x7FFF ? max : 0x7FFF));
    ShortWords run;
    while (size - run.bytes >= 8 && wanted - run.values >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + run.bytes, 8);
        const ShortValuesPlan& plan = short_values_plan(word);
        if (plan.values == 0) break;
        const __m128i lanes = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(word)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.lanes.data())));
        const __m128i values =
            _mm_or_si128(_mm_and_si128(lanes, low_bits), _mm_srli_epi16(_mm_and_si128(lanes, high_bits), 1));
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(values, limit)) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + run.values), values);
        run.bytes += plan.bytes;
        run.values += plan.values;
    }
    return run;
}

#else

ShortWords decode_short_words(const std::uint8_t*, std::size_t, std::uint64_t, std::uint32_t, std::uint16_t*) {
    return ShortWords{};
}

#endif

}  // namespace korvel::schem
