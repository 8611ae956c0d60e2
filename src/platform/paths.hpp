#pragma once
// Paths cross the exported boundary as UTF-8 and are native paths inside.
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

}  // namespace korvel::platform
