/*
 * Wraps one number as a tag that converts to and from its C++ type. That type fixes the tag type
 * at compile time, and crtp_tag builds cloning, assignment and comparison on the operations given
 * here.
 */
#pragma once
// Number tags: byte, short, int, long, float and double.
#include <bit>
#include <cstdint>

#include "nbt/primitive_detail.hpp"
#include "nbt/tag.hpp"

namespace nbt {

template <class T>
class tag_primitive final : public detail::crtp_tag<tag_primitive<T>> {
public:
    using value_type = T;
    static constexpr tag_type type = detail::primitive_type_of<T>::value;

    // Not explicit, so a plain number converts to the tag; without an argument the value is 0, as
    // in tag::create().
    constexpr tag_primitive(T val = 0) noexcept : value_(val) {}

    // Gives write access to the held number: after std::int32_t& r = t, setting r changes the
    // tag_int t.
    operator T&() noexcept { return value_; }
    constexpr operator T() const noexcept { return value_; }
    constexpr T get() const noexcept { return value_; }
    void set(T val) noexcept { value_ = val; }
    tag_primitive& operator=(T val) noexcept {
        value_ = val;
        return *this;
    }

    void read_payload(io::stream_reader& reader) override;
    void write_payload(io::stream_writer& writer) const override;

    // Bitwise for floating point, so that NaN payloads compare equal to themselves.
    friend bool operator==(const tag_primitive& lhs, const tag_primitive& rhs) noexcept {
        using bits = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                           std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
        // std::bit_cast needs types of equal size, hence the choice above: double uses 64 bits,
        // float 32. As a result 0.0 and -0.0 differ here, though the plain numbers compare equal.
        return std::bit_cast<bits>(lhs.value_) == std::bit_cast<bits>(rhs.value_);
    }
    friend bool operator!=(const tag_primitive& lhs, const tag_primitive& rhs) noexcept { return !(lhs == rhs); }

private:
    T value_;
};

using tag_byte = tag_primitive<std::int8_t>;
using tag_short = tag_primitive<std::int16_t>;
using tag_int = tag_primitive<std::int32_t>;
using tag_long = tag_primitive<std::int64_t>;
using tag_float = tag_primitive<float>;
using tag_double = tag_primitive<double>;

// Other sources use the instantiations made in tag_primitive.cpp.
extern template class tag_primitive<std::int8_t>;
extern template class tag_primitive<std::int16_t>;
extern template class tag_primitive<std::int32_t>;
extern template class tag_primitive<std::int64_t>;
extern template class tag_primitive<float>;
extern template class tag_primitive<double>;

}  // namespace nbt
