/*
 * Turns decimal text and JSON numbers into fixed-width integers. The text conversions share one
 * scanner that gathers a magnitude under a limit chosen by sign; the callers then apply the sign
 * and turn missing digits or overflow into exceptions. JSON values are first reduced to a
 * JsonNumberView, so that one set of rules serves every parser, and are wrapped to the target
 * width instead of being range-checked.
 */
#include "blocks/decimal_conversion.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel {
namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct UnsignedScan {
    bool has_digits = false;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
    std::size_t consumed = 0;
};

UnsignedScan scan_magnitude(std::string_view text, std::uint64_t limit_for_positive,
                            std::uint64_t limit_for_negative) {
    UnsignedScan scan;
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) scan.negative = text[i++] == '-';
    // The sign picks the limit because the negative side of a signed range reaches one further
    // than the positive side.
    const std::uint64_t limit = scan.negative ? limit_for_negative : limit_for_positive;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests magnitude * 10 + digit against the limit without computing a product that could
        // wrap. With limit 4294967295 and magnitude 429496729, digit 5 compares with 429496729 and
        // passes, while 6 compares with 429496728 and overflows. The flag has to stick: in
        // "42949672965" the refused 6 leaves the magnitude as it was, and the last 5 would
        // otherwise be accepted.
        if (!scan.overflow && scan.magnitude > (limit - digit) / 10) scan.overflow = true;
        if (!scan.overflow) scan.magnitude = scan.magnitude * 10 + digit;
        ++i;
    }
    scan.has_digits = i > digits_start;
    // Digits are still consumed after an overflow, so this covers the whole number. White space or
    // a sign without digits counts as nothing consumed.
    scan.consumed = scan.has_digits ? i : 0;
    return scan;
}

}  // namespace

SignedDecimalScan scan_signed_decimal(std::string_view text) {
    constexpr std::uint64_t max_positive = (std::uint64_t{1} << 63) - 1;
    const UnsignedScan raw = scan_magnitude(text, max_positive, max_positive + 1);
    SignedDecimalScan scan;
    scan.has_digits = raw.has_digits;
    scan.in_range = raw.has_digits && !raw.overflow;
    scan.consumed = raw.consumed;
    if (scan.in_range) {
        // Negated while unsigned, because 2^63 has no positive signed counterpart: 0 - 2^63 keeps
        // the same bits, which read as the smallest int64.
        scan.value = raw.negative ? static_cast<std::int64_t>(0 - raw.magnitude)
                                  : static_cast<std::int64_t>(raw.magnitude);
    }
    return scan;
}

std::int64_t convert_stoll(std::string_view text, std::size_t* consumed) {
    const SignedDecimalScan scan = scan_signed_decimal(text);
    if (!scan.has_digits) throw std::invalid_argument("invalid stoll argument");
    if (!scan.in_range) throw std::out_of_range("stoll argument out of range");
    if (consumed != nullptr) *consumed = scan.consumed;
    return scan.value;
}

std::int32_t convert_int32_decimal(std::string_view text, std::string_view function) {
    const SignedDecimalScan scan = scan_signed_decimal(text);
    if (!scan.has_digits) throw std::invalid_argument("invalid " + std::string(function) + " argument");
    // in_range has to be tested too, since value stays 0 when the 64-bit scan overflows and would
    // pass the int32 test.
    if (!scan.in_range || scan.value < INT32_MIN || scan.value > INT32_MAX)
        throw std::out_of_range(std::string(function) + " argument out of range");
    return static_cast<std::int32_t>(scan.value);
}

std::uint32_t convert_stoul(std::string_view text, std::size_t* consumed) {
    constexpr std::uint64_t max_u32 = 0xFFFFFFFFull;
    const UnsignedScan scan = scan_magnitude(text, max_u32, max_u32);
    if (!scan.has_digits) throw std::invalid_argument("invalid stoul argument");
    if (scan.overflow) throw std::out_of_range("stoul argument out of range");
    if (consumed != nullptr) *consumed = scan.consumed;
    const auto magnitude = static_cast<std::uint32_t>(scan.magnitude);
    // "-1" gives 4294967295 and "-4294967295" gives 1, while "-4294967296" has already thrown, as
    // the limit applies to the magnitude.
    return scan.negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

std::uint64_t wrap_double_to_u64(double value) {
    if (!std::isfinite(value)) return 0;
    constexpr double two_to_64 = 18446744073709551616.0;
    // The remainder is taken first because casting a double of 2^64 or more to an integer is
    // undefined. For example 2^64 + 4096 leaves 4096, and -1.5 leaves 1, which the sign then turns
    // into 2^64 - 1.
    const double magnitude = std::fmod(std::trunc(std::fabs(value)), two_to_64);  // exact, below 2^64
    const auto wrapped = static_cast<std::uint64_t>(magnitude);
    return value < 0 ? 0 - wrapped : wrapped;
}

namespace {

[[noreturn]] void throw_not_a_number(const JsonNumberView& value) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name,
                                             nullptr);
}

JsonNumberView number_view_of(const nlohmann::json& value) {
    JsonNumberView view;
    view.type_name = value.type_name();
    if (value.is_number_float()) {
        view.kind = JsonNumberView::Kind::floating;
        view.floating = value.get<double>();
    } else if (value.is_number_unsigned()) {
        view.kind = JsonNumberView::Kind::integer;
        view.bits = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        // is_number_integer also holds for unsigned values, but those were taken by the branch
        // before, so only signed ones arrive here.
        view.kind = JsonNumberView::Kind::integer;
        view.bits = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_boolean()) {
        view.kind = JsonNumberView::Kind::boolean;
        view.bits = value.get<bool>() ? 1 : 0;
    }
    return view;
}

}  // namespace

std::uint32_t json_number_as_u32(const JsonNumberView& value) {
    switch (value.kind) {
        // Wrapping to 64 bits and then keeping the low 32 equals wrapping modulo 2^32, so -1.0
        // gives 4294967295.
        case JsonNumberView::Kind::floating: return static_cast<std::uint32_t>(wrap_double_to_u64(value.floating));
        case JsonNumberView::Kind::integer:
        case JsonNumberView::Kind::boolean: return static_cast<std::uint32_t>(value.bits);
        case JsonNumberView::Kind::other: break;
    }
    throw_not_a_number(value);
}

std::uint64_t json_number_as_u64(const JsonNumberView& value) {
    if (value.kind == JsonNumberView::Kind::floating) return wrap_double_to_u64(value.floating);
    // Booleans are not accepted here, unlike in json_number_as_u32; they fall through to the type
    // error.
    if (value.kind == JsonNumberView::Kind::integer) return value.bits;
    throw_not_a_number(value);
}

std::uint32_t json_number_as_u32(const nlohmann::json& value) { return json_number_as_u32(number_view_of(value)); }

std::uint64_t json_number_as_u64(const nlohmann::json& value) { return json_number_as_u64(number_view_of(value)); }

}  // namespace korvel
