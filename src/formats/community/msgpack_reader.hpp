#pragma once
// A pull decoder for the MessagePack block lists: it reads one value at a time
// from a seekable stream through a window of its own, tests every length
// against the bytes that remain before anything is allocated, and passes over
// values the layouts do not use without decoding them. Failures throw
// std::runtime_error with a label naming the value and the number of bytes
// consumed.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace korvel {

struct MsgpackScalar {
    enum class Kind { none, integer, string };
    Kind kind = Kind::none;
    std::int64_t integer = 0;
    std::string text;
};

class MsgpackReader {
public:
    static constexpr std::uint64_t kMaxItems = 8'388'608;
    static constexpr std::uint64_t kMaxStringBytes = 16'777'216;
    static constexpr int kMaxSkipDepth = 128;

    // Bytes read from the stream at a time.
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    // `size` is the input's length, measured by the caller; the stream stands
    // at its start and is read ahead of the values decoded.
    MsgpackReader(std::istream& input, std::uint64_t size);

    std::uint64_t offset() const { return offset_; }
    std::uint64_t remaining() const { return size_ - offset_; }

    std::uint8_t read_byte(std::string_view label);
    std::uint64_t read_be_uint(int bytes, std::string_view label);
    std::uint32_t read_array_header(std::string_view label);
    // The out-parameter readers fill values a caller keeps from entry to entry,
    // so their strings keep their capacity.
    void read_string(std::string_view label, std::string& text);
    std::int64_t read_int64(std::string_view label);
    void read_int_or_string(std::string_view label, MsgpackScalar& scalar);
    bool read_bool(std::string_view label);
    void skip_bytes(std::uint64_t count, std::string_view label);

    [[noreturn]] void fail(std::string_view label, std::string_view predicate = {}) const;

private:
    friend void skip_msgpack_value(MsgpackReader& reader, std::uint8_t marker, std::string_view label, int depth);

    bool integer_after_marker(std::uint8_t marker, std::string_view label, std::int64_t& value);
    bool string_after_marker(std::uint8_t marker, std::string_view label, std::string& text);
    void skip_sized(int length_bytes, std::uint64_t extra, std::string_view label);
    // Makes at least `count` (at most kWindowBytes) bytes readable at next_;
    // false when the stream ends first.
    bool fill(std::size_t count);
    std::size_t held() const { return static_cast<std::size_t>(end_ - next_); }

    std::istream& input_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::unique_ptr<char[]> window_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

// Skips the value whose marker was just read; the outermost skipped value has
// depth 0 and a value more than 128 levels below it fails.
void skip_msgpack_value(MsgpackReader& reader, std::uint8_t marker, std::string_view label, int depth);

}  // namespace korvel
