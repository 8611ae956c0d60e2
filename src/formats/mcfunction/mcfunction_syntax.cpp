/*
 * Turns one script line into a box with a runtime identifier. parse_command_line trims the line,
 * checks the keyword and then moves a LineCursor forward over coordinates, block name and optional
 * state list, so the order of these steps is the grammar. The block text goes through
 * resolve_command_block, which asks the caller's cache before it parses states and consults the
 * registry. Failures carry the line number, while lines with other commands succeed with an empty
 * result.
 */
#include "formats/mcfunction/mcfunction_syntax.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "blocks/state_text.hpp"
#include "blocks/unknown_block.hpp"
#include "core/text_trim.hpp"
#include "formats/common/command_words.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/common/quote_tracker.hpp"
#include "formats/common/id_error.hpp"
#include "formats/common/state_list_pieces.hpp"

namespace korvel {
namespace {

// The C locale's space characters.
constexpr bool is_separator(char c) {
    // Spelled out so that the result depends neither on the current locale nor on the sign of
    // char, which std::isspace cannot take when negative.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks a line token by token.
class LineCursor {
public:
    // The cursor keeps only a view, and the tokens it returns point into the same text, which must
    // outlive them.
    explicit LineCursor(std::string_view text) : text_(text) {}

    void skip_separators() {
        while (at_ < text_.size() && is_separator(text_[at_])) ++at_;
    }
    // Empty when the line has no further token.
    std::string_view next_token() {
        skip_separators();
        const std::size_t start = at_;
        while (at_ < text_.size() && !is_separator(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }
    // Stops at "[" as well as at a blank: "stone[a=1]" yields "stone" and leaves the cursor on the
    // bracket. It skips no leading blanks, so the caller does that first.
    std::string_view block_name() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != '[' && !is_separator(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }
    bool at_end() const { return at_ >= text_.size(); }
    // Reads without a bounds check; call it only when at_end() is false.
    char peek() const { return text_[at_]; }
    std::size_t position() const { return at_; }
    std::string_view rest() const { return text_.substr(at_); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Index of the "]" closing the bracket at `open`, or npos.
std::size_t closing_bracket(std::string_view text, std::size_t open) {
    QuoteTracker quotes;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        // The tracker is asked first so that it sees every character up to the closing bracket,
        // not just the brackets; otherwise it would lose track of open quotes.
        if (quotes.plain(text[i]) && text[i] == ']') return i;
    }
    return std::string_view::npos;
}

bool add_property(std::string_view piece, std::vector<BlockStateProperty>& properties) {
    // The first "=" divides the piece, so "a=b=c" has the key "a" and the value "b=c".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = trim_characters(piece.substr(0, equals), kLineBlanksAndQuote);
    const std::string_view value = trim_characters(piece.substr(equals + 1), kLineBlanksAndQuote);
    // Tested again after trimming, since " =1" passes the check above with its "=" at index 1 but
    // has no key left.
    if (key.empty() || value.empty()) return false;
    properties.push_back(command_text_property(key, value));
    return true;
}

Result<std::uint32_t> look_up_block(std::string_view name, const std::vector<BlockStateProperty>& properties,
                                    RuntimeRegistry& registry) {
    Result<std::optional<std::uint32_t>> id = resolve_named_block(registry, name, properties);
    if (!id.ok) return forward_error<std::uint32_t>(id);
    // An unresolved name falls back to the unknown block, and to air when the registry does not
    // have that one either.
    if (!id.value) id.value = registry.find_runtime_id_by_name(kUnknownBlockName, {});
    return make_value(id.value.value_or(registry.air_runtime_id));
}

using Corners = std::array<std::int32_t, 6>;

// Reads the command's coordinate tokens into `corners`; an error text on failure.
std::optional<std::string> read_coordinates(LineCursor& cursor, std::size_t count, CoordinateCheck check,
                                            std::uint64_t line_number, Corners& corners) {
    std::array<std::optional<std::int32_t>, 6> values;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view token = cursor.next_token();
        // A missing token ends the reading at once in both modes. For "setblock 1 x", as_read has
        // already reported the bad "x", while after_all_tokens gets here and reports the missing
        // third coordinate.
        if (token.empty()) return mcfunction_line_error(line_number, "命令参数不完整");
        values[i] = parse_coordinate_token(token);
        if (check == CoordinateCheck::as_read && !values[i]) return mcfunction_line_error(line_number, "坐标无效");
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Can fail only for after_all_tokens, as the other mode has returned at the bad token. The
        // corners may be partly written by then and must not be used after a failure.
        if (!values[i]) return mcfunction_line_error(line_number, "坐标无效");
        corners[i] = *values[i];
    }
    return std::nullopt;
}

// A setblock box is one cell, with equal minimum and maximum. The corners of a fill may come in
// either order, so they are sorted per axis: x values 5 and 1 become 1 to 5, both included.
McFunctionCommand command_box(const Corners& c, bool fill, std::uint32_t runtime_id) {
    if (!fill) return {c[0], c[0], c[1], c[1], c[2], c[2], runtime_id};
    return {std::min(c[0], c[3]), std::max(c[0], c[3]), std::min(c[1], c[4]), std::max(c[1], c[4]),
            std::min(c[2], c[5]), std::max(c[2], c[5]), runtime_id};
}

using LineResult = Result<std::optional<McFunctionCommand>>;

LineResult line_failure(std::string message) { return make_failure<std::optional<McFunctionCommand>>(std::move(message)); }
LineResult no_command() { return make_value<std::optional<McFunctionCommand>>(std::nullopt); }

}  // namespace

std::string mcfunction_line_error(std::uint64_t line_number, std::string_view text) {
    return "第 " + std::to_string(line_number) + " 行: " + std::string(text);
}

std::string mcfunction_line_too_long(std::uint64_t line_number) {
    return "第 " + std::to_string(line_number) + " 行超过 " + std::to_string(kMcFunctionMaxLineBytes) + " bytes 限制";
}

std::optional<std::vector<BlockStateProperty>> parse_state_list(std::string_view text) {
    return parse_bracketed_state_list(text, kMcFunctionMaxProperties, add_property);
}

Result<std::uint32_t> resolve_command_block(std::string_view name, std::string_view state_text,
                                            std::uint64_t line_number, BlockTextCache& cache,
                                            RuntimeRegistry& registry) {
    // Name and states written against each other are one stretch of the line.
    std::string joined;
    std::string_view key;
    // Text from one line needs no copy when name and states touch, as the key is then a view
    // across both. "stone [a=1]" is joined instead, giving the same key as "stone[a=1]", so the
    // two spellings share a cache entry.
    if (state_text.empty() || name.data() + name.size() == state_text.data()) {
        key = std::string_view(name.data(), name.size() + state_text.size());
    } else {
        joined.reserve(name.size() + state_text.size());
        joined.append(name).append(state_text);
        key = joined;
    }
    // A hit skips both the state parsing and the registry. Only successes are remembered, so a
    // faulty block text is parsed anew on each line and reported with that line's number.
    if (const std::uint32_t* cached = cache.find(key)) return make_value(*cached);
    const auto properties = parse_state_list(state_text);
    if (!properties) return make_id_error(mcfunction_line_error(line_number, "状态格式无效"));
    Result<std::uint32_t> id = look_up_block(name, *properties, registry);
    if (!id.ok) return make_id_error(mcfunction_line_error(line_number, id.error));
    cache.remember(key, id.value);
    return id;
}

LineResult parse_command_line(std::string_view line, std::uint64_t line_number, CoordinateCheck check,
                              BlockTextCache& cache, RuntimeRegistry& registry) {
    // Measured before trimming, so blanks count too. The sequential reader already applies this
    // limit while reading; the check here also covers other callers.
    if (line.size() > kMcFunctionMaxLineBytes) return line_failure(mcfunction_line_too_long(line_number));
    const std::string_view trimmed = trim_whitespace(line);
    if (trimmed.empty() || trimmed.front() == '#') return no_command();
    LineCursor cursor(trimmed);
    const std::string_view keyword = cursor.next_token();
    const bool fill = equals_lowered(keyword, "fill");
    if (!fill && !equals_lowered(keyword, "setblock")) return no_command();

    Corners corners{};
    if (auto failure = read_coordinates(cursor, fill ? 6 : 3, check, line_number, corners)) {
        return line_failure(std::move(*failure));
    }
    cursor.skip_separators();
    // Empty both when the line ends after the coordinates and when a "[" follows them directly.
    const std::string_view name = cursor.at_end() ? std::string_view() : cursor.block_name();
    if (name.empty()) return line_failure(mcfunction_line_error(line_number, "缺少方块名"));
    // Lets blanks stand between the name and its state list. Anything other than "[" at this point
    // leaves the state text empty, and the rest of the line is not read.
    cursor.skip_separators();
    std::string_view state_text;
    if (!cursor.at_end() && cursor.peek() == '[') {
        const std::string_view rest = cursor.rest();
        const std::size_t close = closing_bracket(rest, 0);
        if (close == std::string_view::npos) return line_failure(mcfunction_line_error(line_number, "状态格式无效"));
        // Includes both brackets; text after the closing one is not read.
        state_text = rest.substr(0, close + 1);
    }
    Result<std::uint32_t> id = resolve_command_block(name, state_text, line_number, cache, registry);
    if (!id.ok) return line_failure(std::move(id.error));
    return make_value<std::optional<McFunctionCommand>>(command_box(corners, fill, id.value));
}

}  // namespace korvel
