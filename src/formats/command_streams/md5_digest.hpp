#pragma once
// MD5 (RFC 1321) of several pieces taken as one text, through libmd.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace korvel {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5_digest(std::initializer_list<std::string_view> pieces);

}  // namespace korvel
