#pragma once
// Diagnostic lines on standard error; written only when a switch asks for them.
#include <string_view>

namespace korvel::platform {

// Writes the line and a line feed to standard error as one write, so lines from
// several threads never interleave.
void diagnostic_line(std::string_view line);

// The switches of the diagnostic lines, read from the environment on each call
// (set to anything, even empty, is on):
// KORVEL_PROFILE: one timing line per conversion, placement or write stage;
bool profile_enabled();
// KORVEL_PROFILE_DETAIL: counters of the world side and the subchunk codec;
bool profile_detail_enabled();
// KORVEL_VERIFY: a checksum line of what a Schem placement wrote.
bool verify_enabled();

}  // namespace korvel::platform
