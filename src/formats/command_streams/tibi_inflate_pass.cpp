/*
 * Inflates a raw DEFLATE stream from start to end in 64 KiB steps, once to measure it and once to
 * write it out unscrambled. Both passes share one loop, which hands each piece of output to a
 * single function that enforces the cap, captures the header and, when a spool target is given,
 * XORs and writes the bytes. The second pass needs the first one's result, since the key is made
 * from it and its length bounds what may be written.
 */
#include "formats/command_streams/tibi_inflate_pass.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "formats/common/inflate_stream_guard.hpp"

namespace korvel {
namespace {

constexpr std::size_t kPassBuffer = 65536;

struct SpoolTarget {
    const TibiPassResult& expected;
    const Md5Digest& key;
    std::ostream& out;
};

std::runtime_error truncated_at(std::uint64_t offset) {
    return std::runtime_error("TIBI raw DEFLATE is truncated at compressed offset " + std::to_string(offset));
}

// Handles output in stream order. The running decoded length is both the position of the first
// byte here and the count checked against the cap, so it is advanced last.
void take_output(TibiPassResult& result, std::uint64_t cap, std::uint8_t* bytes, std::size_t produced,
                 SpoolTarget* spool) {
    // The decoded length never passes the cap, so this subtraction cannot wrap, as adding the
    // produced bytes first might.
    if (produced > cap - result.decoded_length) {
        throw std::runtime_error("TIBI decoded payload exceeds " + std::to_string(cap / 1048576) + " MiB");
    }
    for (std::size_t i = 0; i < produced && result.header_captured < kTibiHeaderBytes; ++i) {
        result.header[result.header_captured++] = bytes[i];
    }
    if (spool != nullptr) {
        // Checked before writing, so the spool never grows beyond the measured length; a shorter
        // second pass is left to the caller to detect.
        if (result.decoded_length + produced > spool->expected.decoded_length) {
            throw std::runtime_error("TIBI input changed between raw DEFLATE passes (decoded size grew)");
        }
        const std::size_t header_left =
            result.decoded_length < kTibiHeaderBytes ? static_cast<std::size_t>(kTibiHeaderBytes - result.decoded_length) : 0;
        const std::size_t first = std::min(header_left, produced);
        // The 16-byte key starts at the first byte after the header and repeats across buffers. A
        // buffer starting at decoded offset 65536 begins at (65536 - 15) % 16 = 1. If the header
        // is still incomplete, first equals produced and the phase goes unused.
        std::size_t phase = static_cast<std::size_t>((result.decoded_length + first - kTibiHeaderBytes) % 16);
        for (std::size_t i = first; i < produced; ++i) {
            bytes[i] ^= spool->key[phase];
            phase = (phase + 1) % 16;
        }
        spool->out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(produced));
        if (!spool->out) throw std::runtime_error("TIBI temporary decoded spool write failed");
    }
    result.decoded_length += produced;
}

TibiPassResult run_pass(const TibiInputOpener& open, std::uint64_t cap, SpoolTarget* spool) {
    std::unique_ptr<std::istream> in = open();
    z_stream stream{};
    // Negative window bits select raw DEFLATE, without a zlib header or checksum, and a 32 KiB
    // window.
    if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("cannot initialize TIBI raw DEFLATE decoder");
    const InflateStreamGuard guard = release_inflate_stream(stream);
    std::vector<std::uint8_t> input(kPassBuffer);
    std::vector<std::uint8_t> output(kPassBuffer);
    TibiPassResult result;
    bool end_of_file = false;
    for (;;) {
        if (stream.avail_in == 0 && !end_of_file) {
            in->read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
            // A short last read also sets the fail bit, so only bad() counts as an error here.
            if (in->bad()) {
                throw std::runtime_error("TIBI input read failed at compressed offset " +
                                         std::to_string(result.compressed_consumed));
            }
            const auto got = static_cast<std::size_t>(in->gcount());
            // A file of exactly 65536 bytes fills the buffer, so its end is noticed only by the
            // next read, which returns nothing.
            if (got < input.size()) end_of_file = true;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        for (;;) {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const uInt before = stream.avail_in;
            const int status = inflate(&stream, Z_NO_FLUSH);
            const uInt consumed = before - stream.avail_in;
            result.compressed_consumed += consumed;
            const std::size_t produced = output.size() - stream.avail_out;
            // Taken before the status is looked at, because the call that reports the end of the
            // stream can also deliver its last bytes.
            take_output(result, cap, output.data(), produced, spool);
            if (status == Z_STREAM_END) return result;
            const bool exhausted = end_of_file && stream.avail_in == 0;
            if (status != Z_OK) {
                // zlib reports a buffer error when it can make no progress; with the input used
                // up, that means the stream stops before its end marker.
                if (status == Z_BUF_ERROR && exhausted) throw truncated_at(result.compressed_consumed);
                throw std::runtime_error("TIBI raw DEFLATE failed at compressed offset " +
                                         std::to_string(result.compressed_consumed));
            }
            if (produced > 0) break;
            if (consumed == 0) {
                if (exhausted) throw truncated_at(result.compressed_consumed);
                throw std::runtime_error("TIBI raw DEFLATE made no progress at compressed offset " +
                                         std::to_string(result.compressed_consumed));
            }
            // Input was consumed without output, for example a block header: go on with the rest,
            // or leave this loop to refill.
            if (stream.avail_in > 0) continue;
            if (end_of_file) throw truncated_at(result.compressed_consumed);
            break;
        }
    }
}

}  // namespace

TibiPassResult measure_tibi_payload(const TibiInputOpener& open, std::uint64_t cap) {
    return run_pass(open, cap, nullptr);
}

TibiPassResult spool_tibi_payload(const TibiInputOpener& open, std::uint64_t cap, const TibiPassResult& expected,
                                  const Md5Digest& key, std::ostream& spool) {
    SpoolTarget target{expected, key, spool};
    return run_pass(open, cap, &target);
}

}  // namespace korvel
