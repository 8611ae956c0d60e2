#pragma once
// Shared pieces of the Construction tests: the files make_constructions.js
// writes, a small registry whose ids it knows, and block listings.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "support/structure_checks.hpp"

namespace korvel::construction_test {

enum : std::uint32_t {
    kAir = 0,
    kStone = 1,
    kGlass = 2,
    kUnknown = 3,
    kStairsNorth = 4,
    kStairsEast = 5,  // the first oak stairs registered: the name's default
    kLevel5 = 6,
    kFirstNumbered = 10,  // "minecraft:block_0" to "minecraft:block_15"
};

std::unique_ptr<RuntimeRegistry> make_registry();

// The files of make_constructions.js, written once per test program.
const std::filesystem::path& construction_folder();
std::filesystem::path construction_file(const std::string& name);

using testkit::all_columns;
using testkit::structure_chunk_blocks;

}  // namespace korvel::construction_test
