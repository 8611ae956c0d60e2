#pragma once
// Editors on Windows start UTF-8 text with a byte order mark; the text
// readers skip it so that the first line or value reads as written.
#include <cstddef>
#include <string_view>

namespace korvel {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The length of the byte order mark `text` starts with: 3 or 0.
inline std::size_t byte_order_mark_length(std::string_view text) {
    return text.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
}

}  // namespace korvel
