/*
 * Joins zlib's text for a code with an optional detail; failed writes are reported under Z_ERRNO.
 */
#include "nbt/io/zlib_error.hpp"

#include <zlib.h>

#include <string>

#include "platform/output_file_buffer.hpp"

namespace zlib {

namespace {

std::string error_text(const char* msg, int errcode) {
    std::string text = zError(errcode);
    if (msg != nullptr) text += std::string(": ") + msg;
    return text;
}

}  // namespace

zlib_error::zlib_error(const char* msg, int errcode) : std::runtime_error(error_text(msg, errcode)), errcode(errcode) {}

zlib_error output_write_failure(const std::ostream& output, const char* action) {
    // The temporary string lives until the constructor returns, and std::runtime_error keeps its
    // own copy of the text.
    return zlib_error(korvel::platform::with_write_failure(action, output).c_str(), Z_ERRNO);
}

}  // namespace zlib
