// The pool decoder of palette indices against the one-thread reader: the
// same values, the same reads failing, for streams handed over in pieces of
// every size, so values and whole reads cross the pieces' borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/thread_pool.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "formats/schem/schem_parallel_indices.hpp"
#include "formats/schem/schem_varint_decode.hpp"

namespace korvel {
namespace {

// Hands out a byte string in pieces of a fixed size.
class PiecewiseSource final : public schem::VarintSource {
public:
    PiecewiseSource(std::string bytes, std::size_t piece) : VarintSource(piece), bytes_(std::move(bytes)) {}

    bool refill() override {
        position_ = 0;
        filled_ = std::min(capacity_, bytes_.size() - next_);
        std::copy_n(bytes_.data() + next_, filled_, buffer_);
        next_ += filled_;
        return filled_ != 0;
    }

private:
    std::string bytes_;
    std::size_t next_ = 0;
};

void put_leb128(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// What a sequence of reads gave: each read's success, and the values of the
// successful ones; then whether any byte was left.
struct Outcome {
    std::vector<bool> reads;
    std::vector<std::uint16_t> values;
    bool more = false;
    bool operator==(const Outcome&) const = default;
};

// Reads the counts one after the other with read(values), stopping at the
// first failure, then asks more() whether any byte is left.
template <class Read, class More>
Outcome read_in_counts(const std::vector<std::size_t>& counts, Read&& read, More&& more) {
    Outcome outcome;
    for (const std::size_t count : counts) {
        std::vector<std::uint16_t> values(count);
        outcome.reads.push_back(read(std::span<std::uint16_t>(values)));
        if (!outcome.reads.back()) return outcome;
        outcome.values.insert(outcome.values.end(), values.begin(), values.end());
    }
    outcome.more = more();
    return outcome;
}

Outcome read_serially(const std::string& bytes, std::size_t piece, const std::vector<std::size_t>& counts,
                      std::uint16_t max) {
    PiecewiseSource source(bytes, piece);
    return read_in_counts(
        counts, [&](std::span<std::uint16_t> values) { return source.read_indices(values, max); },
        [&] {
            std::uint8_t extra = 0;
            return source.read_byte(extra);
        });
}

Outcome read_on_pool(const std::string& bytes, std::size_t piece, const std::vector<std::size_t>& counts,
                     std::uint16_t max, detail::BoundedThreadPool& pool) {
    PiecewiseSource source(bytes, piece);
    schem::ParallelIndexDecoder decoder(source, pool);
    return read_in_counts(
        counts, [&](std::span<std::uint16_t> values) { return decoder.read_indices(values, max); },
        [&] { return decoder.has_more(); });
}

// `count` values of one, two and three bytes (half of them in runs below
// 100), up to 60,000, some written longer than needed.
std::string mixed_stream(int count, std::vector<std::uint16_t>& values) {
    std::string bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto value = static_cast<std::uint16_t>((i / 64) % 2 == 0 ? (state >> 24) % 100 : (state >> 8) % 60'001);
        values.push_back(value);
        std::string encoded;
        put_leb128(encoded, value);
        // Now and then the same value with continuation bytes of zero bits, up to five bytes.
        while (state % 97 == 0 && encoded.size() < 5) {
            encoded.back() = static_cast<char>(encoded.back() | 0x80);
            encoded.push_back(0);
        }
        bytes += encoded;
    }
    return bytes;
}

// `count` values up to `largest` written in their shortest form, after
// `lead` values of one byte, so that values of two bytes cross eight-byte words.
std::string short_stream(int count, std::uint16_t smallest, std::uint16_t largest, int lead,
                         std::vector<std::uint16_t>& values) {
    std::string bytes(static_cast<std::size_t>(lead), '\x03');
    values.assign(static_cast<std::size_t>(lead), 3);
    std::uint32_t state = 777;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        values.push_back(static_cast<std::uint16_t>(smallest + (state >> 8) % (largest - smallest + 1u)));
        put_leb128(bytes, values.back());
    }
    return bytes;
}

std::string short_stream(int count, std::uint16_t smallest, std::uint16_t largest, int lead = 0) {
    std::vector<std::uint16_t> values;
    return short_stream(count, smallest, largest, lead, values);
}

// `bytes` with `inserted` placed after the first value ending at or after `near`.
std::string inserted_after_value(std::string bytes, std::size_t near, const std::string& inserted) {
    while ((static_cast<unsigned char>(bytes[near]) & 0x80) != 0) ++near;
    return bytes.insert(near + 1, inserted);
}

struct StreamCase {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> counts;
    std::uint16_t max;
    bool all_read;
    std::vector<std::size_t> pieces;
};

std::vector<StreamCase> stream_cases(std::vector<std::uint16_t>& large_values) {
    std::vector<std::uint16_t> small_values;
    const std::string small = mixed_stream(5'000, small_values);
    const std::string large = mixed_stream(400'000, large_values);
    const std::vector<std::size_t> small_reads{1, 7, 1'500, 1'024, 1'500, 968};
    const std::vector<std::size_t> large_reads{1, 7, 133'333, 4'096, 100'000, 162'563};
    const std::vector<std::size_t> pieces{1, 3, 5, 8, 13, 1'024, 65'537};
    std::string above_max;
    put_leb128(above_max, 60'001);
    std::string cut_in_value = small;
    cut_in_value.back() = static_cast<char>(0x81);
    return {
        {"small stream", small, small_reads, 60'000, true, pieces},
        {"large stream", large, large_reads, 60'000, true, {4'096, 1 << 20}},
        {"one more byte", small + std::string(1, '\0'), small_reads, 60'000, true, pieces},
        {"value above max, early", inserted_after_value(small, 20, above_max), small_reads, 60'000, false, pieces},
        {"value above max, late", inserted_after_value(large, 360'000, above_max), large_reads, 60'000, false,
         {4'096, 1 << 20}},
        {"six-byte value", inserted_after_value(small, 5'000, "\x80\x80\x80\x80\x80\x01"), small_reads, 60'000,
         false, pieces},
        {"value past 32 bits", inserted_after_value(small, 2'500, "\xFF\xFF\xFF\xFF\x7F"), small_reads, 60'000,
         false, pieces},
        {"cut inside the last value", cut_in_value, small_reads, 60'000, false, pieces},
        {"one value short", small.substr(0, small.size() - 1), small_reads, 60'000, false, pieces},
        {"empty", std::string(), {3}, 60'000, false, pieces},
        {"only single bytes", std::string(100'000, '\x05'), {1, 99'998, 1}, 5, true, pieces},
        {"two-byte values across words", short_stream(4'999, 128, 16'383, 1), small_reads, 16'383, true, pieces},
        {"one- and two-byte values", short_stream(5'000, 0, 399), small_reads, 399, true, pieces},
        {"three-byte value among short ones", inserted_after_value(short_stream(5'000, 0, 399), 2'001, "\x80\x80\x01"),
         small_reads, 16'384, true, pieces},
        {"two-byte value above max among short ones", inserted_after_value(short_stream(5'000, 0, 399), 3'003, "\x90\x03"),
         small_reads, 399, false, pieces},
        {"one-byte value above max among short ones", inserted_after_value(short_stream(5'000, 0, 100), 1'005, "\x65"),
         small_reads, 100, false, pieces},
        {"six-byte value among short ones",
         inserted_after_value(short_stream(5'000, 0, 399), 4'002, "\x80\x80\x80\x80\x80\x00"), small_reads, 399,
         false, pieces},
    };
}

TEST(SchemParallelIndices, DecodesAndFailsLikeTheSerialReaderForAnyPieceSize) {
    std::vector<std::uint16_t> values;
    const std::vector<StreamCase> cases = stream_cases(values);
    detail::BoundedThreadPool pool(4, 4);
    for (const StreamCase& c : cases) {
        for (const std::size_t piece : c.pieces) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome serial = read_serially(c.bytes, piece, c.counts, c.max);
            const Outcome pooled = read_on_pool(c.bytes, piece, c.counts, c.max, pool);
            EXPECT_EQ(pooled.reads, serial.reads);
            EXPECT_TRUE(pooled.values == serial.values);
            EXPECT_EQ(pooled.more, serial.more);
            EXPECT_EQ(std::find(serial.reads.begin(), serial.reads.end(), false) == serial.reads.end(), c.all_read);
        }
    }
    // The independently written values come back.
    const Outcome whole = read_on_pool(cases[1].bytes, 4'096, cases[1].counts, 60'000, pool);
    EXPECT_TRUE(whole.values == values);
    EXPECT_FALSE(whole.more);
}

// Values of one and two bytes, starting at every place within a word, come
// back as written from both decoders.
TEST(SchemParallelIndices, DecodesShortValuesAsWritten) {
    detail::BoundedThreadPool pool(4, 4);
    for (int lead = 0; lead < 8; ++lead) {
        std::vector<std::uint16_t> values;
        const std::string bytes = short_stream(3'000 - lead, 0, 16'383, lead, values);
        for (const std::size_t piece : {std::size_t{5}, std::size_t{13}, std::size_t{1'024}}) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", pieces of " + std::to_string(piece));
            const std::vector<std::size_t> reads{3, 1'000, 1'997};
            EXPECT_TRUE(read_serially(bytes, piece, reads, 16'383).values == values);
            EXPECT_TRUE(read_on_pool(bytes, piece, reads, 16'383, pool).values == values);
        }
    }
}

// What decode_values made of a whole stream: how far it got, and the values
// up to there.
struct Decoded {
    schem::DecodedValues done;
    std::vector<std::uint16_t> values;
    bool operator==(const Decoded& other) const {
        return done.bytes == other.done.bytes && done.values == other.done.values &&
               done.failed == other.done.failed && values == other.values;
    }
};

Decoded decode_stream(const std::string& bytes, std::uint64_t count, std::uint16_t max, int way) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Decoded decoded;
    if (way == 0) {
        decoded.done = schem::decode_values(data, bytes.size(), count, max, true,
                                            [&](std::uint32_t v) { decoded.values.push_back(static_cast<std::uint16_t>(v)); });
        return decoded;
    }
    decoded.values.resize(count);
    decoded.done = schem::decode_values(data, bytes.size(), count, max, true, schem::IndexWriter{decoded.values.data()},
                                        way == 2);
    decoded.values.resize(decoded.done.values);
    return decoded;
}

// Value by value, eight bytes at a time into an array, and by byte shuffles
// where the processor has them: the same values, failing at the same place.
TEST(SchemParallelIndices, DecodesAlikeByEveryWay) {
    struct Change {
        const char* name;
        std::string inserted;
        std::uint16_t max;
        bool fails;
    };
    const int ways = schem::word_shuffles_available() ? 3 : 2;
    for (int lead = 0; lead < 8; ++lead) {
        for (const std::uint16_t largest : {std::uint16_t{100}, std::uint16_t{999}}) {
            std::vector<std::uint16_t> values;
            const std::string bytes = short_stream(2'000 - lead, 0, largest, lead, values);
            const std::vector<Change> changes{
                {"none", "", largest, false},
                {"three-byte value", "\x80\x80\x01", 16'384, false},
                {"value above max", largest == 100 ? "\x65" : "\xE8\x07", largest, true},
                {"six-byte value", std::string("\x81\x80\x80\x80\x80\x00", 6), largest, true},
            };
            for (const Change& change : changes) {
                SCOPED_TRACE(std::string(change.name) + ", lead " + std::to_string(lead) + ", up to " +
                             std::to_string(largest));
                const std::string changed =
                    change.inserted.empty() ? bytes : inserted_after_value(bytes, 900 + 37 * lead, change.inserted);
                const Decoded reference = decode_stream(changed, 2'001, change.max, 0);
                EXPECT_EQ(reference.done.failed, change.fails);
                if (change.inserted.empty()) EXPECT_TRUE(reference.values == values);
                for (int way = 1; way < ways; ++way) EXPECT_TRUE(decode_stream(changed, 2'001, change.max, way) == reference);
            }
        }
    }
}

}  // namespace
}  // namespace korvel
