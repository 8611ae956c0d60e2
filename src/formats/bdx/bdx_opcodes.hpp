#pragma once
// The BDX command opcodes: the one list the reader's command tables, its
// progress counters and the writer's command bytes all use.
#include <cstdint>

namespace korvel::bdx_opcode {

// Unscoped so the opcodes index the 256-entry tables and label switch cases as they are.
enum : std::uint8_t {
    kCreateConstantString = 1,
    kPlaceBlockWithStates = 5,  // block and states constant ids
    kAddInt16ZValue0 = 6,
    kPlaceLegacyBlock = 7,  // block constant id and data value
    kAddZValue0 = 8,
    kNoOperation = 9,
    kAddInt32ZValue0 = 12,
    kPlaceBlockWithStateText = 13,
    kAddXValue = 14,
    kSubtractXValue = 15,
    kAddYValue = 16,
    kSubtractYValue = 17,
    kAddZValue = 18,
    kSubtractZValue = 19,
    kAddInt16XValue = 20,
    kAddInt32XValue = 21,
    kAddInt16YValue = 22,
    kAddInt32YValue = 23,
    kAddInt16ZValue = 24,
    kAddInt32ZValue = 25,
    kSetCommandBlockData = 26,
    kPlaceLegacyBlockWithCommandBlockData = 27,
    kAddInt8XValue = 28,
    kAddInt8YValue = 29,
    kAddInt8ZValue = 30,
    kUseRuntimeIdPool = 31,
    kPlaceRuntimeBlock = 32,                          // 16-bit pool index
    kPlaceRuntimeBlockWide = 33,                      // 32-bit pool index
    kPlaceRuntimeBlockWithCommandBlockData = 34,      // 16-bit pool index
    kPlaceRuntimeBlockWithCommandBlockDataWide = 35,  // 32-bit pool index
    kPlaceCommandBlockWithCommandBlockData = 36,
    kPlaceRuntimeBlockWithChestData = 37,      // 16-bit pool index
    kPlaceRuntimeBlockWithChestDataWide = 38,  // 32-bit pool index
    kDebugData = 39,
    kPlaceLegacyBlockWithChestData = 40,
    kPlaceBlockWithNbtData = 41,
    kTerminate = 88,
};

}  // namespace korvel::bdx_opcode
