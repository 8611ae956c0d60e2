#pragma once
// Output stream that deflates everything written to it into another stream,
// with a zlib or gzip wrapper at a chosen level.
//
// close() finishes the compressed stream (trailer included) and flushes the
// target; a failure of deflate or of the target throws zlib::zlib_error there
// and marks this stream bad, so a broken output is never reported as written.
// Write errors during normal output throw the same way. The destructor closes
// too but swallows failures: call close() to learn about them.
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "nbt/io/zlib_error.hpp"

namespace zlib {

class deflate_streambuf : public std::streambuf {
public:
    // window_bits as for deflateInit2: 15 zlib, 31 gzip, -15 raw.
    explicit deflate_streambuf(std::ostream& output, std::size_t bufsize = 32768, int level = Z_DEFAULT_COMPRESSION,
                               int window_bits = 15, int mem_level = 8, int strategy = Z_DEFAULT_STRATEGY);
    ~deflate_streambuf() noexcept override;
    deflate_streambuf(const deflate_streambuf&) = delete;
    deflate_streambuf& operator=(const deflate_streambuf&) = delete;

    std::ostream& get_ostr() const noexcept { return output_; }
    // Writes the rest of the compressed stream and flushes the target; only the first call acts.
    void close();

protected:
    int_type overflow(int_type ch) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    // Deflates the pending input with the given flush mode and writes what comes out.
    void deflate_pending(int flush);
    void write_output(std::size_t bytes);
    void require_open() const;

    std::ostream& output_;
    std::vector<char> in_;
    std::vector<char> out_;
    z_stream zstr_{};
    bool closed_ = false;
};

class ozlibstream : public std::ostream {
public:
    explicit ozlibstream(std::ostream& output, int level = Z_DEFAULT_COMPRESSION, bool gzip = false,
                         std::size_t bufsize = 32768)
        : std::ostream(&buf_), buf_(output, bufsize, level, 15 + (gzip ? 16 : 0)) {
        exceptions(std::ios::badbit);
    }
    ~ozlibstream() noexcept override;

    std::ostream& get_ostr() const noexcept { return buf_.get_ostr(); }
    void close();

private:
    deflate_streambuf buf_;
};

}  // namespace zlib
