#pragma once
// A small registry with the legacy blocks the GangBan tests name, and reads of
// GangBan documents held as text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_structure.hpp"

namespace korvel::gangban_test {

// Stone with data 0 and 1 (granite), red wool (14), a chest and the three command blocks (any data value
// of the last four gives the block); unknown is registered on first use.
struct SmallRegistry {
    static constexpr std::uint32_t air = 0;
    static constexpr std::uint32_t stone = 1;
    static constexpr std::uint32_t granite = 2;
    static constexpr std::uint32_t red_wool = 3;
    static constexpr std::uint32_t chest = 4;
    static constexpr std::uint32_t command_block = 5;
    static constexpr std::uint32_t repeating_command_block = 6;
    static constexpr std::uint32_t chain_command_block = 7;

    SmallRegistry();
    std::unique_ptr<RuntimeRegistry> owned;
    RuntimeRegistry& registry;
    std::uint32_t unknown() { return registry.find_runtime_id_by_name("minecraft:unknown", {}).value_or(0); }
};

// The zlib stream of a text (compressed by the test, not the reader).
std::string zlib_of(const std::string& text);

// Runs tests/gangban/gangban_layouts.py with its arguments, writing into out_dir.
void run_layouts_script(const std::filesystem::path& out_dir, const std::string& jobs = "");

}  // namespace korvel::gangban_test
