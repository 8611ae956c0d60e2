#pragma once
// Words of a command line: blanks separate them, and command names match
// whatever their letter case.
#include <cstddef>
#include <string_view>

namespace korvel {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// True when `word`, ASCII letters lowered, equals `lower`.
constexpr bool equals_lowered(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace korvel
