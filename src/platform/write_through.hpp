#pragma once
// Writing a finished output into a device or a FIFO, which are written into
// as they are and never replaced by a file.
#include <filesystem>

namespace korvel::platform {

// Copies the whole of the file `source` into the open descriptor `target`;
// returns 0 or the errno of the failure. A FIFO whose reader went away fails
// with EPIPE instead of ending the process by SIGPIPE.
int copy_file_into(const std::filesystem::path& source, int target);

}  // namespace korvel::platform
