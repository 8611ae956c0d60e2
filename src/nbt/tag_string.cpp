/*
 * Moves a string's text between the tag and the stream classes, rewording read errors to name the
 * tag.
 */
#include "nbt/tag_string.hpp"

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tree_footprint.hpp"

namespace nbt {

void tag_string::read_payload(io::stream_reader& reader) {
    try {
        value_ = reader.read_string();
    } catch (const io::input_error&) {
        throw io::input_error("Error reading tag_string");
    }
    // The text's size is known only once it has been read.
    reader.count_tree_bytes(text_allocation_bytes(value_));
}

void tag_string::write_payload(io::stream_writer& writer) const { writer.write_string(value_); }

}  // namespace nbt
