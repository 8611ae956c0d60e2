/*
 * Wraps a zlib decompressing buffer in a std::istream and turns its failures into labelled
 * messages. A read that runs out of buffered output reaches underflow, which inflates more or
 * rethrows the failure as a std::runtime_error.
 */
#include "formats/community/inflate_input_stream.hpp"

#include <stdexcept>

namespace korvel {
namespace {

constexpr std::size_t kInflateChunkBytes = 65'536;


std::string failure_words(const zlib::inflate_failure& failure, const std::string& label) {
    const std::string at = "compressed offset " + std::to_string(failure.compressed_offset);
    switch (failure.failure) {
        case zlib::inflate_failure::kind::read_failed: return label + " 读取失败，" + at;
        case zlib::inflate_failure::kind::truncated: return label + " 压缩流被截断，" + at;
        case zlib::inflate_failure::kind::corrupt:
            // The numeric code stands in when zlib gave no message.
            return label + " 解压失败，" + at + ": " +
                   (failure.zlib_message.empty() ? std::to_string(failure.code) : failure.zlib_message);
        case zlib::inflate_failure::kind::too_large: return label + " 解压结果超过 2 GiB 限制";
    }
    return label + " 解压失败，" + at;
}

}  // namespace

// The function-level try is what can catch a failure of the base constructor. The handler uses the
// label parameter because label_ no longer exists there.
InflateStreamBuffer::InflateStreamBuffer(std::istream& compressed, int window_bits, std::string_view label) try
    : zlib::inflate_streambuf(compressed, kInflateChunkBytes, window_bits, zlib::inflate_cap{kInflateOutputCap}),
      label_(label) {
} catch (const zlib::zlib_error&) {
    throw std::runtime_error("初始化 " + std::string(label) + " 解压器失败");
}

InflateStreamBuffer::int_type InflateStreamBuffer::underflow() {
    try {
        return zlib::inflate_streambuf::underflow();
    } catch (const zlib::inflate_failure& failure) {
        throw std::runtime_error(failure_words(failure, label_));
    }
}

InflateInputStream::InflateInputStream(std::istream& compressed, int window_bits, std::string_view label)
    : std::istream(nullptr), buffer_(compressed, window_bits, label) {
    // The base starts without a buffer, which sets badbit; attaching buffer_ clears it. Enabling
    // exceptions first would throw at once.
    rdbuf(&buffer_);
    // With badbit in the mask, istream reads rethrow the buffer's own exception instead of just
    // setting a flag.
    exceptions(std::ios::badbit);
}

}  // namespace korvel
