#pragma once
// The command lines of MCFunction scripts: which lines place blocks, how a
// "setblock" or "fill" line becomes a box record, and how its block text
// becomes a runtime identifier.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "formats/common/command_box.hpp"
#include "formats/common/fnv1a_hash.hpp"
#include "platform/result.hpp"

namespace korvel {

inline constexpr std::size_t kMcFunctionMaxLineBytes = 16777216;
inline constexpr std::size_t kMcFunctionMaxProperties = 128;

// The whole-file reader checks every coordinate after reading them all, the
// batch parser as it reads each; the two differ only in which message a line
// that is both short and malformed reports.
enum class CoordinateCheck { after_all_tokens, as_read };

// "[k=v,...]" as typed properties; an empty text gives none, a malformed one no value.
std::optional<std::vector<BlockStateProperty>> parse_state_list(std::string_view text);

// The identifier of a block text through the caller's cache: an add-on's name
// keeps its block, another unknown block is unknown (else air). Fails for a
// malformed state list, or once the context keeps too many add-on states.
Result<std::uint32_t> resolve_command_block(std::string_view name, std::string_view state_text,
                                            std::uint64_t line_number, BlockTextCache& cache,
                                            RuntimeRegistry& registry);

// A line as a command; an engaged empty result is a line that places nothing.
Result<std::optional<McFunctionCommand>> parse_command_line(std::string_view line, std::uint64_t line_number,
                                                            CoordinateCheck check, BlockTextCache& cache,
                                                            RuntimeRegistry& registry);

std::string mcfunction_line_error(std::uint64_t line_number, std::string_view text);
std::string mcfunction_line_too_long(std::uint64_t line_number);

}  // namespace korvel
