#pragma once
// Base64 of RFC 4648 ("+" and "/", "=" padding, no line breaks) for the
// command texts of command-block settings.
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The decoded bytes, or nothing when the text is empty, not a whole number of
// groups, uses other characters, misplaces "=" or leaves pad bits set.
std::optional<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace korvel
