// Outcomes of the inflating stream over hand-built zlib, gzip and raw deflate
// streams: header variants, checks, dictionaries, window sizes, corruption,
// truncation and the output cap. The expected outcomes were recorded from the
// stream as it stood before its decoder changed, so any change shows here.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nbt/io/izlibstream.hpp"

namespace {

using Bytes = std::string;

// These follow zlib's windowBits convention: 15 asks for a 32 KiB window, adding 32 accepts a zlib
// or a gzip header, adding 16 accepts gzip alone, and a negative value means raw deflate with no
// header and no check. Raw streams therefore carry nothing that could reveal altered bytes, which
// is why "raw corrupt late" ends as a plain eof.
constexpr int kAuto = 32 + 15;
constexpr int kZlib = 15;
constexpr int kGzip = 31;
constexpr int kRaw = -15;

// Text with long and short repeats, so matches reach far back and cross buffers.
Bytes payload(std::size_t size) {
    // A fixed seed and wrapping 32-bit arithmetic give the same text on every run, which the
    // recorded sizes depend on. The first step turns 7 into 3429651764, whose upper half 52332
    // leaves 49 modulo 97, and the number is even, so the text opens with "block 49 air;". A
    // shorter payload is the beginning of a longer one.
    Bytes s;
    std::uint32_t x = 7;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += "block " + std::to_string((x >> 16) % 97) + (x & 1 ? " stone;" : " air;");
    }
    // The last piece can run past the requested size, so the text is cut to exactly that many
    // bytes.
    s.resize(size);
    return s;
}

// Compresses in a single call and returns the bare deflate body; the callers below add the header
// and trailer themselves. The negative window bits keep zlib from writing its own. A dictionary
// has to be set after the init and before the first deflate call, and an empty one is skipped.
Bytes raw_deflate(const Bytes& plain, int level, int strategy, const Bytes& dictionary = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
    // Z_FINISH returns Z_STREAM_END in one call only if the whole output fits, so the buffer is
    // sized from deflateBound, which is asked after the init because it depends on the level and
    // strategy.
    Bytes out(deflateBound(&z, plain.size()) + 64, '\0');
    // The cast is there because next_in may be declared non-const; deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail, so that trailers are appended directly after the last compressed
    // byte.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lowest byte first, the order gzip uses for its time, CRC and length: 1700000000 is 0x6553F100
// and goes out as 00 F1 53 65.
void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Highest byte first, the order zlib uses for its Adler-32 values; the same 0x6553F100 would go
// out as 65 53 F1 00.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A CRC-32 starts from 0, whereas the Adler-32 below starts from 1; another start value would make
// every check written here wrong.
std::uint32_t crc_of(const Bytes& b) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

std::uint32_t adler_of(const Bytes& b) {
    return static_cast<std::uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Bits of the gzip header's flag byte. The case with flag 0x20 uses a bit outside this set, and
// the decoder is expected to refuse it.
constexpr unsigned kFhcrc = 2, kFextra = 4, kFname = 8, kFcomment = 16;

// The defaults describe a valid member, and each field spoils or extends one part of it. The cases
// fill it by position, so {0, true, 0, 1} changes only isize_add; reordering the fields would
// silently change what those cases build.
struct GzipParts {
    unsigned flags = 0;
    bool good_header_crc = true;
    std::uint32_t crc_xor = 0;
    std::uint32_t isize_add = 0;
};

// Builds the ten fixed header bytes, the optional fields in the order the format demands (extra,
// name, comment, header CRC), the deflate body, then the CRC and length of the plain text. The
// flag byte is written as given, so a flag without a matching branch sets the bit and adds no
// field.
Bytes gzip_member(const Bytes& plain, const GzipParts& parts = {}) {
    Bytes out = {'\x1f', '\x8b', '\x08', static_cast<char>(parts.flags)};
    // A constant modification time keeps the header, and any header CRC over it, identical from
    // run to run.
    put_le32(out, 1700000000u);
    out += '\x00';
    out += '\x03';
    // The extra field is a two-byte length of 6, then a subfield "AB" of length 2 holding "xy",
    // eight bytes in all. The explicit count keeps the embedded zeros, and the split literal stops
    // the hex escape from swallowing the A and B.
    if (parts.flags & kFextra) out += Bytes("\x06\x00" "AB\x02\x00xy", 8);
    // The count of 12 takes in the terminating zero, which the format needs to end the name. This
    // is the difference between 8208 and 8220 consumed bytes in the "gzip name" case.
    if (parts.flags & kFname) out += Bytes("house.schem\0", 12);
    if (parts.flags & kFcomment) out += Bytes("a comment\0", 10);
    // This CRC covers the header bytes written so far, so it has to come after the other optional
    // fields. Only its low 16 bits are stored; flipping bit 0 is enough to make it wrong.
    if (parts.flags & kFhcrc) {
        const std::uint32_t hcrc = crc_of(out) ^ (parts.good_header_crc ? 0u : 1u);
        out += static_cast<char>(hcrc & 0xFF);
        out += static_cast<char>((hcrc >> 8) & 0xFF);
    }
    out += raw_deflate(plain, 6, Z_DEFAULT_STRATEGY);
    // Both trailer values describe the uncompressed text. The CRC comes first, so a bad one is
    // reported at offset 8204 of 8208, before the length is read, and a bad length at 8208.
    put_le32(out, crc_of(plain) ^ parts.crc_xor);
    put_le32(out, static_cast<std::uint32_t>(plain.size()) + parts.isize_add);
    return out;
}

// Wraps a body in a two-byte header and an Adler-32 trailer. The body is compressed with a 32 KiB
// window whatever cmf says, so another cmf changes only what the header claims.
Bytes zlib_stream(const Bytes& plain, unsigned char cmf = 0x78, std::uint32_t adler_xor = 0) {
    Bytes out;
    out += static_cast<char>(cmf);
    unsigned flg = 0x80;  // level bits only
    // The two header bytes, read as one big-endian number, must be a multiple of 31. For 0x78 and
    // 0x80 that number is 30848, which leaves 3, so 28 is added and the flag byte becomes 0x9C. At
    // most 31 is added, so the dictionary bit 0x20 stays clear.
    flg += 31 - ((cmf * 256u + flg) % 31);
    out += static_cast<char>(flg);
    out += raw_deflate(plain, 9, Z_DEFAULT_STRATEGY);
    put_be32(out, adler_of(plain) ^ adler_xor);
    return out;
}

// Sets the dictionary bit and stores the dictionary's Adler-32 right after the header, so that a
// decoder can tell which dictionary it needs before the body begins.
Bytes zlib_with_dictionary(const Bytes& plain, const Bytes& dictionary) {
    Bytes out = {'\x78', '\x00'};
    unsigned flg = 0x20;
    // 0x7820 is already a multiple of 31, so the full 31 is added and the flag byte becomes 0x3F,
    // which still passes the check and keeps the dictionary bit.
    flg += 31 - ((0x78u * 256u + flg) % 31);
    out[1] = static_cast<char>(flg);
    put_be32(out, adler_of(dictionary));
    out += raw_deflate(plain, 6, Z_DEFAULT_STRATEGY, dictionary);
    put_be32(out, adler_of(plain));
    return out;
}

// Takes the stream by value, so the member and zlib streams shared between the cases stay intact.
// The index must lie inside the string.
Bytes with_byte(Bytes b, std::size_t at, unsigned char value) {
    b[at] = static_cast<char>(value);
    return b;
}

// One read of the whole stream, summarised: what came out, how it ended, the
// stream's own counters and how far it read its input.
std::string outcome(const Bytes& input, int window_bits, std::size_t bufsize, std::uint64_t cap, const Bytes& plain) {
    std::istringstream source(input);
    // Both buffers are built over the same source, but only the chosen one is read through the
    // istream. A cap of 0 selects the one constructed without a cap, whose recorded failures take
    // a different form.
    zlib::inflate_streambuf* buffer = nullptr;
    zlib::inflate_streambuf uncapped(source, bufsize, window_bits);
    zlib::inflate_streambuf capped(source, bufsize, window_bits, zlib::inflate_cap{cap});
    buffer = cap == 0 ? &uncapped : &capped;
    std::istream in(buffer);
    // An istream swallows exceptions thrown by its buffer and sets badbit; with badbit in the mask
    // it rethrows them. Without this line a decode failure would look like an ordinary end of
    // input.
    in.exceptions(std::ios::badbit);
    Bytes got;
    std::string ending;
    try {
        // A short last read sets failbit but still has a count, so its bytes are kept and the next
        // read ends the loop. When a read throws, its bytes are not appended; that is why failing
        // cases show multiples of 1000, such as 65000 out with 70000 produced.
        char piece[1000];
        while (in.read(piece, sizeof(piece)) || in.gcount() > 0) got.append(piece, static_cast<std::size_t>(in.gcount()));
        ending = "eof";
    } catch (const zlib::inflate_failure& e) {
        ending = std::string(e.what()) + " code " + std::to_string(e.code) + " '" + e.zlib_message + "'";
    } catch (const zlib::zlib_error& e) {
        ending = std::string("zlib_error ") + e.what();
    }
    // Text longer than the plain one also counts as differing, because compare clamps its range to
    // the plain size: 70015 bytes against 70000 are unequal.
    const bool prefix = plain.compare(0, got.size(), got) == 0;
    // The position is asked of the source's buffer, since tellg would give -1 once the source has
    // failed. It can lie beyond the consumed count because input is fetched in blocks: with "junk"
    // after a member, 8208 bytes are consumed and the input stands at 8212.
    return ending + " | out " + std::to_string(got.size()) + (prefix ? "" : " differs") + " | in " +
           std::to_string(buffer->compressed_consumed()) + " | produced " + std::to_string(buffer->decompressed_produced()) +
           (buffer->at_stream_end() ? " | end" : "") + " | input at " +
           std::to_string(source.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

// The cases are filled by position, so the field order matters. The expected text must match the
// whole summary built by outcome, separators included.
struct Case {
    const char* name;
    Bytes input;
    int window_bits;
    std::size_t bufsize;
    std::uint64_t cap;  // 0: uncapped
    const char* expected;
};

}  // namespace

TEST(InflateCases, OutcomesMatchTheRecordedOnes) {
    // 70000 bytes exceed both the 32 KiB window and the 65535 bytes one stored block can hold;
    // "raw stored" therefore needs two blocks of five extra bytes each, 70010 in all.
    const Bytes plain = payload(70000);
    // Becomes a second gzip member of 475 bytes. Decoding stops after the first one, so the output
    // stays at 70000 while the input may already stand at 8683.
    const Bytes other = payload(3000);
    const Bytes member = gzip_member(plain);
    const Bytes zl = zlib_stream(plain);
    // These are also the first 500 bytes of the plain text, so the compressor can match against
    // them from the start.
    const Bytes dictionary = payload(500);
    // Used as a cap, this shows the limit is inclusive: 70000 passes and 69999 fails. The produced
    // count can go beyond the cap before the failure is raised, as with 40314 against 40000.
    const std::uint64_t n = plain.size();
    // The offsets and sizes depend on the exact bytes the linked zlib's deflate emits, so a
    // library that compresses differently would change them even with an unchanged decoder. Here a
    // plain gzip member is 10 header bytes, an 8190-byte body and 8 trailer bytes.
    const std::vector<Case> cases = {
        {"gzip auto", member, kAuto, 32768, 0,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8208"},
        {"gzip only", member, kGzip, 32768, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8208"},
        {"gzip tiny buffers", member, kGzip, 7, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8208"},
        {"gzip name", gzip_member(plain, {kFname}), kAuto, 32768, 1u << 30,
         "eof | out 70000 | in 8220 | produced 70000 | end | input at 8220"},
        {"gzip extra name comment", gzip_member(plain, {kFextra | kFname | kFcomment}), kGzip, 32768, 0,
         "eof | out 70000 | in 8238 | produced 70000 | end | input at 8238"},
        {"gzip header crc", gzip_member(plain, {kFhcrc | kFname}), kGzip, 32768, 1u << 30,
         "eof | out 70000 | in 8222 | produced 70000 | end | input at 8222"},
        {"gzip bad header crc", gzip_member(plain, {kFhcrc, false}), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 12 code -3 'header crc mismatch' | out 0 | in 12 | produced 0 | input at 8210"},
        {"gzip bad header crc uncapped", gzip_member(plain, {kFhcrc, false}), kAuto, 32768, 0,
         "zlib_error data error: header crc mismatch | out 0 | in 12 | produced 0 | input at 8210"},
        {"gzip reserved flag", gzip_member(plain, {0x20}), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 4 code -3 'unknown header flags set' | out 0 | in 4 | produced 0 | input at 8208"},
        {"gzip method 7", with_byte(member, 2, 7), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 4 code -3 'unknown compression method' | out 0 | in 4 | produced 0 | input at 8208"},
        {"gzip two members", member + gzip_member(other), kGzip, 32768, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8683"},
        {"gzip two members small buffers", member + gzip_member(plain), kAuto, 4104, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8208"},
        {"gzip trailing bytes small buffers", member + "junk", kGzip, 64, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8212"},
        {"zlib trailing bytes small buffers", zl + "junk", kAuto, 64, 0,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7738"},
        {"gzip trailing bytes", member + "junk", kAuto, 32768, 1u << 30,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8212"},
        {"gzip bad crc", gzip_member(plain, {0, true, 1}), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 8204 code -3 'incorrect data check' | out 65000 | in 8204 | produced 70000 | input at 8208"},
        {"gzip bad crc uncapped", gzip_member(plain, {0, true, 0x100}), kAuto, 32768, 0,
         "zlib_error data error: incorrect data check | out 65000 | in 8204 | produced 70000 | input at 8208"},
        {"gzip bad isize", gzip_member(plain, {0, true, 0, 1}), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 8208 code -3 'incorrect length check' | out 65000 | in 8208 | produced 70000 | input at 8208"},
        {"gzip bad isize uncapped", gzip_member(plain, {0, true, 0, 1}), kAuto, 32768, 0,
         "zlib_error data error: incorrect length check | out 65000 | in 8208 | produced 70000 | input at 8208"},
        {"gzip as zlib", member, kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 2 code -3 'incorrect header check' | out 0 | in 2 | produced 0 | input at 8208"},
        {"zlib auto", zl, kAuto, 32768, 0,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7734"},
        {"zlib only", zl, kZlib, 32768, 1u << 30,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7734"},
        {"zlib tiny buffers", zl, kZlib, 5, 0,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7734"},
        {"zlib as gzip", zl, kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 2 code -3 'incorrect header check' | out 0 | in 2 | produced 0 | input at 7734"},
        {"zlib bad adler", zlib_stream(plain, 0x78, 1), kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 7734 code -3 'incorrect data check' | out 65000 | in 7734 | produced 70000 | input at 7734"},
        {"zlib bad adler uncapped", zlib_stream(plain, 0x78, 1), kAuto, 32768, 0,
         "zlib_error data error: incorrect data check | out 65000 | in 7734 | produced 70000 | input at 7734"},
        {"zlib trailing bytes", zl + "xyz", kZlib, 32768, 1u << 30,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7737"},
        {"zlib ends at a buffer's end", zl + zl, kZlib, zl.size(), 0,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7734"},
        {"zlib dictionary", zlib_with_dictionary(plain, dictionary), kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 0 code 2 '' | out 0 | in 0 | produced 0 | input at 8069"},
        {"zlib dictionary uncapped", zlib_with_dictionary(plain, dictionary), kAuto, 32768, 0,
         "zlib_error data error: inflate needs a preset dictionary | out 0 | in 0 | produced 0 | input at 8069"},
        {"zlib 256 byte window", zlib_stream(plain, 0x08), kZlib, 32768, 1u << 30,
         "eof | out 70000 | in 7734 | produced 70000 | end | input at 7734"},
        {"zlib window 64 KiB", zlib_stream(plain, 0x88), kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 2 code -3 'invalid window size' | out 0 | in 2 | produced 0 | input at 7734"},
        {"zlib bad check bits", with_byte(zl, 1, static_cast<unsigned char>(zl[1]) ^ 1), kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 2 code -3 'incorrect header check' | out 0 | in 2 | produced 0 | input at 7734"},
        {"zlib corrupt body", with_byte(zl, 300, static_cast<unsigned char>(zl[300]) ^ 0x55), kZlib, 32768, 1u << 30,
         "zlib decode failed at compressed offset 303 code -3 'invalid distance too far back' | out 0 | in 303 | produced 1297 | input at 7734"},
        {"zlib corrupt body uncapped", with_byte(zl, 300, static_cast<unsigned char>(zl[300]) ^ 0x55), kAuto, 32768, 0,
         "zlib_error data error: invalid distance too far back | out 0 | in 303 | produced 1297 | input at 7734"},
        {"zlib corrupt late", with_byte(zl, 5000, static_cast<unsigned char>(zl[5000]) ^ 0x21), kZlib, 4096, 1u << 30,
         "zlib decode failed at compressed offset 7734 code -3 'incorrect data check' | out 67000 differs | in 7734 | produced 70001 | input at 7734"},
        {"zlib corrupt late uncapped", with_byte(zl, 5000, static_cast<unsigned char>(zl[5000]) ^ 0x21), kAuto, 4096, 0,
         "zlib_error data error: incorrect data check | out 67000 differs | in 7734 | produced 70001 | input at 7734"},
        {"raw corrupt late", with_byte(raw_deflate(plain, 9, Z_DEFAULT_STRATEGY), 6000, 0xff), kRaw, 4096, 1u << 30,
         "eof | out 70015 differs | in 7728 | produced 70015 | end | input at 7728"},
        {"gzip corrupt body small buffers", with_byte(member, 300, static_cast<unsigned char>(member[300]) ^ 0x55), kGzip, 64, 3000,
         "zlib decode failed at compressed offset 302 code -3 'invalid distance too far back' | out 1000 | in 302 | produced 1215 | input at 320"},
        {"zlib corrupt body small buffers", with_byte(zl, 300, static_cast<unsigned char>(zl[300]) ^ 0x55), kZlib, 64, 0,
         "zlib_error data error: invalid distance too far back | out 1000 | in 303 | produced 1297 | input at 320"},
        {"gzip corrupt block type", with_byte(member, 10, 0x07), kGzip, 32768, 1u << 30,
         "zlib decode failed at compressed offset 11 code -3 'invalid block type' | out 0 | in 11 | produced 0 | input at 8208"},
        {"raw stored", raw_deflate(plain, 0, Z_DEFAULT_STRATEGY), kRaw, 32768, 1u << 30,
         "eof | out 70000 | in 70010 | produced 70000 | end | input at 70010"},
        {"raw fixed", raw_deflate(plain, 6, Z_FIXED), kRaw, 32768, 1u << 30,
         "eof | out 70000 | in 10689 | produced 70000 | end | input at 10689"},
        {"raw dynamic", raw_deflate(plain, 9, Z_DEFAULT_STRATEGY), kRaw, 4096, 0,
         "eof | out 70000 | in 7728 | produced 70000 | end | input at 7728"},
        {"raw stored bad length", with_byte(raw_deflate(plain, 0, Z_DEFAULT_STRATEGY), 3, 0x55), kRaw, 32768, 1u << 30,
         "zlib decode failed at compressed offset 5 code -3 'invalid stored block lengths' | out 0 | in 5 | produced 0 | input at 32768"},
        {"empty input", "", kAuto, 32768, 1u << 30,
         "zlib stream truncated at compressed offset 0 code -5 '' | out 0 | in 0 | produced 0 | input at 0"},
        {"empty input uncapped", "", kAuto, 32768, 0,
         "eof | out 0 | in 0 | produced 0 | input at 0"},
        {"output at the cap", member, kGzip, 32768, n,
         "eof | out 70000 | in 8208 | produced 70000 | end | input at 8208"},
        {"output over the cap", member, kGzip, 32768, n - 1,
         "zlib decoded size exceeds its cap at compressed offset 8208 code 1 '' | out 65000 | in 8208 | produced 70000 | end | input at 8208"},
        {"output over the cap small buffers", zl, kZlib, 1000, 40000,
         "zlib decoded size exceeds its cap at compressed offset 4621 code 0 '' | out 39000 | in 4621 | produced 40314 | input at 5000"},
    };
    // A mismatch does not stop the loop, so one run reports every case that changed, by name.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.input, c.window_bits, c.bufsize, c.cap, plain), c.expected) << c.name;
    }
}

// Every proper prefix of a small stream: the capped stream names the truncation
// at the end of the input; the uncapped one ends early with what it decoded, as
// much as recorded for each prefix.
std::string truncation_outcomes(const Bytes& whole, int window_bits, const Bytes& plain) {
    std::string decoded_sizes;
    // Starts at the empty prefix and stops one byte short of the whole stream, so each input lacks
    // at least its last byte.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes input = whole.substr(0, cut);
        const std::string at = std::to_string(cut);
        // The cap of 1 MiB is far above the 400 bytes of text, so truncation is the only failure
        // it can report.
        const std::string capped = outcome(input, window_bits, 64, 1u << 20, plain);
        // Searching backwards from position 0 tests for a prefix. The offset must equal the cut,
        // meaning that every byte available was consumed before the failure.
        EXPECT_EQ(capped.rfind("zlib stream truncated at compressed offset " + at + " code -5 '' | out ", 0), 0u) << capped;
        EXPECT_NE(capped.find(" | in " + at + " |"), std::string::npos) << capped;
        const std::string uncapped = outcome(input, window_bits, 64, 0, plain);
        EXPECT_EQ(uncapped.rfind("eof | out ", 0), 0u) << uncapped;
        EXPECT_EQ(uncapped.find("differs"), std::string::npos) << uncapped;
        // "eof | out " is ten characters long, so the digits from there to the next space are the
        // decoded size: "eof | out 400 | in" adds "400 ".
        decoded_sizes += uncapped.substr(10, uncapped.find(' ', 10) - 10) + " ";
    }
    return decoded_sizes;
}

// The expected lists hold one number per cut. Leading zeros are cuts before the first text byte
// can be decoded; the closing run of 400s covers cuts that lose only the end of the body or part
// of the trailer, nine for gzip and five for zlib, whose trailer is four bytes shorter.
TEST(InflateCases, EveryTruncationOfASmallStream) {
    const Bytes plain = payload(400);
    EXPECT_EQ(truncation_outcomes(gzip_member(plain, {kFname}), kGzip, plain),
              "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 2 4 5 7 8 10 11 12 14 14 20 21 22 24 25 26 33 34 46 47 61 62 73 74 76 89 102 103 118 129 130 140 146 157 159 159 173 174 186 187 201 202 202 204 230 241 243 243 268 271 285 286 286 299 299 313 313 327 332 341 341 354 354 369 370 382 382 396 396 397 400 400 400 400 400 400 400 400 400 ");
    EXPECT_EQ(truncation_outcomes(zlib_stream(plain), kAuto, plain),
              "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 2 4 5 7 8 10 11 12 14 14 20 21 22 24 25 26 33 34 46 47 61 62 64 74 88 89 102 103 118 129 130 144 146 157 159 159 167 174 186 187 201 202 202 228 230 231 243 243 270 271 285 286 286 295 299 313 313 327 340 341 341 354 354 359 370 382 382 396 397 397 400 400 400 400 400 ");
}

// A second member read after a restart from where the caller put the input.
TEST(InflateCases, RestartReadsTheNextStream) {
    const Bytes first = payload(50000);
    // Dropping seven bytes makes this differ from the start of the first text, so leftover output
    // from the first stream could not pass for it.
    const Bytes second = payload(20000).substr(7);
    const Bytes a = gzip_member(first);
    const Bytes b = zlib_stream(second);
    std::istringstream source(a + b);
    // Blocks of 4096 bytes need not end where the first stream does, so the buffer may already
    // have fetched bytes of the second.
    zlib::inflate_streambuf buffer(source, 4096, kGzip, zlib::inflate_cap{1u << 30});
    std::istream in(&buffer);
    in.exceptions(std::ios::badbit);
    Bytes got(first.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_EQ(got, first);
    // The read above asks for exactly the text's length and may return before the trailer has been
    // handled. Peeking once more drives the decoder through it to the stream's end, which the next
    // two checks rely on.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_TRUE(buffer.at_stream_end());
    EXPECT_EQ(buffer.compressed_consumed(), a.size());
    // A seek does nothing on a stream marked as failed, so the state is cleared first.
    source.clear();
    // Undoes any read-ahead by putting the input on the first byte of the second stream. This has
    // to come before the restart, which also switches the expected format from gzip to zlib.
    source.seekg(static_cast<std::streamoff>(a.size()));
    buffer.restart(kZlib);
    in.clear();
    // The extra parentheses keep this from being parsed as a function declaration. The iterators
    // read straight from the buffer until it reports the end.
    Bytes rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, second);
    // Both counters start again at the restart: they match the second stream alone, not the sum of
    // the two.
    EXPECT_EQ(buffer.compressed_consumed(), b.size());
    EXPECT_EQ(buffer.decompressed_produced(), second.size());
}
