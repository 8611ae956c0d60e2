#pragma once
// Exact reads from a decoded byte stream that count the bytes consumed, so
// that a stream ending early names the field and the decoded offset where it
// began. Failures are std::runtime_error texts beginning with the label.
#include <cstdint>
#include <cstddef>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>

namespace korvel {

// The name of a field in messages: a fixed text, or "block #" + index + " dx"
// and alike, spelled out only when a message needs it.
struct FieldName {
    FieldName(std::string_view fixed) : head(fixed) {}  // NOLINT: a plain text is a name
    FieldName(const char* fixed) : head(fixed) {}       // NOLINT
    FieldName(std::string_view head_text, std::uint64_t number, std::string_view tail_text)
        : head(head_text), index(number), tail(tail_text), indexed(true) {}
    std::string text() const;

    std::string_view head;
    std::uint64_t index = 0;
    std::string_view tail;
    bool indexed = false;
};

struct DecodedStreamCursor {
    std::streambuf& input;
    std::string label;
    std::uint64_t offset = 0;  // decoded bytes consumed so far
};

// Fills destination completely or throws label + " " + what + " 被截断，decoded offset " + start.
void read_exact_bytes(DecodedStreamCursor& cursor, std::span<char> destination, const FieldName& what);
// A text of length bytes, grown 64 KiB at a time as bytes arrive, so a
// length the stream cannot back costs no more than what it holds.
std::string read_exact_text(DecodedStreamCursor& cursor, std::uint64_t length, const FieldName& what);
void skip_exact_bytes(DecodedStreamCursor& cursor, std::uint64_t length, const FieldName& what);

// A little-endian integer of the stream.
template <typename Integer>
Integer read_le(DecodedStreamCursor& cursor, const FieldName& what) {
    unsigned char bytes[sizeof(Integer)];
    read_exact_bytes(cursor, std::span(reinterpret_cast<char*>(bytes), sizeof bytes), what);
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(Integer); i-- > 0;) value = (value << 8) | bytes[i];
    return static_cast<Integer>(value);
}

}  // namespace korvel
