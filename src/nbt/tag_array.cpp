/*
 * Reads and writes array payloads as a count followed by the elements, and instantiates the three
 * array tags. Read failures found here surface as io::input_error naming the tag type.
 */
#include "nbt/tag_array.hpp"

#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"

namespace nbt {

template <class T>
void tag_array<T>::read_payload(io::stream_reader& reader) {
    std::int32_t length = 0;
    reader.read_num(length);
    // A negative count becomes a stream failure, so the next check rejects it before the cast,
    // where -1 would turn into a huge size.
    if (length < 0) reader.get_istr().setstate(std::ios::failbit);
    if (!reader.get_istr()) throw io::input_error(std::string("Error reading length of tag_") + tag_type_name(type));
    if (!reader.read_numbers(data_, static_cast<std::size_t>(length))) {
        throw io::input_error(std::string("Error reading contents of tag_") + tag_type_name(type));
    }
}

template <class T>
void tag_array<T>::write_payload(io::stream_writer& writer) const {
    static const std::string too_large = std::string("Array of tag_") + tag_type_name(type) + " is too large for NBT";
    writer.write_count(data_.size(), too_large.c_str());
    // Single bytes have no byte order, so the vector's storage goes out as it is.
    if constexpr (sizeof(T) == 1) {
        writer.get_ostr().write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
    } else {
        // Converted in batches: one stream call per element would dominate large arrays.
        char buffer[8192];
        std::size_t used = 0;
        for (T element : data_) {
            endian::to_bytes(element, writer.get_endian(), buffer + used);
            used += sizeof(T);
            // 8192 is a multiple of both 4 and 8, so used meets it exactly, after 2048 ints or
            // 1024 longs, and no element runs past the end.
            if (used == sizeof(buffer)) {
                writer.get_ostr().write(buffer, static_cast<std::streamsize>(used));
                used = 0;
            }
        }
        // Writes the remainder: 2049 ints leave 4 bytes here, 2048 leave none.
        writer.get_ostr().write(buffer, static_cast<std::streamsize>(used));
    }
}

template class tag_array<std::int8_t>;
template class tag_array<std::int32_t>;
template class tag_array<std::int64_t>;

}  // namespace nbt
