/*
 * Reads and writes a single number through the stream classes and instantiates the six number
 * tags.
 */
#include "nbt/tag_primitive.hpp"

#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"

namespace nbt {

template <class T>
void tag_primitive<T>::read_payload(io::stream_reader& reader) {
    reader.read_num(value_);
    // The stream's state tells whether the number was read, so it is tested after the call.
    if (!reader.get_istr()) {
        throw io::input_error(std::string("Error reading tag_") + tag_type_name(type));
    }
}

template <class T>
void tag_primitive<T>::write_payload(io::stream_writer& writer) const {
    writer.write_num(value_);
}

template class tag_primitive<std::int8_t>;
template class tag_primitive<std::int16_t>;
template class tag_primitive<std::int32_t>;
template class tag_primitive<std::int64_t>;
template class tag_primitive<float>;
template class tag_primitive<double>;

}  // namespace nbt
