#pragma once
// Failure of the zlib stream wrappers: zlib's text for the code, then the detail.
#include <stdexcept>
#include <string>

namespace zlib {

class zlib_error : public std::runtime_error {
public:
    // msg may be null; the text is "<zlib's text for errcode>: <msg>".
    zlib_error(const char* msg, int errcode);
    int errcode;
};

// The failure of writing compressed bytes to the target stream, with the
// system's text for the errno the failed write left.
zlib_error output_write_failure();

}  // namespace zlib
