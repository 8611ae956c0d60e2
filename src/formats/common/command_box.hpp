#pragma once
// The box of one placing command line and the running bounds of many, shared
// by the readers of command scripts.
#include <cstdint>

#include "core/bounds_growth.hpp"
#include "core/value_types.hpp"

namespace korvel {

// One placing command; a setblock is a box whose corners coincide.
struct McFunctionCommand {
    std::int32_t x_min = 0;
    std::int32_t x_max = 0;
    std::int32_t y_min = 0;
    std::int32_t y_max = 0;
    std::int32_t z_min = 0;
    std::int32_t z_max = 0;
    std::uint32_t runtime_id = 0;
    friend bool operator==(const McFunctionCommand&, const McFunctionCommand&) = default;
};
static_assert(sizeof(McFunctionCommand) == 28, "a command costs 28 bytes whatever its volume");

// The running bounding box of parsed commands.
struct CommandBounds {
    BlockPos min = kEmptyBoundsMin;
    BlockPos max = kEmptyBoundsMax;

    void include(const McFunctionCommand& command);
    void merge(const CommandBounds& other);
};

}  // namespace korvel
