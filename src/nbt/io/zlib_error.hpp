#pragma once
// Failure of the zlib stream wrappers: zlib's text for the code, then the detail.
#include <ostream>
#include <stdexcept>
#include <string>

namespace zlib {

class zlib_error : public std::runtime_error {
public:
    // msg may be null; the text is "<zlib's text for errcode>: <msg>".
    zlib_error(const char* msg, int errcode);
    int errcode;
};

// The failure of writing (or flushing) compressed bytes into `output`, with
// what the failed write is put down to: an output file's path and the
// system's reason, else the system's text for the errno it left.
zlib_error output_write_failure(const std::ostream& output,
                                const char* action = "writing the compressed output failed");

}  // namespace zlib
