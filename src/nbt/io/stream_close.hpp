#pragma once
// Closing an output stream whose buffer may fail while finishing it.
#include <ios>
#include <ostream>

namespace zlib {

// Runs close_buffer(); when that throws, marks `stream` bad without letting
// its exception mask replace the original error, and rethrows that error.
template <class CloseBuffer>
void close_marking_bad(std::ostream& stream, CloseBuffer&& close_buffer) {
    try {
        close_buffer();
    } catch (...) {
        const std::ios::iostate mask = stream.exceptions();
        stream.exceptions(std::ios::goodbit);
        stream.setstate(std::ios::badbit);
        try {
            stream.exceptions(mask);  // sets the mask, then reports the bad state, which we already know
        } catch (const std::ios::failure&) {
        }
        throw;
    }
}

}  // namespace zlib
