#pragma once
// Writes one IBImport segment: a 5-byte length placeholder and the key byte,
// the data XOR-ed through a 256 KiB buffer, and the length backfilled when
// the segment is finished. Failures are thrown.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

namespace korvel {

// The one key byte of every segment this library writes (any byte reads).
inline constexpr std::uint8_t kIbImportWriterKey = 0x5A;

class IbImportSegmentWriter {
public:
    static constexpr std::size_t kBufferBytes = 262144;
    static constexpr std::uint64_t kMaxLength = 34359738367ull;  // 2^35 - 1, five LEB128 bytes

    explicit IbImportSegmentWriter(std::ostream& out);

    void write(std::string_view bytes);
    // The data bytes written so far.
    std::uint64_t written() const { return total_; }
    void flush();
    void finish();

private:
    std::ostream& out_;
    std::ostream::pos_type header_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
    bool finished_ = false;
};

}  // namespace korvel
