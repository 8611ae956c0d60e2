/*
 * Inflates a whole buffer in memory through zlib and gives data only when the stream reaches its
 * proper end.
 */
#include "support/gzip_member.hpp"

#include <zlib.h>

namespace korvel::testkit {

std::optional<std::string> inflate_one_gzip_member(std::string_view bytes) {
    std::size_t unread = 0;
    auto data = inflate_stream(bytes, 15 + 16, &unread);
    // Inflating stops at the end of the first member, so a second member or trailing bytes show up
    // as unread input.
    if (unread != 0) return std::nullopt;
    return data;
}

std::optional<std::string> inflate_stream(std::string_view bytes, int window_bits, std::size_t* unread) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string data;
    char piece[65536];
    int rc = Z_OK;
    // A full piece returns Z_OK and goes round again. Input cut short ends the loop with
    // Z_BUF_ERROR, which the check for Z_STREAM_END below turns into nothing.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        rc = inflate(&stream, Z_NO_FLUSH);
        data.append(piece, sizeof piece - stream.avail_out);
    }
    if (unread != nullptr) *unread = stream.avail_in;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::nullopt;
    return data;
}

}  // namespace korvel::testkit
