/*
 * Lets the number and array tag templates find their tag type at compile time, through one
 * specialisation per supported C++ type.
 */
#pragma once
// Maps the C++ value types of the NBT number and array tags to their tag types.
#include <cstdint>

#include "nbt/tag.hpp"

namespace nbt::detail {

// Declared but not defined, so a number tag of an unlisted type, such as bool, fails to compile.
template <class T>
struct primitive_type_of;
template <>
struct primitive_type_of<std::int8_t> { static constexpr tag_type value = tag_type::Byte; };
template <>
struct primitive_type_of<std::int16_t> { static constexpr tag_type value = tag_type::Short; };
template <>
struct primitive_type_of<std::int32_t> { static constexpr tag_type value = tag_type::Int; };
template <>
struct primitive_type_of<std::int64_t> { static constexpr tag_type value = tag_type::Long; };
template <>
struct primitive_type_of<float> { static constexpr tag_type value = tag_type::Float; };
template <>
struct primitive_type_of<double> { static constexpr tag_type value = tag_type::Double; };

// Separate from the number mapping because the same T gives another tag here: std::int8_t is Byte
// above and Byte_Array below.
template <class T>
struct array_type_of;
template <>
struct array_type_of<std::int8_t> { static constexpr tag_type value = tag_type::Byte_Array; };
template <>
struct array_type_of<std::int32_t> { static constexpr tag_type value = tag_type::Int_Array; };
template <>
struct array_type_of<std::int64_t> { static constexpr tag_type value = tag_type::Long_Array; };

}  // namespace nbt::detail
