#pragma once
// A harness's bytes as one zlib stream, so that readers of compressed formats
// see the fuzzed bytes behind their inflater.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::fuzz {

inline std::string zlib_stream_of(const std::uint8_t* data, std::size_t size) {
    uLongf length = compressBound(static_cast<uLong>(size));
    std::string packed(length, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, data, static_cast<uLong>(size));
    packed.resize(length);
    return packed;
}

}  // namespace korvel::fuzz
