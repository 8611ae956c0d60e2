#include "nbt/io/zlib_error.hpp"

#include <zlib.h>

namespace zlib {

namespace {

std::string error_text(const char* msg, int errcode) {
    std::string text = zError(errcode);
    if (msg != nullptr) text += std::string(": ") + msg;
    return text;
}

}  // namespace

zlib_error::zlib_error(const char* msg, int errcode) : std::runtime_error(error_text(msg, errcode)), errcode(errcode) {}

}  // namespace zlib
