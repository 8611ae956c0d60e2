#pragma once
// Tag-by-tag walking helpers of the Schem scanner: payloads are skipped by
// type without building tags, with a nesting limit, and integers are read in
// the widths the format allows. Failures raise nbt::io::input_error.
#include <cstdint>
#include <istream>
#include <optional>

#include "formats/schem/nbt_integer_tag.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel::schem {

// Deepest List/Compound level below a skipped tag that is still skipped.
inline constexpr int kMaxSkipDepth = 128;

// Discards count bytes through a 64 KiB scratch buffer ("NBT 数据意外结束" on a short read).
void skip_nbt_bytes(std::istream& in, std::uint64_t count);

// Skips one payload of the given type; depth counts List/Compound levels below the skipped tag.
void skip_nbt_payload(nbt::io::stream_reader& reader, nbt::tag_type type, int depth);

// read_integer_tag, and nothing for other types (the payload is consumed
// either way); a short read fails.
std::optional<std::int32_t> read_integer_payload(nbt::io::stream_reader& reader, nbt::tag_type type);

}  // namespace korvel::schem
