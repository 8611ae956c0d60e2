#pragma once
// Ends a zlib inflate stream on every way out of the scope that initialised
// it, exceptions included.
#include <zlib.h>

namespace korvel {

class InflateStreamGuard {
public:
    explicit InflateStreamGuard(z_stream& stream) : stream_(stream) {}
    ~InflateStreamGuard() { inflateEnd(&stream_); }
    InflateStreamGuard(const InflateStreamGuard&) = delete;
    InflateStreamGuard& operator=(const InflateStreamGuard&) = delete;

private:
    z_stream& stream_;
};

// Call only after inflateInit succeeded: the guard always ends the stream.
[[nodiscard]] inline InflateStreamGuard release_inflate_stream(z_stream& stream) { return InflateStreamGuard(stream); }

}  // namespace korvel
