/*
 * Decodes MessagePack by reading a marker byte and letting its range decide what follows. The two
 * after_marker helpers take a marker already read and return false, with nothing further consumed,
 * when it is outside their family, so a caller can try one and then the other. Bytes come through
 * a window that runs ahead of the decoding: offset_ counts what was consumed, not what was
 * fetched, and lengths are tested against the remainder derived from it. Code that consumes bytes
 * must therefore keep next_ and offset_ in step.
 */
#include "formats/community/msgpack_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace korvel {

namespace {

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// These markers carry their value themselves: 0x00 to 0x7f are 0 to 127, and 0xe0 to 0xff are -32
// to -1.
bool is_fixint(std::uint8_t marker) { return marker <= 0x7f || marker >= 0xe0; }

// Bytes that follow the marker of a fixed-size number or fixext: 0 when the
// marker is not one of them.
std::uint64_t fixed_payload_bytes(std::uint8_t marker) {
    // The fixext sizes include the type byte: 0xd6 has 4 data bytes and 1 type byte, hence 5.
    switch (marker) {
        case 0xcc: case 0xd0: return 1;
        case 0xcd: case 0xd1: return 2;
        case 0xca: case 0xce: case 0xd2: return 4;
        case 0xcb: case 0xcf: case 0xd3: return 8;
        case 0xd4: return 2;
        case 0xd5: return 3;
        case 0xd6: return 5;
        case 0xd7: return 9;
        case 0xd8: return 17;
        default: return 0;
    }
}

// Width of the length or count field after a marker of the 8/16/32 families.
int width_of(std::uint8_t marker, std::uint8_t first_of_family) { return 1 << (marker - first_of_family); }

}  // namespace

MsgpackReader::MsgpackReader(std::istream& input, std::uint64_t size)
    : input_(input), size_(size), window_(std::make_unique_for_overwrite<char[]>(kWindowBytes)) {
    // Equal pointers mean an empty window, so the first read fetches from the stream.
    next_ = end_ = window_.get();
}

bool MsgpackReader::fill(std::size_t count) {
    if (held() >= count) return true;
    const std::size_t kept = held();
    // Moves the unread bytes to the front to make room behind them; the ranges may overlap, hence
    // memmove. With 3 bytes held and 8 wanted, the loop asks for up to 65,533 more, reading ahead
    // as far as the window allows.
    std::memmove(window_.get(), next_, kept);
    next_ = window_.get();
    end_ = next_ + kept;
    while (held() < count) {
        const std::streamsize got =
            input_.rdbuf()->sgetn(window_.get() + held(), static_cast<std::streamsize>(kWindowBytes - held()));
        if (got <= 0) return false;
        end_ += got;
    }
    return true;
}

void MsgpackReader::fail(std::string_view label, std::string_view predicate) const {
    std::string message = "MessagePack ";
    message.append(label).append(predicate).append(" at offset ").append(std::to_string(offset_));
    throw std::runtime_error(message);
}

std::uint8_t MsgpackReader::read_byte(std::string_view label) {
    // The declared size is the limit even if the stream has more bytes or the window already holds
    // them.
    if (offset_ >= size_) fail(label);
    if (next_ == end_ && !fill(1)) fail(label);
    ++offset_;
    return static_cast<std::uint8_t>(*next_++);
}

std::uint64_t MsgpackReader::read_be_uint(int bytes, std::string_view label) {
    if (remaining() < static_cast<std::uint64_t>(bytes)) fail(label);
    // May move the window's contents, so next_ is read only afterwards. A failure here leaves
    // offset_ unchanged.
    if (!fill(static_cast<std::size_t>(bytes))) fail(label);
    std::uint64_t value = 0;
    // The most significant byte comes first: 0x01 0x02 gives 1 * 256 + 2 = 258.
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<std::uint8_t>(next_[i]);
    next_ += bytes;
    offset_ += static_cast<std::uint64_t>(bytes);
    return value;
}

std::uint32_t MsgpackReader::read_array_header(std::string_view label) {
    const std::uint8_t marker = read_byte(label);
    std::uint64_t count = 0;
    if (marker >= 0x90 && marker <= 0x9f) {
        count = marker & 0x0fu;
    } else if (marker == 0xdc || marker == 0xdd) {
        count = read_be_uint(marker == 0xdc ? 2 : 4, label);
    } else {
        fail(label, " is not an array");
    }
    // Checked before the count is returned, so callers can rely on at most kMaxItems, which also
    // fits the narrowing cast.
    if (count > kMaxItems) fail(label, " exceeds item limit");
    return static_cast<std::uint32_t>(count);
}

bool MsgpackReader::string_after_marker(std::uint8_t marker, std::string_view label, std::string& text) {
    std::uint64_t length = 0;
    if (marker >= 0xa0 && marker <= 0xbf) {
        length = marker & 0x1fu;
    } else if (marker >= 0xd9 && marker <= 0xdb) {
        // The three markers 0xd9, 0xda and 0xdb give length fields of 1, 2 and 4 bytes.
        length = read_be_uint(width_of(marker, 0xd9), label);
    } else {
        return false;
    }
    // Has to come before the resize: a five-byte header can announce almost 4 GiB.
    if (length > kMaxStringBytes || length > remaining()) fail(label, " exceeds length limit");
    text.resize(static_cast<std::size_t>(length));
    // What the window holds, then the rest straight from the stream.
    const std::size_t from_window = std::min(held(), text.size());
    std::memcpy(text.data(), next_, from_window);
    const auto rest = static_cast<std::streamsize>(text.size() - from_window);
    // A rest exists only if the window was used up, so the stream then stands exactly at the next
    // byte of the text.
    if (rest > 0 && input_.rdbuf()->sgetn(text.data() + from_window, rest) != rest) fail(label);
    next_ += from_window;
    offset_ += length;
    return true;
}

bool MsgpackReader::integer_after_marker(std::uint8_t marker, std::string_view label, std::int64_t& value) {
    if (marker <= 0x7f) {
        value = marker;
    } else if (marker >= 0xe0) {
        // The marker is the number in two's complement: 0xff is -1 and 0xe0 is -32.
        value = static_cast<std::int8_t>(marker);
    } else if (marker >= 0xcc && marker <= 0xcf) {
        const std::uint64_t raw = read_be_uint(width_of(marker, 0xcc), label);
        // A larger unsigned value would turn negative in the cast, so it is refused.
        if (raw > kInt64Max) throw std::runtime_error("MessagePack " + std::string(label) + " exceeds int64");
        value = static_cast<std::int64_t>(raw);
    } else if (marker >= 0xd0 && marker <= 0xd3) {
        const int bytes = width_of(marker, 0xd0);
        const std::uint64_t raw = read_be_uint(bytes, label);
        // For one byte 0xfe this is 56: the shift left puts its sign bit at the top, and the shift
        // back copies that bit down, giving -2.
        const int unused_bits = 64 - 8 * bytes;
        // Sign extension through the top of a 64-bit word.
        value = static_cast<std::int64_t>(raw << unused_bits) >> unused_bits;
    } else {
        return false;
    }
    return true;
}

void MsgpackReader::read_string(std::string_view label, std::string& text) {
    const std::uint8_t marker = read_byte(label);
    if (!string_after_marker(marker, label, text)) fail(label, " is not a string");
}

std::int64_t MsgpackReader::read_int64(std::string_view label) {
    const std::uint8_t marker = read_byte(label);
    std::int64_t value = 0;
    if (!integer_after_marker(marker, label, value)) fail(label, " is not an integer");
    return value;
}

void MsgpackReader::read_int_or_string(std::string_view label, MsgpackScalar& scalar) {
    const std::uint8_t marker = read_byte(label);
    // The caller reuses the scalar, so what the previous entry left must be cleared; a skipped
    // value then reports none.
    scalar.kind = MsgpackScalar::Kind::none;
    scalar.integer = 0;
    scalar.text.clear();
    if (integer_after_marker(marker, label, scalar.integer)) {
        scalar.kind = MsgpackScalar::Kind::integer;
    } else if (string_after_marker(marker, label, scalar.text)) {
        scalar.kind = MsgpackScalar::Kind::string;
    } else {
        // Other types are passed over whole, which leaves the reader at the next value.
        skip_msgpack_value(*this, marker, label, 0);
    }
}

bool MsgpackReader::read_bool(std::string_view label) {
    const std::uint8_t marker = read_byte(label);
    if (marker != 0xc2 && marker != 0xc3) fail(label, " is not a boolean");
    return marker == 0xc3;
}

void MsgpackReader::skip_bytes(std::uint64_t count, std::string_view label) {
    // The second bound keeps the cast to a signed stream offset valid.
    if (count > remaining() || count > kInt64Max) fail(label);
    if (count <= held()) {
        next_ += count;
    } else {
        // Past the window: a short rest is read into it, a long one sought over.
        const std::uint64_t beyond = count - held();
        // The stream already stands behind the held bytes, so dropping them leaves just the rest
        // to pass. With 100 held, a skip of 1,000 reads on and steps over 900, while a skip of
        // 200,000 seeks 199,900 forward.
        next_ = end_ = window_.get();
        if (beyond <= kWindowBytes) {
            if (!fill(static_cast<std::size_t>(beyond))) fail(label);
            next_ += beyond;
        } else if (input_.rdbuf()->pubseekoff(static_cast<std::streamoff>(beyond), std::ios_base::cur,
                                              std::ios_base::in) == std::streampos(std::streamoff(-1))) {
            fail(label);
        }
    }
    offset_ += count;
}

void MsgpackReader::skip_sized(int length_bytes, std::uint64_t extra, std::string_view label) {
    const std::uint64_t length = read_be_uint(length_bytes, label);
    // The length field is at most 4 bytes wide, so adding the extra cannot overflow 64 bits.
    skip_bytes(length + extra, label);
}

void skip_msgpack_value(MsgpackReader& reader, std::uint8_t marker, std::string_view label, int depth) {
    // Bounds the recursion at the end of this function, and with it the stack that nested arrays
    // and maps can take.
    if (depth > MsgpackReader::kMaxSkipDepth) reader.fail(label, " nesting is too deep");
    std::uint64_t nested = 0;
    if (is_fixint(marker) || marker == 0xc0 || marker == 0xc2 || marker == 0xc3) return;
    if (marker >= 0x80 && marker <= 0x8f) {
        // A map holds a key and a value per pair, so 0x82 leaves 4 values to skip.
        nested = 2 * std::uint64_t{marker & 0x0fu};
    } else if (marker >= 0x90 && marker <= 0x9f) {
        nested = marker & 0x0fu;
    } else if (marker >= 0xa0 && marker <= 0xbf) {
        reader.skip_bytes(marker & 0x1fu, label);
    } else if (marker == 0xc1) {
        reader.fail("reserved marker");
    } else if (marker >= 0xc4 && marker <= 0xc6) {
        reader.skip_sized(width_of(marker, 0xc4), 0, label);
    } else if (marker >= 0xc7 && marker <= 0xc9) {
        reader.skip_sized(width_of(marker, 0xc7), 1, label);  // the extension type byte
    } else if (marker >= 0xd9 && marker <= 0xdb) {
        reader.skip_sized(width_of(marker, 0xd9), 0, label);
    } else if (marker >= 0xdc && marker <= 0xdf) {
        const bool is_map = marker >= 0xde;
        const std::uint64_t count = reader.read_be_uint(marker == 0xdc || marker == 0xde ? 2 : 4, label);
        // For a map the limit applies to pairs, before the doubling below.
        if (count > MsgpackReader::kMaxItems) reader.fail(label);
        nested = is_map ? 2 * count : count;
    } else {
        // Only 0xca to 0xd3 and 0xd4 to 0xd8 get this far, the numbers and fixext types of fixed
        // size.
        reader.skip_bytes(fixed_payload_bytes(marker), label);
    }
    // Each nested marker is read here because the function expects its marker already consumed.
    // Scalars and empty containers leave nested at 0 and end at once.
    for (std::uint64_t i = 0; i < nested; ++i) {
        skip_msgpack_value(reader, reader.read_byte(label), label, depth + 1);
    }
}

}  // namespace korvel
