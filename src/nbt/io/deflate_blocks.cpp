/*
 * Decodes DEFLATE blocks from an arbitrary bit offset and searches for offsets where a dynamic
 * block may start. The block loop reads 3 header bits, then runs the stored copy or the symbol
 * loop, whose Huffman tables are either a shared fixed set or rebuilt from the block's own header.
 * One template serves byte output and 16-bit output with history markers. Reads past the input
 * give zeros instead of failing, so bit offsets are compared with the input size to tell a cut-off
 * input from bad data. A literal/length table needs build() and then build_pairs() before symbols
 * are decoded with it.
 */
#include "nbt/io/deflate_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace zlib::deflate_blocks {
namespace {

constexpr int kMaxCodeBits = 15;
// Codes up to this long decode by one table lookup, longer ones bit by bit:
// literal/length codes are long and used most, distance codes shorter and
// code length codes at most 7 bits; a smaller table is quicker to build.
constexpr int kLitlenFastBits = 12;
constexpr int kDistanceFastBits = 10;
constexpr int kCodeLengthFastBits = 7;
constexpr std::size_t kLongestMatch = 258;
// Matches are copied in pieces of this many bytes, which may write past their end.
constexpr std::size_t kCopyPiece = 16;
// A length symbol with its distance takes at most this many bits.
constexpr std::uint64_t kLongestSymbolBits = 48;

// Indexed by symbol - 257: the base is the shortest length of the symbol, and the extra bits that
// follow its code are added to it. Symbol 266 is index 9, base 13 with 1 extra bit, so length 13
// or 14.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol, used like the length tables. The farthest reach is 24577 plus 13
// extra bits, 24577 + 8191 = 32768, which is exactly kWindowBytes.
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The header stores the 3-bit lengths in this order and may stop early; a header with 4 of them
// sets just symbols 16, 17, 18 and 0, and the others stay at length 0.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The first 13 bits of a non-final dynamic block (BFINAL, BTYPE, HLIT, HDIST)
// that can start a valid header: one lookup rejects most bit offsets.
constexpr std::array<bool, 8192> kPlausibleDynamicHead = [] {
    std::array<bool, 8192> table{};
    // The low 3 bits equal 4 for BFINAL 0 and BTYPE 2. The two 5-bit counts may be at most 29, as
    // 257 + 29 = 286 and 1 + 29 = 30 are the largest counts read_dynamic_codes takes. That leaves
    // 900 of the 8192 patterns.
    for (unsigned v = 0; v < table.size(); ++v) table[v] = (v & 7) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
    return table;
}();

// Bits of the input from a bit offset on: at least 57 valid, zeros past its end.
struct bit_input {
    const std::uint8_t* data;
    std::size_t size;

    std::uint64_t at(std::uint64_t bit) const noexcept {
        const std::size_t byte = static_cast<std::size_t>(bit >> 3);
        std::uint64_t v = 0;
        if (byte + 8 <= size) {
            std::memcpy(&v, data + byte, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        } else {
            // Fewer than 8 bytes are left, so they are gathered singly; a byte offset at or past
            // the end skips the loop and gives 0.
            for (std::size_t i = 0; i < 8 && byte + i < size; ++i) v |= std::uint64_t{data[byte + i]} << (8 * i);
        }
        // Up to 7 bits of the first byte are dropped here, hence the 57 valid bits out of 64.
        return v >> (bit & 7);
    }
    std::uint64_t bits() const noexcept { return std::uint64_t{size} * 8; }
};

// The strict rule serves the code length code and the search for block starts, where a looser one
// would let more false starts through. The other rule also lets through a set with no codes at
// all, for which decode() then returns -1.
enum class code_rule {
    complete,  // every code a prefix code with no room left
    zlibs,     // as zlib takes literal/length and distance codes: one code of one bit may leave room
};

// Codes are assigned with their first bit highest, but the input delivers that first bit lowest,
// so table indexes need the code turned round: 110 of length 3 becomes 011.
std::uint32_t reversed(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// A canonical Huffman code built from code lengths alone. Codes of up to FastBits bits are
// answered from fast_; longer ones are found by walking count_ and sorted_. The arrays start
// uninitialised, so build() must succeed before decode(), and build_pairs() must follow each
// build() before pair() is used, since build() leaves pairs_ as it was.
template <int FastBits>
class huffman_code {
public:
    // False for a set of lengths that is no code under the rule.
    bool build(const std::uint8_t* lengths, int symbols, code_rule rule) {
        count_.fill(0);
        for (int s = 0; s < symbols; ++s) ++count_[lengths[s]];
        // Symbols of length 0 have no code; left in, their count would shift the first code of
        // length 1 computed below.
        count_[0] = 0;
        // Counts the unused codes at the current length: it doubles with each extra bit and loses
        // the codes given out. Lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2 = 0, a complete code.
        // Below zero there are more codes than bit patterns.
        int left = 1;
        int longest = 0;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            left = (left << 1) - count_[length];
            if (left < 0) return false;
            if (count_[length] != 0) longest = length;
        }
        if (left > 0 && (rule == code_rule::complete || longest > 1)) return false;
        // Start of each length's run in sorted_, which lists symbols by code length and then by
        // symbol value, the order decode_long() counts in.
        std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
        for (int length = 1; length <= kMaxCodeBits; ++length) offset[length + 1] = offset[length] + count_[length];
        std::array<std::uint32_t, kMaxCodeBits + 1> next{};
        std::uint32_t code = 0;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            // The first code of a length follows the last one of the length before, with a zero
            // bit appended. For lengths 1, 2, 2 the codes are 0, 10 and 11.
            code = (code + count_[length - 1]) << 1;
            next[length] = code;
        }
        fast_.fill(0);
        for (int s = 0; s < symbols; ++s) {
            const int length = lengths[s];
            if (length == 0) continue;
            sorted_[offset[length]++] = static_cast<std::uint16_t>(s);
            const std::uint32_t c = next[length]++;
            // Slots that longer codes lead to stay 0, which sends decode() to the bitwise walk.
            if (length > FastBits) continue;
            // The symbol takes the low 9 bits, enough for 287, and the length the bits above. As
            // the length is at least 1, a real entry is never 0.
            const auto entry = static_cast<std::uint16_t>(length << 9 | s);
            // The bits after the code can be anything, so the entry is repeated at steps of
            // 2^length. Code 10 is reversed to 1 and fills slots 1, 5, 9 and so on.
            for (std::uint32_t k = reversed(c, length); k < fast_.size(); k += 1u << length) fast_[k] = entry;
        }
        return true;
    }

    // For a literal/length code: the entries of two literals whose codes
    // fit the fast bits together, so most literals take half a lookup.
    void build_pairs() {
        for (std::uint32_t i = 0; i < fast_.size(); ++i) {
            pairs_[i] = 0;
            const std::uint16_t first = fast_[i];
            const unsigned first_length = first >> 9;
            // Symbols above 255 are end-of-block or lengths and must go through the full path, so
            // they never form part of a pair.
            if (first == 0 || (first & 511) > 255 || first_length >= FastBits) continue;
            // The bits after the first code, with zeros where the fast bits end.
            const std::uint16_t second = fast_[i >> first_length];
            const unsigned second_length = second >> 9;
            // When both lengths together exceed FastBits, the second lookup relied on the
            // shifted-in zeros rather than on input bits, so its result cannot be used.
            if (second == 0 || (second & 511) > 255 || first_length + second_length > FastBits) continue;
            pairs_[i] = (first_length + second_length) << 16 | (second & 255u) << 8 | (first & 255u);
        }
    }

    // Two literals at the front of bits: the second in bits 8-15, their length
    // from bit 16; 0 when the front is no such pair.
    std::uint32_t pair(std::uint64_t bits) const noexcept { return pairs_[bits & (pairs_.size() - 1)]; }

    // The symbol at the front of bits and its length; -1 for no code.
    int decode(std::uint64_t bits, int& used) const noexcept {
        const std::uint16_t entry = fast_[bits & (fast_.size() - 1)];
        if (entry != 0) {
            used = entry >> 9;
            return entry & 511;
        }
        return decode_long(bits, used);
    }

private:
    int decode_long(std::uint64_t bits, int& used) const noexcept {
        // Walks the code one bit at a time from its start. At each length, first is the lowest
        // code of that length and index the number of shorter codes, so code - first below count
        // picks the symbol. With lengths 1, 2, 2 the bits 1, 0 fail at length 1 (1 - 0 is not
        // below 1), then match at length 2 with first 2 and index 1, giving sorted_[1].
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= kMaxCodeBits; ++length) {
            code |= static_cast<int>(bits & 1);
            bits >>= 1;
            const int count = count_[length];
            if (code - first < count) {
                used = length;
                return sorted_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    std::array<std::uint16_t, 1 << FastBits> fast_;
    std::array<std::uint32_t, 1 << FastBits> pairs_;
    std::array<std::uint16_t, kMaxCodeBits + 1> count_;
    std::array<std::uint16_t, 288> sorted_;
};

struct block_codes {
    huffman_code<kLitlenFastBits> litlen;
    huffman_code<kDistanceFastBits> distance;
};

// Built once, on first use; the language makes initialising a local static safe when several
// threads get here together.
const block_codes& fixed_codes() {
    static const block_codes codes = [] {
        block_codes fixed;
        // The 288 lengths include symbols 286 and 287, and the 32 distances below include 30 and
        // 31. They have no meaning, but without them the codes would not be complete;
        // decode_symbols() refuses them when they turn up.
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        fixed.litlen.build(lengths.data(), 288, code_rule::complete);
        fixed.litlen.build_pairs();
        std::array<std::uint8_t, 32> distances{};
        distances.fill(5);
        fixed.distance.build(distances.data(), 32, code_rule::complete);
        return fixed;
    }();
    return codes;
}

// A failure near the end of the input may come of the zeros read past it.
decode_status bad_or_short(const bit_input& in, std::uint64_t bit) {
    // Reaching within 48 bits of the end is enough to blame the end, since one symbol may look
    // that far ahead: 15 + 5 bits for a length and 15 + 13 for its distance.
    return bit + kLongestSymbolBits > in.bits() ? decode_status::out_of_input : decode_status::bad_data;
}

// The code lengths of a dynamic block, read from just after its 3 header bits.
decode_status read_dynamic_codes(const bit_input& in, std::uint64_t& bit, block_codes& codes, code_rule rule) {
    std::uint64_t v = in.at(bit);
    const int litlens = static_cast<int>(v & 31) + 257;
    const int distances = static_cast<int>((v >> 5) & 31) + 1;
    const int code_lengths = static_cast<int>((v >> 10) & 15) + 4;
    bit += 14;
    if (litlens > 286 || distances > 30) return decode_status::bad_data;
    std::uint8_t order_lengths[19] = {};
    // One load is enough: 19 lengths of 3 bits are 57 bits, just what at() guarantees.
    v = in.at(bit);
    for (int i = 0; i < code_lengths; ++i) order_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>((v >> (3 * i)) & 7);
    bit += 3 * static_cast<std::uint64_t>(code_lengths);
    huffman_code<kCodeLengthFastBits> length_code;
    if (!length_code.build(order_lengths, 19, code_rule::complete)) return bad_or_short(in, bit);
    // Literal/length and distance lengths are one sequence here, as a repeat may run across the
    // border between them.
    std::uint8_t lengths[286 + 30];
    const int total = litlens + distances;
    int have = 0;
    while (have < total) {
        v = in.at(bit);
        int used = 0;
        // No test for -1 is needed: the code is complete and its lengths are at most 7, so each
        // 7-bit pattern has an entry in the fast table.
        const int symbol = length_code.decode(v, used);
        v >>= used;
        bit += static_cast<std::uint64_t>(used);
        if (symbol < 16) {
            lengths[have++] = static_cast<std::uint8_t>(symbol);
        } else {
            std::uint8_t value = 0;
            int repeat = 0;
            if (symbol == 16) {
                // Symbol 16 repeats the previous length, and at the start there is none.
                if (have == 0) return bad_or_short(in, bit);
                value = lengths[have - 1];
                repeat = 3 + static_cast<int>(v & 3);
                bit += 2;
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(v & 7);
                bit += 3;
            } else {
                repeat = 11 + static_cast<int>(v & 127);
                bit += 7;
            }
            // Keeps the fill inside lengths, whose size is the largest total, 286 + 30.
            if (have + repeat > total) return bad_or_short(in, bit);
            std::fill_n(lengths + have, repeat, value);
            have += repeat;
        }
        if (bit > in.bits()) return decode_status::out_of_input;
    }
    // Without a code for symbol 256 the block could never end. At least 257 lengths have been
    // read, so this element is always set.
    if (lengths[256] == 0) return decode_status::bad_data;
    if (!codes.litlen.build(lengths, litlens, rule) || !codes.distance.build(lengths + litlens, distances, rule))
        return decode_status::bad_data;
    return decode_status::ok;
}

// Needs room for a piece past the match's end.
template <class Symbol>
void copy_match(Symbol* to, std::size_t distance, std::size_t length) {
    // The source may overlap the target, as a match can be longer than its distance.
    const Symbol* from = to - distance;
    constexpr std::size_t kStep = kCopyPiece / sizeof(Symbol);
    if (distance >= kStep) {
        // With a distance of at least one piece, the source of each piece is already written and
        // does not overlap its target. A 20-byte match writes 32 bytes; the 12 extra are
        // overwritten by later output or lie beyond the final size.
        for (std::size_t i = 0; i < length; i += kStep) std::memcpy(to + i, from + i, kCopyPiece);
        return;
    }
    // Shorter distances must go symbol by symbol, so that copies read what was just written:
    // distance 1 and length 5 repeat the last symbol five times.
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
}

// The bits of the input in a register, refilled a word at a time; zeros
// past the input's end, which the bit offset tells apart.
class bit_register {
public:
    bit_register(const bit_input& in, std::uint64_t bit)
        : data_(in.data), end_(in.data + in.size), next_(in.data + std::min<std::uint64_t>(bit >> 3, in.size)) {
        // Offsets past the end: the bytes skipped count as read.
        skipped_past_end_ = (bit >> 3) > in.size ? (bit >> 3) - in.size : 0;
        refill();
        // The register was filled from a whole byte, so the bits before the start go. At least 49
        // remain, enough for one full symbol.
        const unsigned drop = static_cast<unsigned>(bit & 7);
        bits_ >>= drop;
        count_ -= drop;
    }

    // At least 56 bits held afterwards.
    void refill() noexcept {
        // Adds as many whole bytes as fit without a loop. With 10 bits held, (63 - 10) >> 3 = 6
        // bytes are counted, making 58, and 10 | 56 is also 58. The bits of the word above that
        // count stay in the register and are ORed with the same values next time, which changes
        // nothing.
        if (end_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, next_, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < end_ ? *next_ : 0;
            bits_ |= byte << count_;
            ++next_;
            count_ += 8;
        }
    }
    std::uint64_t peek() const noexcept { return bits_; }
    unsigned held() const noexcept { return count_; }
    void drop(unsigned n) noexcept {
        bits_ >>= n;
        count_ -= n;
    }
    std::uint64_t offset() const noexcept {
        // Bytes taken so far, zeros past the end included, less the bits still held. A start at
        // bit 7 takes 7 bytes and drops 7 bits: 56 - 49 = 7.
        return (static_cast<std::uint64_t>(next_ - data_) + skipped_past_end_) * 8 - count_;
    }
    // True once zeros have been loaded, which does not mean they have been used; callers compare
    // offset() with the limit as well.
    bool past_end() const noexcept { return next_ > end_; }

private:
    const std::uint8_t* data_;
    const std::uint8_t* end_;
    const std::uint8_t* next_;
    std::uint64_t skipped_past_end_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

// The symbols of one block up to its end-of-block code.
template <class Symbol>
decode_status decode_symbols(const bit_input& in, std::uint64_t& bit, const block_codes& codes,
                             symbol_buffer<Symbol>& out, std::size_t max_output) {
    const std::uint64_t limit = in.bits();
    bit_register reg(in, bit);
    // The output size is kept in locals during the loop, so each way out must store it back
    // through set_size().
    std::size_t position = out.size();
    std::size_t room_end = position + out.room();
    Symbol* o = out.data();
    // Symbols written before the failure stay in the buffer, and bad data close to the end is
    // reported as missing input instead.
    const auto failed = [&](decode_status status) {
        bit = reg.offset();
        out.set_size(position);
        if (status == decode_status::bad_data) return bad_or_short(in, bit);
        return status;
    };
    for (;;) {
        // One check covers whatever a single pass can write: two literals, or a match of 258 with
        // the overrun of copy_match(). The output limit is tested here rather than per symbol, so
        // the output can pass max_output by the room left in the buffer.
        if (room_end - position < kLongestMatch + kCopyPiece) {
            out.set_size(position);
            if (position > max_output) return failed(decode_status::output_full);
            out.reserve_more(std::max<std::size_t>(position, 65536));
            // Growing may move the array, so the pointer and the end of the room are taken anew.
            o = out.data();
            room_end = position + out.room();
        }
        // A full symbol needs up to 48 bits and nothing below refills midway. Symbols made from
        // zeros past the end are caught at a later refill, at the end of the block or by failed().
        if (reg.held() < kLongestSymbolBits) {
            reg.refill();
            if (reg.past_end() && reg.offset() > limit) return failed(decode_status::out_of_input);
        }
        std::uint64_t v = reg.peek();
        if (const std::uint32_t two = codes.litlen.pair(v); two != 0) {
            o[position] = static_cast<Symbol>(two & 255);
            o[position + 1] = static_cast<Symbol>((two >> 8) & 255);
            position += 2;
            reg.drop(two >> 16);
            continue;
        }
        int used = 0;
        const int symbol = codes.litlen.decode(v, used);
        if (symbol < 256) {
            if (symbol < 0) return failed(decode_status::bad_data);
            o[position++] = static_cast<Symbol>(symbol);
            reg.drop(static_cast<unsigned>(used));
            continue;
        }
        if (symbol == 256) {
            reg.drop(static_cast<unsigned>(used));
            bit = reg.offset();
            out.set_size(position);
            return bit > limit ? decode_status::out_of_input : decode_status::ok;
        }
        if (symbol > 285) return failed(decode_status::bad_data);
        const int length_index = symbol - 257;
        unsigned taken = static_cast<unsigned>(used);
        v >>= used;
        const int length_extra = kLengthExtra[length_index];
        const std::size_t length = kLengthBase[length_index] + static_cast<std::size_t>(v & ((1u << length_extra) - 1));
        v >>= length_extra;
        taken += static_cast<unsigned>(length_extra);
        const int distance_symbol = codes.distance.decode(v, used);
        // The code for this distance may be incomplete or empty, which gives -1, or the fixed one,
        // which also yields 30 and 31.
        if (distance_symbol < 0 || distance_symbol >= 30) return failed(decode_status::bad_data);
        v >>= used;
        taken += static_cast<unsigned>(used);
        const int distance_extra = kDistanceExtra[distance_symbol];
        const std::size_t distance =
            kDistanceBase[distance_symbol] + static_cast<std::size_t>(v & ((1u << distance_extra) - 1));
        taken += static_cast<unsigned>(distance_extra);
        reg.drop(taken);
        // position counts the history already in the buffer, so a match may reach back into it but
        // not before its first symbol. After a full 32 KiB history this cannot fail, as distances
        // end at 32768.
        if (distance > position) {
            if (reg.past_end() && reg.offset() > limit) return failed(decode_status::out_of_input);
            return failed(decode_status::bad_data);
        }
        copy_match(o + position, distance, length);
        position += length;
    }
}

template <class Symbol>
decode_status decode_stored(const bit_input& in, std::uint64_t& bit, symbol_buffer<Symbol>& out) {
    // Stored data starts at the next whole byte: offset 11 moves to 16, and 16 stays.
    bit = (bit + 7) & ~std::uint64_t{7};
    if (bit + 32 > in.bits()) return decode_status::out_of_input;
    const std::uint64_t v = in.at(bit);
    const std::size_t length = v & 0xFFFF;
    // The length is followed by its complement; length 5 must come with 0xFFFA.
    if (length != (~(v >> 16) & 0xFFFF)) return decode_status::bad_data;
    bit += 32;
    if (bit + length * 8 > in.bits()) return decode_status::out_of_input;
    out.reserve_more(length);
    const std::uint8_t* from = in.data + (bit >> 3);
    Symbol* to = out.data() + out.size();
    // Copied one by one because the output symbols may be 16 bits wide.
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    out.set_size(out.size() + length);
    bit += length * 8;
    return decode_status::ok;
}

template <class Symbol>
decode_result decode_blocks_as(std::span<const std::uint8_t> bytes, std::uint64_t start_bit, std::uint64_t stop_bit,
                               symbol_buffer<Symbol>& out, std::size_t max_output) {
    const bit_input in{bytes.data(), bytes.size()};
    std::uint64_t bit = start_bit;
    block_codes dynamic;
    while (bit < stop_bit) {
        if (bit + 3 > in.bits()) return {decode_status::out_of_input, bit};
        const std::uint64_t head = in.at(bit);
        const bool final_block = (head & 1) != 0;
        // Works on a copy of the offset, so that a failing block leaves bit at its own start, the
        // end of the last whole block. Output of the failed block may still be in the buffer.
        std::uint64_t at = bit + 3;
        decode_status status = decode_status::bad_data;
        switch ((head >> 1) & 3) {
            case 0: status = decode_stored(in, at, out); break;
            case 1: status = decode_symbols(in, at, fixed_codes(), out, max_output); break;
            case 2:
                status = read_dynamic_codes(in, at, dynamic, code_rule::zlibs);
                if (status != decode_status::ok) break;
                // read_dynamic_codes() does not make the pairs, as the search for block starts has
                // no use for them.
                dynamic.litlen.build_pairs();
                status = decode_symbols(in, at, dynamic, out, max_output);
                break;
            default: break;
        }
        if (status != decode_status::ok) return {status, bit};
        bit = at;
        // Tested before the final flag, so a final block that passes the limit reports
        // output_full, not finished.
        if (out.size() > max_output) return {decode_status::output_full, bit};
        if (final_block) return {decode_status::finished, bit};
    }
    return {decode_status::ok, bit};
}

}  // namespace

void put_unknown_history(symbol_buffer<std::uint16_t>& out) {
    out.clear();
    out.reserve_more(kWindowBytes);
    // Markers run from 256 for the oldest position to 33023 for the newest, which fits 16 bits and
    // stays clear of the literals 0 to 255.
    for (std::size_t k = 0; k < kWindowBytes; ++k) out.data()[k] = static_cast<std::uint16_t>(kFirstMarker + k);
    out.set_size(kWindowBytes);
}

decode_result decode_blocks(std::span<const std::uint8_t> in, std::uint64_t start_bit, std::uint64_t stop_bit,
                            symbol_buffer<std::uint8_t>& out, std::size_t max_output) {
    return decode_blocks_as(in, start_bit, stop_bit, out, max_output);
}

decode_result decode_blocks(std::span<const std::uint8_t> in, std::uint64_t start_bit, std::uint64_t stop_bit,
                            symbol_buffer<std::uint16_t>& out, std::size_t max_output) {
    return decode_blocks_as(in, start_bit, stop_bit, out, max_output);
}

std::optional<std::uint64_t> find_dynamic_block(std::span<const std::uint8_t> bytes, std::uint64_t from_bit,
                                                std::uint64_t to_bit) {
    const bit_input in{bytes.data(), bytes.size()};
    block_codes codes;
    for (std::uint64_t bit = from_bit; bit < to_bit; ++bit) {
        if (!kPlausibleDynamicHead[in.at(bit) & 8191]) continue;
        std::uint64_t at = bit + 3;
        // Judges the header alone and decodes no symbols, so the offset returned is a candidate
        // that may still turn out not to be a block.
        if (read_dynamic_codes(in, at, codes, code_rule::complete) == decode_status::ok) return bit;
    }
    return std::nullopt;
}

}  // namespace zlib::deflate_blocks
