#include "nbt/io/zlib_error.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace zlib {

namespace {

std::string error_text(const char* msg, int errcode) {
    std::string text = zError(errcode);
    if (msg != nullptr) text += std::string(": ") + msg;
    return text;
}

}  // namespace

zlib_error::zlib_error(const char* msg, int errcode) : std::runtime_error(error_text(msg, errcode)), errcode(errcode) {}

zlib_error output_write_failure() {
    const int cause = errno;
    std::string text = "writing the compressed output failed";
    if (cause != 0) text += std::string(": ") + std::strerror(cause);
    return zlib_error(text.c_str(), Z_ERRNO);
}

}  // namespace zlib
