#pragma once
// The data of bytes that must be exactly one gzip member, inflated by zlib,
// which checks the member's CRC-32 and length.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::testkit {

// Nothing when the bytes are not one whole member and nothing after it.
std::optional<std::string> inflate_one_gzip_member(std::string_view bytes);

}  // namespace korvel::testkit
