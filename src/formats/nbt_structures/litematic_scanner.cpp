/*
 * Reads the numbers and lengths of a big-endian NBT stream and skips unwanted payloads, turning a
 * failed read into an error with a fixed text. The read functions share one path, read_number,
 * which tests the stream after the read; read_length adds a sign check to it and read_integer a
 * choice of width. Skipping is left to the common payload skipper, which takes its depth limit and
 * its error texts from kSkipRules.
 */
#include "formats/nbt_structures/litematic_scanner.hpp"

#include "formats/common/nbt_payload_skipper.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

const char* value_message(tag_type type) {
    switch (type) {
        case tag_type::Byte: return "Error reading tag_byte";
        case tag_type::Short: return "Error reading tag_short";
        case tag_type::Int: return "Error reading tag_int";
        case tag_type::Long: return "Error reading tag_long";
        case tag_type::Float: return "Error reading tag_float";
        default: return "Error reading tag_double";
    }
}

const char* length_message(tag_type type) {
    switch (type) {
        case tag_type::Byte_Array: return "Error reading length of tag_byte_array";
        case tag_type::Int_Array: return "Error reading length of tag_int_array";
        case tag_type::Long_Array: return "Error reading length of tag_long_array";
        default: return "Error reading length of tag_list";
    }
}

// A length that is cut off and one that is negative give the same text, as they do in read_length.
const char* litematic_skip_message(NbtSkipFault fault, tag_type type) {
    switch (fault) {
        case NbtSkipFault::truncated_value: return value_message(type);
        case NbtSkipFault::truncated_length:
        case NbtSkipFault::negative_length: return length_message(type);
        case NbtSkipFault::truncated_bytes: return "Error skipping NBT payload";
        case NbtSkipFault::truncated_string: return "Error reading string";
        case NbtSkipFault::too_deep: return "Too deeply nested";
        case NbtSkipFault::unknown_type: break;
    }
    // Going through eight unsigned bits keeps a type of -1 at 255; widened directly it would
    // become 4294967295 and miss the comparison.
    const auto code = static_cast<unsigned>(static_cast<std::uint8_t>(type));
    return code == 0 || code == 255 ? "Invalid NBT payload type" : "Unknown NBT payload type";
}

constexpr NbtSkipRules kSkipRules{nbt::io::stream_reader::max_depth, litematic_skip_message};

}  // namespace

bool is_nbt_integer_type(tag_type type) {
    return type == tag_type::Byte || type == tag_type::Short || type == tag_type::Int || type == tag_type::Long;
}

// The stream is tested after the read, so value is returned only when the read succeeded.
template <class T>
T LitematicNbtScanner::read_number(const char* message) {
    T value{};
    reader_.read_num(value);
    if (!reader_.get_istr()) fail_nbt_input(reader_.get_istr(), message);
    return value;
}

std::int8_t LitematicNbtScanner::read_int8(const char* message) { return read_number<std::int8_t>(message); }
std::int16_t LitematicNbtScanner::read_int16(const char* message) { return read_number<std::int16_t>(message); }
std::int32_t LitematicNbtScanner::read_int32(const char* message) { return read_number<std::int32_t>(message); }
std::int64_t LitematicNbtScanner::read_int64(const char* message) { return read_number<std::int64_t>(message); }

std::int32_t LitematicNbtScanner::read_length(const char* message) {
    const std::int32_t length = read_int32(message);
    if (length < 0) fail_nbt_input(reader_.get_istr(), message);
    return length;
}

// The default case reads eight bytes, so a type that is_nbt_integer_type rejects would put the
// stream out of step with the document. A long keeps its low half: 4294967297 becomes 1 and
// 4294967295 becomes -1.
std::int32_t LitematicNbtScanner::read_integer(tag_type type, const char* const messages[4]) {
    switch (type) {
        case tag_type::Byte: return read_int8(messages[0]);
        case tag_type::Short: return read_int16(messages[1]);
        case tag_type::Int: return read_int32(messages[2]);
        default: return static_cast<std::int32_t>(static_cast<std::uint32_t>(read_int64(messages[3])));
    }
}

void LitematicNbtScanner::skip_payload(tag_type type, int depth) { skip_nbt_payload(reader_, type, depth, kSkipRules); }

}  // namespace korvel
