#pragma once
// Shared pieces of the AxiomBP tests: the generated blueprint folder, a small
// registry whose ids make_blueprints.js knows, and block listings.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "blocks/runtime_registry.hpp"
#include "core/structure.hpp"
#include "support/structure_checks.hpp"

namespace korvel::axiombp_test {

enum : std::uint32_t {
    kAir = 0,
    kStone = 1,
    kStairsNorth = 2,
    kCustomAB = 3,
    kUnknown = 4,
    kGlass = 5,
    kCustomWaterlogged = 6,
    kWater = 7,  // still water, "minecraft:water[level=0]"
    kFirstNumbered = 10,  // "minecraft:block_0" to "minecraft:block_15"
};

std::unique_ptr<RuntimeRegistry> make_registry();

// The files of make_blueprints.js, written once per test program.
const std::filesystem::path& blueprint_folder();

using Position = testkit::BlockPosition;
using testkit::structure_chunk_blocks;

}  // namespace korvel::axiombp_test
