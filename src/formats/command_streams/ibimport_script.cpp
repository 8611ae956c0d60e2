/*
 * Reads a command script line by line into boxes with runtime block identifiers.
 * parse_ibimport_script pulls length-limited lines and passes each to an IbImportLineParser, which
 * splits words, checks coordinates and resolves the block through a cache that lives as long as
 * the parser. Lines with other commands are skipped, while a malformed setblock or fill stops the
 * reading with an error; commands accepted before it stay in the script.
 */
#include "formats/command_streams/ibimport_script.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "blocks/unknown_block.hpp"
#include "core/text_trim.hpp"
#include "formats/common/bounded_line_reader.hpp"
#include "formats/common/command_words.hpp"
#include "formats/common/decimal_word.hpp"
#include "formats/command_streams/ibimport_state_list.hpp"
#include "formats/common/id_error.hpp"

namespace korvel {
namespace {

using LineResult = Result<std::optional<IbImportCommand>>;

// The next blank-separated word from `at` on; empty at the end of the line.
std::string_view next_word(std::string_view line, std::size_t& at) {
    while (at < line.size() && is_blank(line[at])) ++at;
    // On return `at` stands just behind the word, so the caller can take the rest of the line as
    // it is.
    const std::size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    return line.substr(start, at - start);
}

std::string line_prefix(std::uint64_t line_number) { return "IBImport 第 " + std::to_string(line_number) + " 行"; }

LineResult ibimport_line_failure(std::string message) { return make_failure<std::optional<IbImportCommand>>(std::move(message)); }

}  // namespace

// Both known and unknown blocks are cached: a name the registry lookup does not find gets the
// unknown-block identifier instead of an error. Failures return before the cache is touched. key_
// is a member so that its storage is reused from line to line.
Result<std::uint32_t> IbImportLineParser::resolve(std::string_view name, std::string_view state_text) {
    key_.assign(name).append(state_text);
    if (const std::uint32_t* cached = cache_.find(key_)) return make_value(*cached);
    Result<std::vector<BlockStateProperty>> properties = parse_ibimport_block_state(state_text);
    if (!properties.ok) return make_id_error(std::move(properties.error));
    const Result<std::optional<std::uint32_t>> found = resolve_named_block(registry_, name, properties.value);
    if (!found.ok) return make_id_error(std::string(found.error));
    const std::uint32_t id = found.value ? *found.value : unknown_block_runtime_id(registry_);
    cache_.remember(key_, id);
    return make_value(id);
}

LineResult IbImportLineParser::parse(std::string_view line, std::uint64_t line_number) {
    std::size_t at = 0;
    const std::string_view command = next_word(line, at);
    const bool fill = equals_lowered(command, "fill");
    // Blank lines and other commands end here with a successful but empty result, which the caller
    // must tell apart from a failure.
    if (!fill && !equals_lowered(command, "setblock")) return make_value<std::optional<IbImportCommand>>(std::nullopt);
    std::array<std::string_view, 6> words;
    for (std::size_t i = 0; i < 3; ++i) {
        words[i] = next_word(line, at);
        if (words[i].empty()) return ibimport_line_failure(line_prefix(line_number) + "坐标参数不完整");
    }
    if (fill) {
        for (std::size_t i = 3; i < 6; ++i) words[i] = next_word(line, at);
    } else {
        // A setblock repeats its only corner, so the code below handles both commands alike.
        words[3] = words[0];
        words[4] = words[1];
        words[5] = words[2];
    }
    const std::string_view name = next_word(line, at);
    // Words run out from the right, so a present sixth coordinate proves the fourth and fifth are
    // present too. For a setblock only the name can still be missing here.
    if (words[5].empty() || name.empty()) {
        return ibimport_line_failure(line_prefix(line_number) + (fill ? " fill 参数不完整" : " setblock 缺少方块名"));
    }
    static constexpr std::array<const char*, 3> kAxes{"X", "Y", "Z"};
    std::array<std::int32_t, 6> corners{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::optional<std::int32_t> value = parse_coordinate_token(words[i]);
        if (!value) {
            return ibimport_line_failure(line_prefix(line_number) + " " + kAxes[i % 3] + " 坐标无效: " + std::string(words[i]));
        }
        corners[i] = *value;
    }
    // Resolved only once all coordinates are valid, so a line with a bad coordinate never reaches
    // the registry. The state text is everything after the name and may contain blanks.
    Result<std::uint32_t> id = resolve(name, trim_whitespace(line.substr(at)));
    if (!id.ok) return ibimport_line_failure(std::move(id.error));
    // Corners may come in any order: (1, 0, 5) and (3, 0, 2) give x 1 to 3, y 0 to 0 and z 2 to 5.
    return make_value<std::optional<IbImportCommand>>(IbImportCommand{
        std::min(corners[0], corners[3]), std::max(corners[0], corners[3]), std::min(corners[1], corners[4]),
        std::max(corners[1], corners[4]), std::min(corners[2], corners[5]), std::max(corners[2], corners[5]), id.value});
}

Result<void> parse_ibimport_script(std::istream& in, RuntimeRegistry& registry, IbImportScript& script) {
    IbImportLineParser parser(registry);
    BoundedLineReader lines(in, kIbImportMaxLineBytes);
    std::string_view line;
    for (;;) {
        const BoundedLineReader::Status status = lines.next(line);
        if (status == BoundedLineReader::Status::end || status == BoundedLineReader::Status::read_error) break;
        if (status == BoundedLineReader::Status::too_long) {
            return make_error(line_prefix(lines.line_number()) + "超过 " + std::to_string(kIbImportMaxLineBytes) +
                              " bytes 限制");
        }
        Result<std::optional<IbImportCommand>> parsed = parser.parse(line, lines.line_number());
        if (!parsed.ok) return make_error(std::move(parsed.error));
        if (!parsed.value) continue;
        // Tested before the push, so exactly kIbImportMaxCommands commands are accepted and the
        // next one fails. Skipped lines do not count.
        if (script.commands.size() >= kIbImportMaxCommands) {
            return make_error("IBImport 命令数量超过限制 " + std::to_string(kIbImportMaxCommands));
        }
        script.bounds.include(*parsed.value);
        script.commands.push_back(*parsed.value);
    }
    return make_ok();
}

}  // namespace korvel
