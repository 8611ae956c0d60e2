/*
 * Writes one length-prefixed, XOR-ed segment to a stream. The constructor records the position and
 * writes a placeholder, write fills a buffer that is flushed when more data meets it full, and
 * finish goes back to store the length. The stream must therefore be seekable, and finish must be
 * called explicitly, as destruction does not do it.
 */
#include "formats/command_streams/ibimport_segment_writer.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/output_file_buffer.hpp"

namespace korvel {

IbImportSegmentWriter::IbImportSegmentWriter(std::ostream& out)
    : out_(out), header_(out.tellp()), buffer_(std::make_unique<char[]>(kBufferBytes)) {
    const char header[6] = {'\x80', '\x80', '\x80', '\x80', '\x00', static_cast<char>(kIbImportWriterKey)};
    out_.write(header, sizeof header);
    if (!out_) throw std::runtime_error(platform::with_write_failure("写入 IBImport 段头失败", out_));
}

void IbImportSegmentWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (buffered_ == kBufferBytes) flush();
        const std::size_t n = std::min(bytes.size(), kBufferBytes - buffered_);
        char* to = buffer_.get() + buffered_;
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(bytes[i] ^ static_cast<char>(kIbImportWriterKey));
        buffered_ += n;
        total_ += n;
        bytes.remove_prefix(n);
    }
}

void IbImportSegmentWriter::flush() {
    if (buffered_ == 0) return;
    out_.write(buffer_.get(), static_cast<std::streamsize>(buffered_));
    if (!out_) throw std::runtime_error(platform::with_write_failure("写入 IBImport 段数据失败", out_));
    buffered_ = 0;
}

void IbImportSegmentWriter::finish() {
    if (finished_) return;
    flush();
    const std::ostream::pos_type end = out_.tellp();
    if (total_ > kMaxLength) throw std::runtime_error("IBImport 段长度超过 35-bit varint");
    std::array<char, 5> length{};
    // The first four bytes always carry the continuation bit, so the length fills the placeholder
    // exactly. A total of 300 becomes AC 82 80 80 00.
    for (std::size_t i = 0; i < 4; ++i) length[i] = static_cast<char>(((total_ >> (7 * i)) & 0x7F) | 0x80);
    length[4] = static_cast<char>((total_ >> 28) & 0x7F);
    out_.seekp(header_);
    out_.write(length.data(), length.size());
    // Returns to the end so that later output follows the segment.
    out_.seekp(end);
    if (!out_) throw std::runtime_error(platform::with_write_failure("回填 IBImport 段长度失败", out_));
    finished_ = true;
}

}  // namespace korvel
