#pragma once
// Answers "does some command's box hold this point" for the command-block
// settings of a script, built once over all commands, so each settings
// object costs a lookup instead of a scan of every command.
#include <cstdint>
#include <span>
#include <vector>

#include "core/chunk_index.hpp"
#include "formats/common/command_box.hpp"

namespace korvel {

class CommandPointIndex {
public:
    explicit CommandPointIndex(std::span<const McFunctionCommand> commands);

    bool holds(std::int32_t x, std::int32_t y, std::int32_t z) const;

private:
    struct Point {
        std::int32_t x, y, z;
        friend auto operator<=>(const Point&, const Point&) = default;
    };

    bool any_box_holds(std::span<const std::uint32_t> numbers, const Point& p) const;

    std::span<const McFunctionCommand> commands_;
    std::vector<Point> single_blocks_;  // sorted
    ChunkIndex::Lists boxes_by_column_;
    std::vector<std::uint32_t> wide_boxes_;
};

}  // namespace korvel
