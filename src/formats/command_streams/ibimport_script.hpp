#pragma once
// The command script of an IBImport file (its first segment): "setblock" and
// "fill" lines become boxes with runtime identifiers; other lines carry nothing.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "formats/common/fnv1a_hash.hpp"
#include "formats/common/command_box.hpp"
#include "platform/result.hpp"

namespace korvel {

// Same record as the MCFunction reader's: a fill keeps its box, a setblock is
// a box whose corners coincide; 28 bytes.
using IbImportCommand = McFunctionCommand;

inline constexpr std::size_t kIbImportMaxCommands = 8000000;
inline constexpr std::size_t kIbImportMaxLineBytes = 16777216;

// The commands of one script with their running bounds.
struct IbImportScript {
    std::vector<IbImportCommand> commands;
    CommandBounds bounds;
};

// Parses one line; an engaged empty result is a line that places nothing.
// Block texts resolve through the cache and are registered when new.
class IbImportLineParser {
public:
    explicit IbImportLineParser(RuntimeRegistry& registry) : registry_(registry) {}

    Result<std::optional<IbImportCommand>> parse(std::string_view line, std::uint64_t line_number);

private:
    Result<std::uint32_t> resolve(std::string_view name, std::string_view state_text);

    RuntimeRegistry& registry_;
    BlockTextCache cache_;
    std::string key_;
};

// Reads the whole script from the segment stream into `script`.
Result<void> parse_ibimport_script(std::istream& in, RuntimeRegistry& registry, IbImportScript& script);

}  // namespace korvel
