#pragma once
// Streaming scanner of Schematic documents: reads tag types, names and the
// few values the reader keeps, and skips everything else without building
// tags. Failures raise nbt::io::input_error.
#include <cstdint>
#include <istream>
#include <vector>

#include "nbt/io/stream_reader.hpp"
#include "nbt/tag.hpp"

namespace korvel {

class SchematicNbtScanner {
public:
    // Tag trees read through reader() are bounded by max_tree_bytes (the call's budget).
    SchematicNbtScanner(std::istream& in, std::uint64_t max_tree_bytes) : reader_(in, endian::big, max_tree_bytes) {}

    nbt::io::stream_reader& reader() { return reader_; }

    void skip_payload(nbt::tag_type type, int depth = 0);
    // Reserves the target for the recorded length, touched only as the bytes
    // arrive, so a false length costs no memory; a length past `max_bytes`
    // fails before anything is reserved.
    void read_byte_array(std::vector<std::uint8_t>& target, std::uint64_t max_bytes);

private:
    std::int32_t read_int32();

    nbt::io::stream_reader reader_;
};

}  // namespace korvel
