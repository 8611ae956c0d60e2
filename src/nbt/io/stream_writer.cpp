/*
 * Writes a named tag as type byte, name and payload, in that order; the payload comes from the tag
 * itself, which is passed this writer. Sizes are checked before they are narrowed to the width the
 * format stores.
 */
#include "nbt/io/stream_writer.hpp"

#include <stdexcept>
#include <string>

namespace nbt::io {

void stream_writer::write_tag(std::string_view key, const tag& t) {
    write_type(t.get_type());
    write_string(key);
    write_payload(t);
}

void stream_writer::write_string(std::string_view str) {
    if (str.size() > max_string_len) {
        os_.setstate(std::ios::failbit);
        throw std::length_error("String is too long for NBT (" + std::to_string(str.size()) + " > " +
                                std::to_string(max_string_len) + ")");
    }
    // The check above makes this cast lossless; an empty string is written as a zero length alone.
    write_num(static_cast<std::uint16_t>(str.size()));
    os_.write(str.data(), static_cast<std::streamsize>(str.size()));
}

void stream_writer::write_count(std::size_t count, const char* too_large_message) {
    // 2,147,483,647 still passes; one more would not fit the signed 32-bit count.
    if (count > max_array_len) {
        os_.setstate(std::ios::failbit);
        throw std::length_error(too_large_message);
    }
    write_num(static_cast<std::int32_t>(count));
}

void write_tag(std::string_view key, const tag& t, std::ostream& os, endian::endian e) {
    stream_writer(os, e).write_tag(key, t);
}

}  // namespace nbt::io
