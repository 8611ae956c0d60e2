#pragma once
// Decoding of Schem block data: palette indices as unsigned LEB128 values.
// Nearly all of them take one or two bytes (palettes stay below 16384
// entries), so eight bytes at a time are decoded by the pattern of their high
// bits, without a branch per value, by one byte shuffle where the processor
// has it (SSSE3, checked when running); a longer value goes on its own.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korvel::schem {

// Decodes the value whose first byte is at `bytes`; the caller makes sure
// its last byte, or five bytes, can be read. Returns the value's length, or 0
// for a value of more than five bytes or past 32 bits.
inline std::size_t decode_varint_at(const std::uint8_t* bytes, std::uint32_t& value) {
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        result |= static_cast<std::uint64_t>(bytes[i] & 0x7F) << (7 * i);
        if ((bytes[i] & 0x80) == 0) {
            if (result > 0xFFFFFFFFull) return 0;
            value = static_cast<std::uint32_t>(result);
            return i + 1;
        }
    }
    return 0;
}

// The values ending in eight bytes that start with a value, for one pattern
// of their high bits: how many end there and the bytes they take, and for
// each one the positions of its low and high byte, two lanes a value, laid
// out as a byte shuffle; kZeroLane stands for a byte of zero. No values when
// one of them is longer than two bytes or none ends.
struct ShortValuesPlan {
    static constexpr std::uint8_t kZeroLane = 0x88;
    std::uint8_t values = 0;
    std::uint8_t bytes = 0;
    std::array<std::uint8_t, 16> lanes{kZeroLane, kZeroLane, kZeroLane, kZeroLane, kZeroLane, kZeroLane,
                                       kZeroLane, kZeroLane, kZeroLane, kZeroLane, kZeroLane, kZeroLane,
                                       kZeroLane, kZeroLane, kZeroLane, kZeroLane};
};

// `continued` has bit i set when byte i has its high bit set.
constexpr ShortValuesPlan plan_short_values(unsigned continued) {
    ShortValuesPlan plan;
    std::uint8_t start = 0;
    std::uint8_t count = 0;
    for (std::uint8_t i = 0; i < 8; ++i) {
        if ((continued >> i) & 1) continue;
        if (i - start > 1) return ShortValuesPlan{};
        plan.lanes[2 * count] = start;
        if (i != start) plan.lanes[2 * count + 1] = i;
        ++count;
        start = static_cast<std::uint8_t>(i + 1);
    }
    plan.values = count;
    plan.bytes = start;
    return plan;
}

inline constexpr std::array<ShortValuesPlan, 256> kShortValuesPlans = [] {
    std::array<ShortValuesPlan, 256> plans{};
    for (unsigned continued = 0; continued < 256; ++continued) plans[continued] = plan_short_values(continued);
    return plans;
}();

inline const ShortValuesPlan& short_values_plan(std::uint64_t word) {
    // Gathers the high bit of byte i into bit i: the products do not overlap.
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    constexpr std::uint64_t kGather = 0x0102040810204080ull;
    return kShortValuesPlans[(((word >> 7) & kLowBits) * kGather) >> 56];
}

// How far decode_values got.
struct DecodedValues {
    std::size_t bytes = 0;
    std::uint64_t values = 0;
    // On a value of more than five bytes, past 32 bits or above max; the
    // values before it were handed over.
    bool failed = false;
};

// A sink of decoded values that writes them in order to an array; it offers
// room for eight at once, so that a word's values go straight to their place.
struct IndexWriter {
    std::uint16_t* out;

    void operator()(std::uint32_t value) { *out++ = static_cast<std::uint16_t>(value); }
    std::uint16_t* room_for_eight() { return out; }
    void advance(std::size_t written) { out += written; }
};

template <class Sink>
concept TakesEightAtOnce = requires(Sink& sink, std::size_t written) {
    { sink.room_for_eight() } -> std::same_as<std::uint16_t*>;
    sink.advance(written);
};

// Decodes the values of the word at `at` into to[0, 8) by `plan` (entries past
// its values come out 0); false when one of them is above max.
inline bool decode_short_values(const std::uint8_t* at, const ShortValuesPlan& plan, std::uint32_t max,
                                std::uint16_t* to) {
    if (plan.bytes == 8 && plan.values == 8) {
        // Eight values of one byte, as in runs of air: widened by the compiler's vectors.
        std::uint8_t largest = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            to[k] = at[k];
            largest = largest < at[k] ? at[k] : largest;
        }
        return largest <= max;
    }
    // A zero lane reads one of the bytes of zero past the word.
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), at, 8);
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        const std::uint8_t low = b[plan.lanes[2 * k] & 15];
        const std::uint8_t high = b[plan.lanes[2 * k + 1] & 15];
        const auto value = static_cast<std::uint16_t>((low & 0x7F) | ((high & 0x7F) << 7));
        to[k] = value;
        largest = largest < value ? value : largest;
    }
    return largest <= max;
}

// Where decode_short_words stopped.
struct ShortWords {
    std::size_t bytes = 0;
    std::uint64_t values = 0;
};

// Whether decode_short_words can run on this processor (byte shuffles).
bool word_shuffles_available();

// Decodes words of short values of bytes[0, size) into out, as long as eight
// bytes are left, `wanted` leaves room for eight values and every value of
// the word is short and at most max; the word where that fails is left, for
// the caller to decode value by value. Only where word_shuffles_available().
ShortWords decode_short_words(const std::uint8_t* bytes, std::size_t size, std::uint64_t wanted, std::uint32_t max,
                              std::uint16_t* out);

// Decodes at most `count` values of bytes[0, size), each at most `max`, and
// hands each to each(value) in order. With `whole`, the range ends with a
// value's last byte and is decoded to its end; else decoding stops where
// fewer than five bytes are left, before a value that may go on past them.
// A sink that TakesEightAtOnce may find anything past the values written,
// and has them decoded by decode_short_words when `shuffles`.
template <class Each>
DecodedValues decode_values(const std::uint8_t* bytes, std::size_t size, std::uint64_t count, std::uint32_t max,
                            bool whole, Each&& each, bool shuffles = word_shuffles_available()) {
    DecodedValues done;
    while (done.values < count) {
        const std::size_t left = size - done.bytes;
        const std::uint8_t* at = bytes + done.bytes;
        if constexpr (TakesEightAtOnce<std::remove_reference_t<Each>>) {
            if (shuffles) {
                const ShortWords run = decode_short_words(at, left, count - done.values, max, each.room_for_eight());
                each.advance(static_cast<std::size_t>(run.values));
                done.bytes += run.bytes;
                done.values += run.values;
                if (run.values != 0) continue;
            }
        }
        if (left >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            const ShortValuesPlan& plan = short_values_plan(word);
            const std::uint64_t wanted = count - done.values;
            bool decoded = false;
            if constexpr (TakesEightAtOnce<std::remove_reference_t<Each>>) {
                if (plan.values != 0 && wanted >= 8 && decode_short_values(at, plan, max, each.room_for_eight())) {
                    each.advance(plan.values);
                    decoded = true;
                }
            } else {
                std::array<std::uint16_t, 8> values;
                if (plan.values != 0 && plan.values <= wanted && decode_short_values(at, plan, max, values.data())) {
                    for (std::size_t k = 0; k < plan.values; ++k) each(static_cast<std::uint32_t>(values[k]));
                    decoded = true;
                }
            }
            if (decoded) {
                done.bytes += plan.bytes;
                done.values += plan.values;
                continue;
            }
        }
        if (left == 0 || (left < 5 && !whole)) break;
        std::uint32_t value = 0;
        const std::size_t length = decode_varint_at(at, value);
        if (length == 0 || value > max) {
            done.failed = true;
            break;
        }
        each(value);
        done.bytes += length;
        ++done.values;
    }
    return done;
}

}  // namespace korvel::schem
