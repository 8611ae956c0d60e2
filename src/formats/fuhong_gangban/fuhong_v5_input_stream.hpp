#pragma once
// A FuHong V5 file read as the V4 JSON text it carries: the file's bytes are
// inflated 64 KiB at a time and its runes deciphered as the parser asks for text, so
// the payload is never held whole. Every irregularity is a std::runtime_error
// raised from inside a read.
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>

#include "nbt/io/izlibstream.hpp"

namespace korvel {

// A V5 payload holds at most this many bytes.
inline constexpr std::uint64_t kFuHongV5MaxPayloadBytes = std::uint64_t{1} << 31;

// Reads the inflated payload, checks it is strict UTF-8 and hands out the deciphered runes.
class FuHongV5DecryptBuffer : public std::streambuf {
public:
    explicit FuHongV5DecryptBuffer(std::streambuf& source);

protected:
    int_type underflow() override;

private:
    // The next payload byte; false at the payload's end. Inflate failures get the format's words.
    bool next_payload_byte(std::uint8_t& byte);
    // Deciphers one rune into out; false when the payload had just ended.
    bool decipher_next_rune(char* out, std::size_t& written);

    std::streambuf& source_;
    bool at_end_ = false;
    std::uint64_t rune_index_ = 0;
    std::uint64_t decoded_offset_ = 0;
    // Allocated once, left uninitialised: each buffer is written before it is read.
    std::unique_ptr<char[]> input_;
    std::size_t input_fill_ = 0;
    std::size_t input_position_ = 0;
    std::unique_ptr<char[]> output_;
};

class FuHongV5InputStream : public std::istream {
public:
    // Reads the zlib stream from compressed (a file or bytes in memory), which must outlive this stream.
    // Throws when zlib does not initialise.
    explicit FuHongV5InputStream(std::istream& compressed);

private:
    zlib::inflate_streambuf inflate_;
    FuHongV5DecryptBuffer decrypt_;
};

}  // namespace korvel
