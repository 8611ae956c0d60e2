#pragma once
// Streaming scanner of Litematic documents (big-endian NBT): fixed-width
// numbers and lengths with the caller's message, and payloads skipped by type
// without building tags. Failures mark the stream failed and raise
// nbt::io::input_error.
#include <cstdint>
#include <istream>

#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel {

class LitematicNbtScanner {
public:
    // Tag trees read through reader() are bounded by max_tree_bytes (the call's budget).
    LitematicNbtScanner(std::istream& in, std::uint64_t max_tree_bytes) : reader_(in, endian::big, max_tree_bytes) {}

    nbt::io::stream_reader& reader() { return reader_; }

    std::int8_t read_int8(const char* message);
    std::int16_t read_int16(const char* message);
    std::int32_t read_int32(const char* message);
    std::int64_t read_int64(const char* message);
    // An int32 count; a negative one fails with the same message.
    std::int32_t read_length(const char* message);
    // Byte, short and int sign-extended, a long's low 32 bits; `type` must be one of them.
    std::int32_t read_integer(nbt::tag_type type, const char* const messages[4]);
    // One payload of the type, nested at `depth` (deeper than 1024 fails).
    void skip_payload(nbt::tag_type type, int depth);

private:
    template <class T>
    T read_number(const char* message);

    nbt::io::stream_reader reader_;
};

bool is_nbt_integer_type(nbt::tag_type type);

}  // namespace korvel
