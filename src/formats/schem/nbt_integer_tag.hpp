#pragma once
// The integer tags of the Sponge and MCEdit documents (sizes, offsets,
// palette indices), read one way for both: a Long that int32 cannot hold is
// refused rather than cut to its low half, which would turn a size of
// 2^32 + 16 into 16.
#include <cstdint>
#include <optional>

#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel::schem {

// Byte, Short, Int or Long.
bool is_integer_tag(nbt::tag_type type);

// One payload of an integer type: Byte and Short sign-extended, Int, and a
// Long within int32; nothing for a Long outside it (its payload is consumed
// either way), and nothing read for another type. The stream's state is left for the caller to check.
std::optional<std::int32_t> read_integer_tag(nbt::io::stream_reader& reader, nbt::tag_type type);

}  // namespace korvel::schem
