#pragma once
// Locale-independent decimal conversions with the semantics (and the exception
// texts) of the standard library's stoll/stoul in base 10, so messages do not
// depend on the C++ runtime, plus wrapping reads of JSON numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvel {

struct SignedDecimalScan {
    bool has_digits = false;
    bool in_range = false;
    std::int64_t value = 0;
    std::size_t consumed = 0;  // bytes up to the last digit (0 without digits)
};

// Leading C-locale white space, one optional sign, then decimal digits.
SignedDecimalScan scan_signed_decimal(std::string_view text);

// Throws std::invalid_argument("invalid stoll argument") without digits and
// std::out_of_range("stoll argument out of range") past the signed 64-bit range.
std::int64_t convert_stoll(std::string_view text, std::size_t* consumed = nullptr);

// The conversion of stoi, or of stol where long has 32 bits (the host
// platform's width): the stoll rules within the int32 range. `function` names
// the one whose texts the failures carry ("invalid stoi argument", "stol
// argument out of range").
std::int32_t convert_int32_decimal(std::string_view text, std::string_view function);

// The conversion of a 32-bit `unsigned long` (the host platform's width): a '-'
// negates modulo 2^32 as strtoul does. Throws std::invalid_argument("invalid
// stoul argument") or std::out_of_range("stoul argument out of range").
std::uint32_t convert_stoul(std::string_view text, std::size_t* consumed = nullptr);

// A JSON value as the wrapping reads below see it, whichever parser produced it.
struct JsonNumberView {
    enum class Kind : std::uint8_t { integer, floating, boolean, other };
    Kind kind = Kind::other;
    std::uint64_t bits = 0;  // an integer's two's-complement bits, or the boolean as 0/1
    double floating = 0;
    const char* type_name = "null";  // the JSON library's word for the value's type
};

// A JSON number (or boolean) as uint32: integers modulo 2^32, floating values
// truncated toward zero first; other JSON types throw the library's type error.
std::uint32_t json_number_as_u32(const JsonNumberView& value);
std::uint32_t json_number_as_u32(const nlohmann::json& value);

// A JSON number as uint64: integers modulo 2^64, floating values truncated;
// booleans and other types throw the library's type error.
std::uint64_t json_number_as_u64(const JsonNumberView& value);
std::uint64_t json_number_as_u64(const nlohmann::json& value);

// Truncates toward zero and wraps modulo 2^64; NaN gives 0. Never undefined.
std::uint64_t wrap_double_to_u64(double value);

}  // namespace korvel
