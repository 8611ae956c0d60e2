/*
 * Reads an integer payload at the width its tag type names and widens it to int32, so callers
 * handle one type whatever width the document used.
 */
#include "formats/schem/nbt_integer_tag.hpp"

#include "core/int32_range.hpp"

namespace korvel::schem {

using nbt::tag_type;

namespace {

template <typename Number>
Number read_number(nbt::io::stream_reader& reader) {
    Number value = 0;
    reader.read_num(value);
    return value;
}

}  // namespace

bool is_integer_tag(tag_type type) {
    return type == tag_type::Byte || type == tag_type::Short || type == tag_type::Int || type == tag_type::Long;
}

std::optional<std::int32_t> read_integer_tag(nbt::io::stream_reader& reader, tag_type type) {
    switch (type) {
        // Reading into a signed type of the tag's own width keeps the sign: byte 0xFF comes back
        // as -1, not 255.
        case tag_type::Byte: return read_number<std::int8_t>(reader);
        case tag_type::Short: return read_number<std::int16_t>(reader);
        case tag_type::Int: return read_number<std::int32_t>(reader);
        case tag_type::Long: {
            const std::int64_t value = read_number<std::int64_t>(reader);
            // Checked after the read, so the stream already stands at the next tag.
            if (!fits_int32(value)) return std::nullopt;
            return static_cast<std::int32_t>(value);
        }
        default: return std::nullopt;
    }
}

}  // namespace korvel::schem
