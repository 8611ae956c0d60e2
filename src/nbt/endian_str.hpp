#pragma once
// Fixed-width numbers in big- or little-endian byte order on standard streams.
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

namespace endian {

enum endian { little, big };

namespace detail {

template <class U>
constexpr U swap_bytes(U value) noexcept {
    U out = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        out = static_cast<U>((out << 8) | (value & 0xFF));
        value = static_cast<U>(value >> 8);
    }
    return out;
}

template <std::size_t N>
struct unsigned_of;
template <>
struct unsigned_of<1> { using type = std::uint8_t; };
template <>
struct unsigned_of<2> { using type = std::uint16_t; };
template <>
struct unsigned_of<4> { using type = std::uint32_t; };
template <>
struct unsigned_of<8> { using type = std::uint64_t; };

template <class T>
using bits_of = typename unsigned_of<sizeof(T)>::type;

}  // namespace detail

// Converts between the host representation of T and its bytes in order e.
template <class T>
    requires std::is_arithmetic_v<T>
void to_bytes(T value, endian e, char* out) noexcept {
    auto bits = std::bit_cast<detail::bits_of<T>>(value);
    const bool host_little = std::endian::native == std::endian::little;
    if ((e == little) != host_little) bits = detail::swap_bytes(bits);
    std::memcpy(out, &bits, sizeof(T));
}

template <class T>
    requires std::is_arithmetic_v<T>
T from_bytes(const char* in, endian e) noexcept {
    detail::bits_of<T> bits;
    std::memcpy(&bits, in, sizeof(T));
    const bool host_little = std::endian::native == std::endian::little;
    if ((e == little) != host_little) bits = detail::swap_bytes(bits);
    return std::bit_cast<T>(bits);
}

// The number in the first sizeof(T) bytes of a buffer of any byte type.
template <class T, class Byte>
    requires(std::is_arithmetic_v<T> && sizeof(Byte) == 1)
T load(const Byte* in, endian e) noexcept {
    return from_bytes<T>(reinterpret_cast<const char*>(in), e);
}

// Reads sizeof(T) bytes; on a short read the stream's state says so and x is unchanged.
template <class T>
void read(std::istream& is, T& x, endian e) {
    char bytes[sizeof(T)];
    if (is.read(bytes, sizeof(T))) x = from_bytes<T>(bytes, e);
}

template <class T>
void write(std::ostream& os, T x, endian e) {
    char bytes[sizeof(T)];
    to_bytes(x, e, bytes);
    os.write(bytes, sizeof(T));
}

template <class T>
void read_little(std::istream& is, T& x) {
    read(is, x, little);
}
template <class T>
void read_big(std::istream& is, T& x) {
    read(is, x, big);
}
template <class T>
void write_little(std::ostream& os, T x) {
    write(os, x, little);
}
template <class T>
void write_big(std::ostream& os, T x) {
    write(os, x, big);
}

}  // namespace endian
