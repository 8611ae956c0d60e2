/*
 * Parses a block state text into typed properties. The bracketed part is cut out, split at commas
 * outside quotes, and each segment is split at its first unquoted ':' or '='. The value's form
 * then decides its type: boolean, quoted string or 32-bit integer. Segments are views into the
 * caller's text, so that text must stay alive during the parse; the returned properties own their
 * strings.
 */
#include "formats/bdx/bdx_block_states.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "blocks/state_text.hpp"
#include "core/int32_range.hpp"
#include "core/text_trim.hpp"

namespace korvel {
namespace {

constexpr std::size_t kMaxProperties = 128;

// The size check keeps a lone quote from counting as both the opening and the closing one.
bool is_quoted(std::string_view text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

// Calls visit(index) for every character outside double quotes; a quote
// preceded by a backslash does not toggle. Stops when visit returns false.
template <class Visit>
void for_each_unquoted(std::string_view text, Visit&& visit) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The quote characters themselves are not visited. After a quote that is never closed the
        // rest counts as quoted, so its commas do not split.
        if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) {
            quoted = !quoted;
        } else if (!quoted && !visit(i)) {
            return;
        }
    }
}

std::string_view bracket_content(std::string_view text) {
    // Runs from the first opening to the last closing bracket of either kind, so brackets inside a
    // value stay in the content.
    const std::size_t open = text.find_first_of("[{");
    if (open == std::string_view::npos) return {};
    const std::size_t close = text.find_last_of("]}");
    // Without a closing bracket the rest of the text is taken: a[b=1 gives b=1.
    if (close == std::string_view::npos || close < open) return text.substr(open + 1);
    return text.substr(open + 1, close - open - 1);
}

std::vector<std::string_view> split_unquoted_commas(std::string_view content) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for_each_unquoted(content, [&](std::size_t i) {
        if (content[i] == ',') {
            segments.push_back(content.substr(start, i - start));
            start = i + 1;
        }
        return true;
    });
    // The part after the last comma. Empty content gives one empty segment, which
    // parse_block_states passes over.
    segments.push_back(content.substr(start));
    return segments;
}

std::size_t find_unquoted_separator(std::string_view segment) {
    std::size_t found = std::string_view::npos;
    for_each_unquoted(segment, [&](std::size_t i) {
        if (segment[i] != ':' && segment[i] != '=') return true;
        found = i;
        return false;
    });
    return found;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
    const std::int64_t bound = negative ? -kInt32Min : kInt32Max;
    std::int64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so the 64-bit magnitude stays far from overflow however long
        // the text is.
        if (magnitude > bound) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

BlockStateProperty parse_property(std::string_view key, std::string_view raw_value) {
    BlockStateProperty property;
    property.name = unquote(trim_whitespace(key));
    const std::string_view value = trim_whitespace(raw_value);
    // Booleans are tested before the other forms and become byte values. A quoted "true" does not
    // match here, because its quotes are part of the comparison, and stays a string. A bare word
    // that is no boolean throws.
    if (equals_ignore_case(value, "true") || equals_ignore_case(value, "false")) {
        property.type = BlockStatePropertyType::byte_value;
        property.value = flag_value_text(equals_ignore_case(value, "true"));
    } else if (is_quoted(value)) {
        property.type = BlockStatePropertyType::string_value;
        property.value = unquote(value);
    } else if (const auto number = parse_int32(value)) {
        property.type = BlockStatePropertyType::int_value;
        property.value = std::to_string(*number);
    } else {
        throw std::runtime_error("BDX block state 值无效: " + std::string(value));
    }
    return property;
}

}  // namespace

std::string unquote(std::string_view text) {
    if (!is_quoted(text)) return std::string(text);
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash right before the closing quote has nothing to escape and stays.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        out.push_back(inner[i]);
    }
    return out;
}

std::vector<BlockStateProperty> parse_block_states(std::string_view text) {
    std::vector<BlockStateProperty> properties;
    char text_separator = 0;
    for (const std::string_view segment : split_unquoted_commas(bracket_content(text))) {
        const std::size_t separator = find_unquoted_separator(segment);
        if (separator == std::string_view::npos) {
            // Blank segments, as after a trailing comma, are ignored; text without a separator is
            // an error.
            if (!trim_whitespace(segment).empty()) throw std::runtime_error("BDX block states 缺少 ':' 或 '='");
            continue;
        }
        // The first property fixes the separator for the whole text: a=1,b:2 throws at b.
        if (text_separator == 0) text_separator = segment[separator];
        if (segment[separator] != text_separator) throw std::runtime_error("BDX block states 混用了 ':' 和 '='");
        // Tested before adding, so 128 properties pass and the next one throws.
        if (properties.size() == kMaxProperties) throw std::runtime_error("BDX block states 属性过多");
        properties.push_back(parse_property(segment.substr(0, separator), segment.substr(separator + 1)));
    }
    return properties;
}

}  // namespace korvel
