/*
 * Writes enciphered builds with the shared support helpers, reads them back through
 * FuHongV5InputStream, and compares either the whole text or the message of the exception. Damaged
 * inputs come from rewriting a good file's bytes or from asking the helper for a raw payload. The
 * last part leaves the cipher aside: it assembles zlib streams of zeros in memory and inflates
 * them under a cap, to check the limit to the byte.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/fuhong_gangban/fuhong_v5_input_stream.hpp"
#include "fuhong/fuhong_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string read_all(const std::filesystem::path& file) {
    std::ifstream compressed(file, std::ios::binary);
    FuHongV5InputStream stream(compressed);
    // The iterators pull from the stream buffer directly, so an exception thrown during a refill
    // reaches the caller; istream's own read functions would catch it and only set badbit.
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Turns a failed read into its message. A read that succeeds gives "no failure", so a missing
// exception shows as a readable mismatch; exceptions outside std::runtime_error still escape to
// the test.
std::string failure_reading(const std::filesystem::path& file) {
    try {
        read_all(file);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

class V5StreamTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
};

TEST_F(V5StreamTest, DeciphersAcrossRefills) {
    // Runes of one to four bytes, long enough that runes straddle the 64 KiB pieces
    // and the rune index runs on across refills.
    std::string text = "{\"BlocksList\":[\"minecraft:stone\"],";
    while (text.size() < 300000) text += "aé中😀";
    const auto file = dir / "long.fhbuild";
    // The opening is 34 bytes and each repeat adds 10, so the text ends at 300,004 bytes. Byte
    // 65,536 then falls between the two bytes of é, and byte 131,072 inside the four of 😀.
    fuhong_test::write_v5_text(text, file);
    EXPECT_EQ(read_all(file), text);
}

TEST_F(V5StreamTest, TrailingBytesAreIgnored) {
    const auto file = dir / "trailing.fhbuild";
    fuhong_test::write_v5_text("[1]", file);
    Bytes bytes = testkit::read_file_bytes(file);
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
    testkit::write_file_bytes(file, bytes);
    EXPECT_EQ(read_all(file), "[1]");
}

TEST_F(V5StreamTest, StreamFailures) {
    const auto no_payload = dir / "no_payload.fhbuild";
    const auto cut = dir / "cut.fhbuild";
    const std::string text = std::string(1000, 'x') + "é";
    fuhong_test::write_v5_files({{"raw", {}, no_payload}, {"encipher", Bytes(text.begin(), text.end()), cut}});
    EXPECT_EQ(failure_reading(no_payload), "FuHongV5 payload is empty");

    Bytes bytes = testkit::read_file_bytes(cut);
    // The last four bytes are the Adler-32 checksum, so cutting six also removes two bytes of
    // deflate data. The offset reported is the full length of what remains.
    bytes.resize(bytes.size() - 6);
    testkit::write_file_bytes(cut, bytes);
    EXPECT_EQ(failure_reading(cut), "FuHongV5 zlib stream truncated at compressed offset " + std::to_string(bytes.size()));

    const auto empty = dir / "empty.fhbuild";
    // A file of no bytes lacks even a zlib header and counts as truncated, unlike the first case,
    // whose stream is whole but inflates to nothing.
    testkit::write_file_bytes(empty, {});
    EXPECT_EQ(failure_reading(empty), "FuHongV5 zlib stream truncated at compressed offset 0");

    const auto garbage = dir / "garbage.fhbuild";
    testkit::write_file_bytes(garbage, {'{', '}', 0, 0});
    EXPECT_EQ(failure_reading(garbage).rfind("FuHongV5 zlib decode failed at compressed offset ", 0), 0u);
}

// Offsets name the first byte of the bad sequence: in {0x2A, 0xE4, 0x41} byte 2 is wrong, yet 1 is
// reported. A well-formed sequence with a forbidden value is called a "rune"; a bad lead or
// follower is not.
TEST_F(V5StreamTest, PayloadMustBeStrictUtf8) {
    // "a" enciphered at index 0 is 'a' ^ K[0]; the payloads below fail before any deciphering matters.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{0x2A, 0x2A, 0x2A, 0xC0, 0x80}, "FuHongV5 invalid UTF-8 rune at decoded offset 3"},     // overlong
        {{0x2A, 0xED, 0xA0, 0x80}, "FuHongV5 invalid UTF-8 rune at decoded offset 1"},           // surrogate
        {{0xF4, 0x90, 0x80, 0x80}, "FuHongV5 invalid UTF-8 rune at decoded offset 0"},           // above 0x10FFFF
        {{0x2A, 0x80}, "FuHongV5 invalid UTF-8 at decoded offset 1"},                            // bad lead
        {{0x2A, 0xE4, 0x41}, "FuHongV5 invalid UTF-8 at decoded offset 1"},                      // bad follower
        {{0x2A, 0x2A, 0xE4, 0xB8}, "FuHongV5 UTF-8 truncated at decoded offset 2"},              // cut sequence
        {{0x2A, 0x00}, "FuHongV5 invalid decrypted rune at rune index 1"},                       // 0 - 1 < 0
    };
    std::vector<fuhong_test::V5Job> jobs;
    for (std::size_t i = 0; i < cases.size(); ++i) jobs.push_back({"raw", cases[i].first, dir / std::to_string(i)});
    fuhong_test::write_v5_files(jobs);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(failure_reading(jobs[i].out), cases[i].second);
}

// Raw deflate blocks of `size` zero bytes, ended by a full flush: they stand
// alone, so copies of them follow one another in one stream.
Bytes flushed_zero_blocks(std::uint64_t size) {
    z_stream z{};
    // Negative window bits select raw deflate without header or checksum, so the pieces can share
    // one zlib wrapper.
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(size, 0);
    Bytes blocks(deflateBound(&z, static_cast<uLong>(size)) + 16);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = blocks.data();
    z.avail_out = static_cast<uInt>(blocks.size());
    // A full flush ends on a byte boundary and resets the window, so no later piece refers back
    // across a seam.
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    blocks.resize(blocks.size() - z.avail_out);
    deflateEnd(&z);
    return blocks;
}

// A zlib stream of `size` zero bytes: zlib's deflate of one mebibyte of zeros
// repeated, so gigabytes of input are never compressed.
Bytes zeros_stream(std::uint64_t size) {
    constexpr std::uint64_t kPiece = 1 << 20;
    constexpr unsigned char kFinalEmptyBlock[] = {0x03, 0x00};
    const Bytes piece_blocks = flushed_zero_blocks(kPiece);
    const std::vector<unsigned char> zeros(kPiece, 0);
    const uLong piece_adler = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(kPiece));
    Bytes stream = {0x78, 0x01};
    uLong adler = adler32(0, nullptr, 0);
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t piece = std::min(left, kPiece);
        const Bytes blocks = piece == kPiece ? piece_blocks : flushed_zero_blocks(piece);
        stream.insert(stream.end(), blocks.begin(), blocks.end());
        const uLong piece_sum =
            piece == kPiece ? piece_adler : adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(piece));
        // Combining needs only the two sums and the second length, so 2^31 bytes cost 2,048 short
        // steps.
        adler = adler32_combine(adler, piece_sum, static_cast<z_off_t>(piece));
        left -= piece;
    }
    // The flushed pieces carry no final-block mark, so inflate would go on expecting input without
    // this block. The checksum follows it in big-endian order, as the zlib format requires.
    stream.insert(stream.end(), std::begin(kFinalEmptyBlock), std::end(kFinalEmptyBlock));
    for (const int shift : {24, 16, 8, 0}) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

// Counts the output through one reused 64 KiB buffer, so 2 GiB of zeros is never held at once.
// Passing the cap throws out of sgetn.
std::uint64_t inflate_capped(const Bytes& stream, std::uint64_t cap) {
    std::istringstream input(std::string(stream.begin(), stream.end()));
    zlib::inflate_streambuf buffer(input, 65536, 15, zlib::inflate_cap{cap});
    std::vector<char> piece(65536);
    std::uint64_t total = 0;
    while (const auto got = buffer.sgetn(piece.data(), static_cast<std::streamsize>(piece.size()))) total += got;
    return total;
}

TEST(CappedInflate, CapIsInclusive) {
    const Bytes small = zeros_stream(10);
    EXPECT_EQ(inflate_capped(small, 10), 10u);
    EXPECT_THROW(inflate_capped(small, 9), zlib::inflate_failure);
    // The V5 payload cap itself: exactly 2^31 bytes pass, one more does not.
    const Bytes large = zeros_stream(kFuHongV5MaxPayloadBytes);
    EXPECT_EQ(inflate_capped(large, kFuHongV5MaxPayloadBytes), kFuHongV5MaxPayloadBytes);
    // EXPECT_THROW cannot look inside the exception, and a corrupt stream must not pass for a
    // reached cap.
    try {
        inflate_capped(large, kFuHongV5MaxPayloadBytes - 1);
        ADD_FAILURE() << "cap not enforced";
    } catch (const zlib::inflate_failure& failure) {
        EXPECT_EQ(failure.failure, zlib::inflate_failure::kind::too_large);
    }
}

}  // namespace
}  // namespace korvel
