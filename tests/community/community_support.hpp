#pragma once
// Shared pieces of the community format tests: a small registry with legacy,
// Java-edition and plain names, and block listings of a read structure.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "blocks/runtime_registry.hpp"
#include "formats/common/json_token_window.hpp"
#include "core/structure.hpp"

namespace korvel::community_test {

enum : std::uint32_t {
    kAir = 0,
    kStone = 1,
    kGranite = 2,
    kDiorite = 3,
    kDirt = 4,
    kGlass = 5,
    kSand = 6,
    kWhiteWool = 7,
    kRedWool = 8,
    kUnknown = 9,
    kStillWater = 10,
    kOakStairs = 11,
};

// stone (legacy 0, 1 granite, 3 diorite), dirt, glass, sand, wool (legacy 0
// white, 14 red; Java "minecraft:red_wool" and "minecraft:wool[color=red]"),
// "minecraft:unknown", still water (Java "minecraft:water[level=0]") and oak
// stairs (Java "minecraft:oak_stairs[waterlogged=true]" and "=false"); the
// states carry the given version.
std::unique_ptr<RuntimeRegistry> make_small_registry(std::int32_t version = 0);

using Position = std::array<std::int32_t, 3>;

// Layer-0 blocks other than air of every chunk the structure's size covers,
// by structure position.
std::map<Position, std::uint32_t> structure_blocks(const IStructure& structure, std::uint32_t air);
// The same with the registry's block names.
std::map<Position, std::string> structure_block_names(const IStructure& structure, const RuntimeRegistry& registry);

// What reading one small document gives: a failure with `error`, or (when
// `error` is empty) the size, offset 0, the non-air count and the blocks.
struct ReadOutcome {
    std::string error;
    Size size{};
    std::uint64_t non_air = 0;
    std::map<Position, std::uint32_t> blocks{};
};

void expect_outcome(const IStructure& structure, const Result<void>& read, const ReadOutcome& expected,
                    std::uint32_t air);

// Runs a script of this folder with node (NODE_PATH at tests/node) or
// python3, by its extension; fails the test on a non-zero exit.
std::string run_script(const std::string& script, const std::string& arguments);

// `levels` nested empty arrays: JSON nesting far past any parser's stack.
inline std::string deep_array(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// Deep nesting that a reader passes over, with room within the JSON nesting
// limit for the containers of the document around it.
inline constexpr int kPassedOverDepth = static_cast<int>(kMaxJsonNesting) - 8;

}  // namespace korvel::community_test
