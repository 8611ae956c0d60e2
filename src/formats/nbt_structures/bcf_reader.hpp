#pragma once
// Little-endian reads over a BCF file that never pass its end. Every read
// carries a label, so a short file says which field it ended in.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvel {

class BcfReader {
public:
    BcfReader(std::istream& in, std::uint64_t file_size) : in_(in), file_size_(file_size) {}

    std::uint64_t file_size() const { return file_size_; }
    std::uint64_t position() const { return position_; }

    // Moves to an absolute offset within the file (its end included).
    void seek(std::uint64_t offset, std::string_view label);
    std::uint8_t read_u8(std::string_view label) { return read_le<std::uint8_t>(label); }
    std::uint16_t read_u16(std::string_view label) { return read_le<std::uint16_t>(label); }
    std::int16_t read_i16(std::string_view label) { return static_cast<std::int16_t>(read_u16(label)); }
    std::uint32_t read_u32(std::string_view label) { return read_le<std::uint32_t>(label); }
    std::uint64_t read_u64(std::string_view label) { return read_le<std::uint64_t>(label); }
    void read_bytes(char* out, std::uint64_t count, std::string_view label);
    // A u16 byte length, then that many bytes.
    std::string read_string(std::string_view label);

    [[noreturn]] void fail_truncated(std::string_view label) const;

private:
    template <class T>
    T read_le(std::string_view label) {
        static_assert(std::is_unsigned_v<T>);
        unsigned char bytes[sizeof(T)];
        read_bytes(reinterpret_cast<char*>(bytes), sizeof(T), label);
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
        return value;
    }

    std::istream& in_;
    std::uint64_t file_size_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace korvel
