#pragma once
// The bytes of the BDX commands the writer puts: big-endian operands, the
// shortest cursor move along one axis, and the placement by a constant pair.
#include <cstddef>
#include <cstdint>

#include "formats/bdx/bdx_opcodes.hpp"
#include "nbt/endian_str.hpp"

namespace korvel::bdx_bytes {

inline constexpr std::uint8_t kDefineConstant = bdx_opcode::kCreateConstantString;
inline constexpr std::uint8_t kPlaceByConstants = bdx_opcode::kPlaceBlockWithStates;
inline constexpr std::uint8_t kTerminate = bdx_opcode::kTerminate;

struct AxisOpcodes {
    std::uint8_t plus_one;
    std::uint8_t minus_one;
    std::uint8_t delta8;
    std::uint8_t delta16;
    std::uint8_t delta32;
};

inline constexpr AxisOpcodes kAxisX{bdx_opcode::kAddXValue, bdx_opcode::kSubtractXValue, bdx_opcode::kAddInt8XValue,
                                    bdx_opcode::kAddInt16XValue, bdx_opcode::kAddInt32XValue};
inline constexpr AxisOpcodes kAxisY{bdx_opcode::kAddYValue, bdx_opcode::kSubtractYValue, bdx_opcode::kAddInt8YValue,
                                    bdx_opcode::kAddInt16YValue, bdx_opcode::kAddInt32YValue};
inline constexpr AxisOpcodes kAxisZ{bdx_opcode::kAddZValue, bdx_opcode::kSubtractZValue, bdx_opcode::kAddInt8ZValue,
                                    bdx_opcode::kAddInt16ZValue, bdx_opcode::kAddInt32ZValue};

// The moves of one block take at most three 32-bit deltas; its placement 5 bytes.
inline constexpr std::size_t kMaxMoveBytes = 3 * 5;
inline constexpr std::size_t kPlaceBytes = 5;

inline std::uint8_t* put_u16_be(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
    return out + 2;
}

inline std::uint8_t* put_u32_be(std::uint8_t* out, std::uint32_t value) {
    return put_u16_be(put_u16_be(out, static_cast<std::uint16_t>(value >> 16)), static_cast<std::uint16_t>(value));
}

inline std::uint32_t get_u32_be(const std::uint8_t* in) {
    return endian::load<std::uint32_t>(in, endian::big);
}

// The shortest move of delta along one axis: nothing, a unit step, or an 8-,
// 16- or 32-bit delta with its opcode.
inline std::uint8_t* put_axis_delta(std::uint8_t* out, std::int64_t delta, const AxisOpcodes& axis) {
    if (delta == 0) return out;
    if (delta == 1) {
        *out = axis.plus_one;
        return out + 1;
    }
    if (delta == -1) {
        *out = axis.minus_one;
        return out + 1;
    }
    if (delta >= -128 && delta <= 127) {
        out[0] = axis.delta8;
        out[1] = static_cast<std::uint8_t>(delta);
        return out + 2;
    }
    if (delta >= -32768 && delta <= 32767) {
        *out = axis.delta16;
        return put_u16_be(out + 1, static_cast<std::uint16_t>(delta));
    }
    *out = axis.delta32;
    return put_u32_be(out + 1, static_cast<std::uint32_t>(delta));
}

// The moves from one cursor position to another, x, y then z.
template <typename Pos>
std::uint8_t* put_moves(std::uint8_t* out, const Pos& from, const Pos& to) {
    out = put_axis_delta(out, std::int64_t{to.x} - from.x, kAxisX);
    out = put_axis_delta(out, std::int64_t{to.y} - from.y, kAxisY);
    return put_axis_delta(out, std::int64_t{to.z} - from.z, kAxisZ);
}

}  // namespace korvel::bdx_bytes
