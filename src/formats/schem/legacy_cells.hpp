#pragma once
// The cells of a Schematic as its reader holds them: one block byte and one
// data byte each, x fastest, then z, then y.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/value_types.hpp"

namespace korvel {

// (block, data) pairs of a Schematic, numbered block * 256 + data.
inline constexpr std::size_t kLegacyPairCount = 65536;

struct LegacyCells {
    Size size;
    std::span<const std::uint8_t> blocks;
    std::span<const std::uint8_t> data;
    // The Bedrock runtime id of a (block, data) pair, numbered block * 256 + data; none when unmapped.
    std::function<std::optional<std::uint32_t>(std::size_t pair)> runtime_id_of_pair;

    std::size_t pair_at(std::uint64_t cell) const { return std::size_t{blocks[cell]} * 256 + data[cell]; }
    std::int32_t x_of(std::uint64_t cell) const { return static_cast<std::int32_t>(cell % width()); }
    std::int32_t z_of(std::uint64_t cell) const { return static_cast<std::int32_t>(cell / width() % length()); }
    std::int32_t y_of(std::uint64_t cell) const { return static_cast<std::int32_t>(cell / (width() * length())); }
    BlockPos position_of(std::uint64_t cell) const { return BlockPos{x_of(cell), y_of(cell), z_of(cell)}; }
    std::uint64_t cell_of(const BlockPos& at) const {
        return (static_cast<std::uint64_t>(at.y) * length() + static_cast<std::uint64_t>(at.z)) * width() +
               static_cast<std::uint64_t>(at.x);
    }

private:
    std::uint64_t width() const { return static_cast<std::uint64_t>(size.x); }
    std::uint64_t length() const { return static_cast<std::uint64_t>(size.z); }
};

}  // namespace korvel
