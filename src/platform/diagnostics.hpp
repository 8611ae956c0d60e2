#pragma once
// Diagnostic lines on standard error; written only when a switch asks for them.
#include <string_view>

namespace korvel::platform {

// Writes the line and a line feed to standard error as one write, so lines from
// several threads never interleave.
void diagnostic_line(std::string_view line);

}  // namespace korvel::platform
