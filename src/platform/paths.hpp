#pragma once
// Paths cross the exported boundary as UTF-8 and are native paths inside.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// NULL or empty text gives an empty path. Valid UTF-8 is decoded strictly; any
// other text is taken as the file system's narrow code page (on Linux: the bytes as they are).
std::filesystem::path path_from_utf8(const char* text);
std::filesystem::path path_from_utf8(std::string_view text);

// The path as narrow text in the file system's code page, for messages.
std::string narrow_path_text(const std::filesystem::path& path);

// The path as UTF-8 text, for messages that quote paths as UTF-8.
std::string utf8_path_text(const std::filesystem::path& path);

// The longest name of one folder entry the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// What a temporary name may add after its prefix: unique_name's
// "<pid>-<clock>-<counter>" (52 bytes at most) and a short extension.
inline constexpr std::size_t kUniqueTailBytes = 64;

// The prefix of a temporary or lock name beside the file `name`:
// "<lead><name><mark>" while it and kUniqueTailBytes more fit one entry's
// name. A longer name is cut on a character boundary and followed by "~" and
// a hash of the whole name, so the prefix stays the same for that name, tells
// whose it is, and differs from that of any other name cut the same way.
std::string sibling_name_prefix(std::string_view lead, std::string_view name, std::string_view mark);

}  // namespace korvel::platform
