/*
 * Finds the two block corners that a text names with the @[x,y,z]~[x,y,z] pattern. Small scanners
 * advance a shared position through the text, match_at strings them together into six numbers
 * still held as text, and to_int32 converts them once the whole pattern has matched. The number
 * views point into the caller's text, so they live no longer than it does. The level.dat path
 * feeds its LevelName string through the same parser.
 */
#include "world/mcworld_selection.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>

#include "nbt/io/stream_reader.hpp"
#include "nbt/nbt_tags.hpp"

namespace korvel {
namespace {

constexpr std::size_t kLevelDatHeaderBytes = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "-?\d+" at `at`; the number is kept as text so that a match with a
// number too large still counts as the first match.
std::optional<std::string_view> scan_number(std::string_view text, std::size_t& at) {
    // The position moves even when the scan fails, since a lone '-' is consumed; match_at works on
    // its own copy, so the search position in parse_selection is untouched.
    const std::size_t start = at;
    if (at < text.size() && text[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == digits) return std::nullopt;
    return text.substr(start, at - start);
}

bool scan_char(std::string_view text, std::size_t& at, char expected) {
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
}

// "[n,n,n]" at `at`.
bool scan_triple(std::string_view text, std::size_t& at, std::array<std::string_view, 3>& out) {
    if (!scan_char(text, at, '[')) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = scan_number(text, at);
        if (!number) return false;
        out[i] = *number;
        if (!scan_char(text, at, i < 2 ? ',' : ']')) return false;
    }
    return true;
}

// The six numbers of a match starting at the '@' at `at`.
std::optional<std::array<std::string_view, 6>> match_at(std::string_view text, std::size_t at) {
    std::array<std::string_view, 3> first;
    std::array<std::string_view, 3> second;
    ++at;  // '@'
    if (!scan_triple(text, at, first)) return std::nullopt;
    if (!scan_char(text, at, '~')) return std::nullopt;
    if (!scan_triple(text, at, second)) return std::nullopt;
    return std::array<std::string_view, 6>{first[0], first[1], first[2], second[0], second[1], second[2]};
}

// Needs at least one digit after the optional '-', which scan_number guarantees; front() on an
// empty view would be undefined.
std::optional<std::int32_t> to_int32(std::string_view number) {
    const bool negative = number.front() == '-';
    if (negative) number.remove_prefix(1);
    // The lowest int32 has a magnitude one above the highest: -2147483648 passes with a limit of
    // 2147483648, while 2147483648 without the sign is refused.
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::int64_t{std::numeric_limits<std::int32_t>::max()};
    std::int64_t value = 0;
    for (const char c : number) {
        value = value * 10 + (c - '0');
        // Checked after each digit, so the value stays near ten times the limit at most and a
        // number of any length cannot overflow 64 bits.
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::optional<SelectionCorners> parse_selection(std::string_view text) {
    // No match contains '@', so every failed attempt ends before the next
    // '@' and the whole search reads each character a bounded number of times.
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        const auto numbers = match_at(text, at);
        if (!numbers) continue;
        std::array<std::int32_t, 6> values{};
        for (std::size_t i = 0; i < 6; ++i) {
            const auto value = to_int32((*numbers)[i]);
            if (!value) return std::nullopt;
            values[i] = *value;
        }
        return SelectionCorners{BlockPos{values[0], values[1], values[2]}, BlockPos{values[3], values[4], values[5]}};
    }
    return std::nullopt;
}

std::optional<SelectionCorners> selection_from_level_dat(const std::filesystem::path& level_dat,
                                                         std::uint64_t max_tree_bytes) {
    try {
        std::ifstream input(level_dat, std::ios::binary);
        if (!input) return std::nullopt;
        std::array<char, kLevelDatHeaderBytes> header{};
        // A file shorter than the header fails here; otherwise the stream now stands just past the
        // header, where the tag reader starts.
        if (!input.read(header.data(), header.size())) return std::nullopt;
        nbt::io::stream_reader reader(input, endian::little, max_tree_bytes);
        const auto root = reader.read_compound();
        const auto found = root.second->find("LevelName");
        if (found == root.second->end() || !found->second) return std::nullopt;
        const nbt::tag& name = found->second.get();
        // A LevelName of another tag type counts as no selection.
        if (name.get_type() != nbt::tag_type::String) return std::nullopt;
        return parse_selection(name.as<nbt::tag_string>().get());
    } catch (...) {
        // An unreadable level.dat only means the next source decides.
        return std::nullopt;
    }
}

}  // namespace korvel
