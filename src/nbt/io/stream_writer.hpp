#pragma once
// Writes NBT to a byte stream in either byte order.
//
// What the format cannot hold is refused before anything of that value is
// written: a string over 65,535 bytes, an array or list over 2,147,483,647
// elements (std::length_error), a list whose elements do not all have its
// element type (std::logic_error). The output stream is marked failed too.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "nbt/endian_str.hpp"
#include "nbt/tag.hpp"

namespace nbt::io {

class stream_writer {
public:
    static constexpr std::size_t max_string_len = UINT16_MAX;
    static constexpr std::size_t max_array_len = INT32_MAX;

    explicit stream_writer(std::ostream& os, endian::endian e = endian::big) noexcept : os_(os), endian_(e) {}

    std::ostream& get_ostr() const noexcept { return os_; }
    endian::endian get_endian() const noexcept { return endian_; }

    // Type byte, name and payload.
    void write_tag(std::string_view key, const tag& t);
    void write_payload(const tag& t) { t.write_payload(*this); }
    void write_type(tag_type tt) { write_num(static_cast<std::int8_t>(tt)); }
    // u16 length and the bytes; "String is too long for NBT (N > 65535)" beyond the limit.
    void write_string(std::string_view str);

    template <class T>
    void write_num(T x) {
        endian::write(os_, x, endian_);
    }

    // A count that must fit an int32, checked before writing; message names what is written.
    void write_count(std::size_t count, const char* too_large_message);

private:
    std::ostream& os_;
    endian::endian endian_;
};

void write_tag(std::string_view key, const tag& t, std::ostream& os, endian::endian e = endian::big);

}  // namespace nbt::io
