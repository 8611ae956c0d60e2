#pragma once
// Trimming of text read from files: the given bytes removed at both ends.
#include <string_view>

namespace korvel {

// Space, tab, carriage return and line feed: the blanks around names, values and lines.
inline constexpr std::string_view kLineBlanks = " \t\r\n";
// The line blanks and the double quote, for values that may arrive quoted.
inline constexpr std::string_view kLineBlanksAndQuote = " \t\r\n\"";
// The C library's white space: the line blanks, vertical tab and form feed.
inline constexpr std::string_view kCWhitespace = " \t\n\v\f\r";

// A view into `text` without the leading and trailing bytes that occur in
// `blanks`; empty when nothing else remains.
constexpr std::string_view trim_characters(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr std::string_view trim_whitespace(std::string_view text) { return trim_characters(text, kLineBlanks); }

}  // namespace korvel
