#pragma once
// The data of bytes that must be exactly one gzip member, inflated by zlib,
// which checks the member's CRC-32 and length.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::testkit {

// Nothing when the bytes are not one whole member and nothing after it.
std::optional<std::string> inflate_one_gzip_member(std::string_view bytes);

// The data of one zlib stream in the wrapper `window_bits` names (-15 raw,
// 15 zlib, 31 gzip); nothing when the stream does not end. `unread` receives
// the bytes left after its end.
std::optional<std::string> inflate_stream(std::string_view bytes, int window_bits, std::size_t* unread = nullptr);

}  // namespace korvel::testkit
