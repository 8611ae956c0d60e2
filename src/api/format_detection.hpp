#pragma once
// Decides which catalogue format a path holds before it is opened for real.
#include <filesystem>

#include "api/format_catalogue.hpp"
#include "platform/result.hpp"

namespace korvel {

Result<FormatDescriptor> detect_format(const std::filesystem::path& path);

// Fails, naming the extension to use, when a file of the format written under
// this name would not be detected as that format again.
Result<void> check_output_name(StructureId id, const std::filesystem::path& output);

// Runs the JSON shape probe over a file; the probe's id when the file parsed
// completely as one JSON value and the probe decided, else 0. A value nested
// deeper than any reader takes fails with "JSON nesting exceeds limit": no
// format's reader takes such a file, and guessing one by the extension would
// report some other fault of the file.
Result<StructureId> probe_json_file(const std::filesystem::path& path);

}  // namespace korvel
