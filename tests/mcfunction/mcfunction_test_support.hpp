#pragma once
// A hand-made registry and small helpers shared by the MCFunction tests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/mcfunction/mcfunction_structure.hpp"
#include "platform/result.hpp"

namespace korvel::mcfunction_test {

// Air 0, stone 5, dirt 6, glass 7, unknown 9, stairs 20 (upside_down_bit
// false, facing 1) and 21 (true, 1); legacy "planks" data 0 -> 30, legacy
// state "log" {axis:"y"} -> 31; Java "minecraft:oak_log[axis=x]" -> 32.
inline constexpr std::uint32_t kAir = 0, kStone = 5, kDirt = 6, kGlass = 7, kUnknown = 9, kStairs = 20,
                               kStairsUp = 21, kPlanks = 30, kLogY = 31, kOakLogX = 32;

std::unique_ptr<RuntimeRegistry> make_registry(bool with_unknown = true);

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Writes the text to a file and reads it as an MCFunction structure.
Result<void> read_script(McFunctionStructure& structure, const std::filesystem::path& file, const std::string& text);

// The layer-0 identifier at a structure position (offset applied), air when absent.
std::uint32_t block_at(const ChunkDataMap& chunks, std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t air);

}  // namespace korvel::mcfunction_test
