/*
 * Turns parsed JSON values into checked integers, coordinates and name lists, and throws when a
 * value does not fit. gangban_json_int64 sorts out the JSON type; the narrower integer readers
 * call it and add their own range test, and json_xyz_triple builds on the int32 one.
 * gangban_item_number differs in that it answers 0 instead of throwing. split_v3_palette scans
 * plain text: it skips malformed entries but refuses a list with gaps.
 */
#include "formats/fuhong_gangban/gangban_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace korvel {
namespace {

[[noreturn]] void fail(std::string_view label, const char* text) {
    throw std::runtime_error(std::string(label) + text);
}

// The whole text as a number of the type, or nothing.
template <typename Integer>
bool read_whole_number(std::string_view text, Integer& value) {
    // from_chars accepts neither leading spaces nor a plus sign, and the end test refuses
    // leftovers: "12" passes, while "12a", " 12", "+12" and an empty text fail. A number too large
    // for the type fails through the error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::int64_t float_to_int64(double value, std::string_view label) {
    // 2^63 is exact as a double; every finite value in [-2^63, 2^63) truncates into int64.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN would pass both comparisons, hence the finite test. Casting a double outside the int64
    // range is undefined, so this has to come before the cast.
    if (!std::isfinite(value) || value < -kLimit || value >= kLimit) fail(label, " is outside int64");
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t gangban_json_int64(const nlohmann::json& value, std::string_view label) {
    // Tested before the integer case because is_number_integer is also true for unsigned values,
    // and one above 2^63 - 1 would turn negative there.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(label, " is outside int64");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return float_to_int64(value.get<double>(), label);
    std::int64_t number = 0;
    // Strings are held to a stricter rule than numbers: the number 2.5 gives 2, but the string
    // "2.5" is refused at the point.
    if (value.is_string() && read_whole_number(value.get_ref<const std::string&>(), number)) return number;
    fail(label, " is not an integer");
}

std::int32_t gangban_json_int32(const nlohmann::json& value, std::string_view label) {
    const std::int64_t number = gangban_json_int64(value, label);
    // The range is tested on the 64-bit value, so 2147483648 is refused instead of wrapping to a
    // negative number.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        fail(label, " exceeds int32");
    }
    return static_cast<std::int32_t>(number);
}

std::uint16_t gangban_json_uint16(const nlohmann::json& value, std::string_view label) {
    const std::int64_t number = gangban_json_int64(value, label);
    if (number < 0 || number > std::numeric_limits<std::uint16_t>::max()) fail(label, " exceeds uint16");
    return static_cast<std::uint16_t>(number);
}

std::vector<std::string> gangban_string_array(const nlohmann::json& value, std::string_view label) {
    if (!value.is_array() || value.empty()) fail(label, " is not a non-empty array");
    std::vector<std::string> names;
    names.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
            throw std::runtime_error(std::string(label) + " entry " + std::to_string(i) + " is not a string");
        }
        names.push_back(value[i].get<std::string>());
    }
    return names;
}

BlockPos json_xyz_triple(const nlohmann::json& value, std::string_view label) {
    if (!value.is_array() || value.size() != 3) fail(label, " must contain three coordinates");
    const std::string prefix(label);
    const std::int32_t x = gangban_json_int32(value[0], prefix + ".x");
    const std::int32_t y = gangban_json_int32(value[1], prefix + ".y");
    const std::int32_t z = gangban_json_int32(value[2], prefix + ".z");
    return BlockPos{x, y, z};
}

std::int64_t gangban_item_number(const nlohmann::json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end()) return 0;
    // A stored 0, an absent member and one that cannot be converted all look the same to the
    // caller.
    try {
        return gangban_json_int64(*found, member);
    } catch (const std::runtime_error&) {
        return 0;
    }
}

std::vector<std::string> split_v3_palette(std::string_view text) {
    std::map<std::int32_t, std::string> names;
    std::int32_t largest = 0;
    std::size_t cursor = 0;
    while (true) {
        const std::size_t open = text.find('[', cursor);
        // Each search runs only if the one before it found its bracket, and npos is handed down
        // otherwise, so the single test of reclose covers all four. Without this, npos + 1 would
        // wrap to 0 and search from the start again.
        const std::size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
        const std::size_t reopen = close == std::string_view::npos ? close : text.find('[', close + 1);
        const std::size_t reclose = reopen == std::string_view::npos ? reopen : text.find(']', reopen + 1);
        if (reclose == std::string_view::npos) break;
        cursor = reclose + 1;
        std::int32_t first = 0;
        std::int32_t second = 0;
        // The cursor is already past the entry, so a bad one is dropped and the scan goes on. In
        // "[0]a[0][1]b[2][2]c[2]" the middle entry is dropped, and the gap check below then
        // reports index 1.
        if (!read_whole_number(text.substr(open + 1, close - open - 1), first) ||
            !read_whole_number(text.substr(reopen + 1, reclose - reopen - 1), second) || first != second) {
            continue;
        }
        // A repeated index keeps the last name given for it.
        names[first] = std::string(text.substr(close + 1, reopen - close - 1));
        largest = std::max(largest, first);
    }
    if (names.empty()) throw std::runtime_error("V3 palette string has no entries");
    // Every index up to the largest must be there before the list is sized by it.
    std::int32_t expected = 0;
    // The map is sorted, so one walk finds the first gap: keys 0, 1 and 3 stop it at expected = 2.
    // Negative keys lie before lower_bound(0) and are left out; a text with only such keys is
    // reported as missing index 0.
    for (auto entry = names.lower_bound(0); entry != names.end() && expected <= largest; ++entry, ++expected) {
        if (entry->first != expected) break;
    }
    if (expected <= largest) {
        throw std::runtime_error("V3 palette is missing index " + std::to_string(expected));
    }
    std::vector<std::string> palette;
    palette.reserve(static_cast<std::size_t>(largest) + 1);
    for (auto entry = names.lower_bound(0); entry != names.end(); ++entry) palette.push_back(std::move(entry->second));
    return palette;
}

}  // namespace korvel
