/*
 * Pulls counted bytes from a stream buffer into a caller's span, a new string or a discard buffer.
 * The two reads note the offset at which they start, loop over short results from sgetn, and
 * advance the shared cursor.offset by what actually arrived. Field names travel as pieces and
 * become text once a truncation has to be reported.
 */
#include "formats/community/decoded_stream_cursor.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace korvel {
namespace {

constexpr std::uint64_t kCursorPieceBytes = 65'536;

[[noreturn]] void throw_truncated(const DecodedStreamCursor& cursor, const FieldName& what, std::uint64_t start) {
    throw std::runtime_error(cursor.label + " " + what.text() + " 被截断，decoded offset " +
                             std::to_string(start));
}

}  // namespace

std::string FieldName::text() const {
    std::string text(head);
    // The flag, not the number, decides, so index 0 is still printed.
    if (indexed) text += std::to_string(index);
    text += tail;
    return text;
}

void read_exact_bytes(DecodedStreamCursor& cursor, std::span<char> destination, const FieldName& what) {
    const std::uint64_t start = cursor.offset;
    std::size_t filled = 0;
    while (filled < destination.size()) {
        const std::streamsize got = cursor.input.sgetn(destination.data() + filled,
                                                       static_cast<std::streamsize>(destination.size() - filled));
        if (got <= 0) throw_truncated(cursor, what, start);
        filled += static_cast<std::size_t>(got);
        cursor.offset += static_cast<std::uint64_t>(got);
    }
}

std::string read_exact_text(DecodedStreamCursor& cursor, std::uint64_t length, const FieldName& what) {
    const std::uint64_t start = cursor.offset;
    std::string text;
    while (text.size() < length) {
        // A length of 100,000 takes one piece of 65,536 and then one of 34,464.
        const std::size_t piece = static_cast<std::size_t>(std::min(kCursorPieceBytes, length - text.size()));
        const std::size_t filled = text.size();
        text.resize(filled + piece);
        const std::streamsize got = cursor.input.sgetn(text.data() + filled, static_cast<std::streamsize>(piece));
        if (got <= 0) throw_truncated(cursor, what, start);
        // A short read leaves part of the piece unfilled; trimming it makes the next piece
        // continue right after the last real byte.
        text.resize(filled + static_cast<std::size_t>(got));
        cursor.offset += static_cast<std::uint64_t>(got);
    }
    return text;
}

void skip_exact_bytes(DecodedStreamCursor& cursor, std::uint64_t length, const FieldName& what) {
    std::array<char, kCursorPieceBytes> discard;
    while (length > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCursorPieceBytes, length));
        read_exact_bytes(cursor, std::span(discard.data(), piece), what);
        length -= piece;
    }
}

}  // namespace korvel
