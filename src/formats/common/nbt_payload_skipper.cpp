/*
 * Walks over NBT payloads and discards them, leaving the stream just past the skipped value.
 * skip_nbt_payload picks a helper by type, and the list and compound helpers call it again one
 * level deeper, so its depth check bounds the recursion. Faults found here get their text from
 * rules.message and end in fail_nbt_input.
 */
#include "formats/common/nbt_payload_skipper.hpp"

#include <algorithm>
#include <array>

namespace korvel {
namespace {

using nbt::tag_type;

constexpr std::uint64_t kSkipPieceBytes = 65536;

[[noreturn]] void fail(nbt::io::stream_reader& reader, const NbtSkipRules& rules, NbtSkipFault fault, tag_type type) {
    fail_nbt_input(reader.get_istr(), rules.message(fault, type));
}

// The width of T decides how many bytes are consumed. The value is dropped, and the stream state
// afterwards tells whether it was complete.
template <class T>
void skip_number(nbt::io::stream_reader& reader, const NbtSkipRules& rules, tag_type type) {
    T value{};
    reader.read_num(value);
    if (!reader.get_istr()) fail(reader, rules, NbtSkipFault::truncated_value, type);
}

std::uint64_t read_count(nbt::io::stream_reader& reader, const NbtSkipRules& rules, tag_type type) {
    std::int32_t count = 0;
    reader.read_num(count);
    if (!reader.get_istr()) fail(reader, rules, NbtSkipFault::truncated_length, type);
    // Refused before the cast below, which would turn -1 into 2^64 - 1.
    if (count < 0) fail(reader, rules, NbtSkipFault::negative_length, type);
    return static_cast<std::uint64_t>(count);
}

void skip_array(nbt::io::stream_reader& reader, const NbtSkipRules& rules, tag_type type, std::uint64_t width) {
    const std::uint64_t count = read_count(reader, rules, type);
    // The count is at most 2^31 - 1 and the width at most 8, so the product stays far inside 64
    // bits.
    skip_nbt_bytes(reader.get_istr(), count * width, rules.message(NbtSkipFault::truncated_bytes, type));
}

void skip_string(nbt::io::stream_reader& reader, const NbtSkipRules& rules) {
    // Unsigned, so a string may span up to 65535 bytes. A cut in the length and a cut in the text
    // give the same message.
    std::uint16_t length = 0;
    reader.read_num(length);
    const char* message = rules.message(NbtSkipFault::truncated_string, tag_type::String);
    if (!reader.get_istr()) fail_nbt_input(reader.get_istr(), message);
    skip_nbt_bytes(reader.get_istr(), length, message);
}

void skip_list(nbt::io::stream_reader& reader, const NbtSkipRules& rules, int depth) {
    const tag_type element = reader.read_type(true);
    const std::uint64_t count = read_count(reader, rules, tag_type::List);
    // Tested after the count is read, so the stream already stands past the whole list header.
    if (element == tag_type::End && rules.end_list_holds_nothing) return;
    for (std::uint64_t i = 0; i < count; ++i) skip_nbt_payload(reader, element, depth + 1, rules);
}

void skip_compound(nbt::io::stream_reader& reader, const NbtSkipRules& rules, int depth) {
    // End carries neither name nor payload, so it closes the loop by itself; other children are
    // read as type, name, then payload.
    for (tag_type child = reader.read_type(true); child != tag_type::End; child = reader.read_type(true)) {
        skip_string(reader, rules);
        skip_nbt_payload(reader, child, depth + 1, rules);
    }
}

}  // namespace

void fail_nbt_input(std::istream& in, const char* message) {
    // The failbit is set before throwing, so code that later looks at the stream sees the failure
    // too.
    in.setstate(std::ios::failbit);
    throw nbt::io::input_error(message);
}

void skip_nbt_bytes(std::istream& in, std::uint64_t count, const char* message) {
    std::array<char, kSkipPieceBytes> scratch;
    while (count > 0) {
        // A count of 150000 is read as 65536, 65536 and 18928 bytes, so memory use does not grow
        // with the declared length.
        const auto piece = static_cast<std::streamsize>(std::min(count, kSkipPieceBytes));
        in.read(scratch.data(), piece);
        if (in.gcount() != piece) fail_nbt_input(in, message);
        count -= static_cast<std::uint64_t>(piece);
    }
}

void skip_nbt_payload(nbt::io::stream_reader& reader, tag_type type, int depth, const NbtSkipRules& rules) {
    // Checked before this payload is read, and for numbers as well as containers. With max_depth 2
    // and a root compound at depth 0, a list inside it is at 1 and its elements at 2, which pass;
    // anything inside those elements is at 3 and fails.
    if (depth > rules.max_depth) fail(reader, rules, NbtSkipFault::too_deep, type);
    switch (type) {
        case tag_type::Byte: return skip_number<std::int8_t>(reader, rules, type);
        case tag_type::Short: return skip_number<std::int16_t>(reader, rules, type);
        case tag_type::Int: return skip_number<std::int32_t>(reader, rules, type);
        case tag_type::Long: return skip_number<std::int64_t>(reader, rules, type);
        case tag_type::Float: return skip_number<float>(reader, rules, type);
        case tag_type::Double: return skip_number<double>(reader, rules, type);
        case tag_type::Byte_Array: return skip_array(reader, rules, type, 1);
        case tag_type::Int_Array: return skip_array(reader, rules, type, 4);
        case tag_type::Long_Array: return skip_array(reader, rules, type, 8);
        case tag_type::String: return skip_string(reader, rules);
        case tag_type::List: return skip_list(reader, rules, depth);
        case tag_type::Compound: return skip_compound(reader, rules, depth);
        default: fail(reader, rules, NbtSkipFault::unknown_type, type);
    }
}

}  // namespace korvel
