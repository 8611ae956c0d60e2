/*
 * Turns parsed JSON values into integers, flags and text, and holds two small helpers for block
 * boxes and NBT bytes. Numeric conversions meet in json_to_int64, which throws with the caller's
 * label; the int32 forms pass its result to narrow_to_int32, so a value of the wrong kind and one
 * that is merely too large fail with different messages. json_to_int64_or_zero and json_to_bool
 * build on the same path but absorb its failure. No state is kept between calls.
 */
#include "formats/common/json_value_helpers.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "blocks/state_text.hpp"
#include "core/bounds_growth.hpp"
#include "core/text_trim.hpp"
#include "nbt/io/stream_reader.hpp"

namespace korvel {
namespace {

[[noreturn]] void fail_not_integer(std::string_view label) {
    throw std::runtime_error(std::string(label) + " is not an integer");
}

[[noreturn]] void fail_exceeds_int32(std::string_view label) {
    throw std::runtime_error(std::string(label) + " exceeds int32");
}

std::int32_t narrow_to_int32(std::int64_t value, std::string_view label) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        fail_exceeds_int32(label);
    }
    return static_cast<std::int32_t>(value);
}

// "-"? followed by at least one decimal digit, nothing else, within int64.
bool parse_decimal_int64(const std::string& text, std::int64_t& out) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    if (first >= text.size()) return false;
    // Accumulate as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tests the next step before taking it, since signed overflow is undefined. Division
        // truncates toward zero, which rounds this negative limit up: after -922337203685477580
        // the digit 8 is accepted and gives exactly INT64_MIN, while 9 raises the limit to
        // -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" without a minus arrives here as INT64_MIN, whose negation does not
        // fit in int64.
        if (value == lowest) return false;
        value = -value;
    }
    out = value;
    return true;
}

}  // namespace

void include_in_bounds(BlockBounds& bounds, std::int32_t x, std::int32_t y, std::int32_t z) {
    const BlockPos position{x, y, z};
    // The first position replaces both corners, so the default min and max do not stretch the box.
    if (!bounds.has_any) {
        bounds = BlockBounds{true, position, position};
        return;
    }
    grow_bounds(bounds.min, bounds.max, position);
}

std::string trim_space_and_quotes(std::string_view text) {
    return std::string(trim_characters(text, kLineBlanksAndQuote));
}

std::string json_value_text(const nlohmann::json& value) {
    // Returned directly because dump() would add quotes and escapes around the text.
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_null()) return "<nil>";
    return value.dump();
}

std::int64_t json_to_int64(const nlohmann::json& value, std::string_view label) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsigned_value = value.get<std::uint64_t>();
            // Values above INT64_MAX would turn negative in the cast below, so they fail with the
            // same message as a non-number.
            if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail_not_integer(label);
            }
            return static_cast<std::int64_t>(unsigned_value);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // -2^63 <= v < 2^63; NaN fails both comparisons.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) fail_not_integer(label);
        // The range check above must come first, because casting a double outside int64 is
        // undefined. 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(std::trunc(number));
    }
    if (value.is_string()) {
        std::int64_t parsed = 0;
        // The text is parsed untrimmed, so " 12", "+12" and "1.5" fall through to the failure, as
        // do booleans, null, arrays and objects.
        if (parse_decimal_int64(value.get_ref<const std::string&>(), parsed)) return parsed;
    }
    fail_not_integer(label);
}

std::int64_t json_to_int64_or_zero(const nlohmann::json& value, std::string_view label) {
    try {
        return json_to_int64(value, label);
    } catch (const std::runtime_error&) {
        return 0;
    }
}

std::int32_t json_to_int32(const nlohmann::json& value, std::string_view label) {
    return narrow_to_int32(json_to_int64(value, label), label);
}

std::int32_t checked_add_int32(std::int32_t a, std::int32_t b, std::string_view label) {
    // Summed in 64 bits so that 2147483647 + 1 becomes 2147483648 and is refused instead of
    // overflowing.
    return narrow_to_int32(static_cast<std::int64_t>(a) + b, label);
}

std::int32_t json_coordinate_int32(const nlohmann::json& value, std::string_view label) {
    if (!value.is_array()) return json_to_int32(value, label);
    if (value.empty()) throw std::runtime_error(std::string(label) + " coordinate array is empty");
    // [5, 9] gives 5. The element goes to json_to_int32 and not back into this function, so a
    // nested array fails.
    return json_to_int32(value.front(), label);
}

bool json_to_bool(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const std::string flag = to_lower_ascii(trim_space_and_quotes(value.get_ref<const std::string&>()));
        if (flag == "true") return true;
        if (flag == "false" || flag.empty()) return false;
    }
    // Takes numbers and the remaining texts: "1" is true, while "yes", null and 0.5 (truncated to
    // 0) are false. The label does not surface, because the called function discards the error
    // text.
    return json_to_int64_or_zero(value, "auto") != 0;
}

std::unique_ptr<nbt::tag_compound> nbt_compound_from_bytes(const std::vector<std::uint8_t>& bytes) {
    std::istringstream input(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    auto [name, tag] = nbt::io::stream_reader(input, endian::little).read_tag();
    if (!tag || tag->get_type() != nbt::tag_type::Compound) return nullptr;
    // The type check above makes this downcast valid; release() hands ownership to the returned
    // pointer, so the tag has one owner throughout.
    return std::unique_ptr<nbt::tag_compound>(static_cast<nbt::tag_compound*>(tag.release()));
}

}  // namespace korvel
