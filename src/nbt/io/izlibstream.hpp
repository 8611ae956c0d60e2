#pragma once
// Input stream that inflates a zlib or gzip stream read from another stream,
// recognising the wrapper by its header. Input without either header fails
// with a zlib_error. Inflation is streamed through fixed buffers, so inputs of
// any size are read in constant memory.
//
// Decoding errors throw zlib::zlib_error out of the read operation (the stream
// sets badbit and rethrows); input that ends before the compressed stream does
// shows as end of file, i.e. a short read.
//
// ISA-L decodes the plain zlib and gzip streams of a seekable input;
// anything else it meets (corrupt or truncated data, a check that fails,
// output over the cap) sends the stream back to its start and to zlib, so
// every outcome and failure reads exactly as zlib reports it (but for a code
// zlib refuses as incomplete, see isal_inflater.hpp). ISA-L's output
// is passed on a buffer and a little later than zlib's would be, so a stream
// that fails never passed on more than zlib would have. Inputs that cannot
// seek, raw deflate and headers zlib judges differently are zlib's from the start.
//
// A capped buffer is strict instead, for formats read from untrusted files
// whose decoded size must stay bounded: a read error, input that ends inside
// the compressed stream, corrupt data and output beyond the cap each throw an
// inflate_failure that tells which and where; the formats word the messages.
#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "nbt/io/isal_inflater.hpp"
#include "nbt/io/zlib_error.hpp"

namespace zlib {

class inflate_failure : public std::runtime_error {
public:
    enum class kind { read_failed, truncated, corrupt, too_large };
    // The text is "zlib stream truncated at compressed offset N" and alike.
    inflate_failure(kind failure, std::uint64_t compressed_offset, int code, const char* zlib_message);

    kind failure;
    // Compressed bytes consumed when the failure arose.
    std::uint64_t compressed_offset;
    // zlib's result code and message text of a corrupt stream (the message may be empty).
    int code;
    std::string zlib_message;
};

// Upper bound on the decoded bytes of a capped buffer.
struct inflate_cap {
    std::uint64_t max_output;
};

class inflate_streambuf : public std::streambuf {
public:
    // window_bits as for inflateInit2: 32 + 15 detects zlib and gzip, 15 zlib, 31 gzip, -15 raw.
    explicit inflate_streambuf(std::istream& input, std::size_t bufsize = 32768, int window_bits = 32 + 15);
    // Strict reading, at most cap.max_output decoded bytes (see above).
    inflate_streambuf(std::istream& input, std::size_t bufsize, int window_bits, inflate_cap cap);
    ~inflate_streambuf() noexcept override;
    inflate_streambuf(const inflate_streambuf&) = delete;
    inflate_streambuf& operator=(const inflate_streambuf&) = delete;

    std::istream& get_istr() const noexcept { return input_; }
    // Starts a new compressed stream from the same input, keeping the buffers
    // and zlib's state; bytes left over from the previous stream are dropped.
    void restart(int window_bits);
    // Compressed bytes consumed and bytes produced so far.
    std::uint64_t compressed_consumed() const noexcept;
    std::uint64_t decompressed_produced() const noexcept;
    // True once the end of the compressed stream was decoded.
    bool at_stream_end() const noexcept { return stream_end_; }

protected:
    int_type underflow() override;

private:
    enum class engine { undecided, isal, zlib };

    void start_stream(int window_bits);
    // Decoding from the stream's first byte on, by the decoder given.
    void start_decoding(engine decoder);
    void choose_engine();
    // Decodes with ISA-L; false when the stream went back to zlib.
    bool isal_underflow(int_type& next);
    void replay_with_zlib();
    int_type zlib_underflow();
    bool refill_input();
    // Runs inflate once into the whole output buffer; returns the bytes produced.
    std::size_t inflate_step();
    [[noreturn]] void fail(inflate_failure::kind failure, int code) const;

    std::istream& input_;
    // Left uninitialised: zlib writes each buffer before it is read.
    std::size_t bufsize_;
    std::unique_ptr<char[]> in_;
    std::unique_ptr<char[]> out_;
    z_stream zstr_{};
    int window_bits_;
    engine engine_ = engine::undecided;
    isal_inflater isal_;
    // Where the current stream starts in the input, when the input can seek back.
    std::streampos stream_start_{-1};
    std::uint64_t isal_in_ = 0;
    std::uint64_t isal_out_ = 0;
    std::uint64_t isal_passed_ = 0;
    // ISA-L's output, decoded up to isal_end_, passed on up to isal_passed_end_.
    std::unique_ptr<char[]> isal_buffer_;
    std::size_t isal_passed_end_ = 0;
    std::size_t isal_end_ = 0;
    // Output zlib decodes again after a replay before it passes anything on.
    std::uint64_t replay_skip_ = 0;
    bool stream_end_ = false;
    bool input_ended_ = false;
    bool capped_ = false;
    std::uint64_t max_output_ = 0;
    std::uint64_t produced_total_ = 0;
};

class izlibstream : public std::istream {
public:
    explicit izlibstream(std::istream& input, std::size_t bufsize = 32768)
        : std::istream(&buf_), buf_(input, bufsize) {
        exceptions(std::ios::badbit);
    }

    std::istream& get_istr() const noexcept { return buf_.get_istr(); }
    inflate_streambuf& get_buf() noexcept { return buf_; }
    const inflate_streambuf& get_buf() const noexcept { return buf_; }

private:
    inflate_streambuf buf_;
};

}  // namespace zlib
