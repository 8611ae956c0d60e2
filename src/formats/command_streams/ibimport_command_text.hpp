#pragma once
// The command lines of one IBImport column: "setblock" or "fill" with "~"
// coordinates, a blank, the state text and CRLF, under a per-column text
// limit; and the greedy search for boxes of equal blocks that produces them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

class StringWriter {
public:
    StringWriter(std::uint64_t limit, bool allow_temporary_spool);

    std::uint64_t limit() const { return limit_; }
    bool allow_temporary_spool() const { return allow_temporary_spool_; }
    std::string& text() { return text_; }

private:
    std::uint64_t limit_;
    bool allow_temporary_spool_;
    std::string text_;
};

// Appends one line; throws the capability error when it would pass the limit.
void append_command_batch(StringWriter& writer, std::string_view command, int x1, int y1, int z1, int x2, int y2,
                          int z2, std::string_view state_text);

// One line per box of equal values other than `skip_value` in a dx x dz x ny
// grid at (y * dz + z) * dx + x, corners offset by (x0, 0, z0): boxes grow
// along x, then z, then y (to at most 32,768 blocks), in scan order.
void emit_fill_boxes(StringWriter& writer, std::span<const std::uint32_t> grid, std::uint32_t skip_value, int x0,
                     int z0, int dx, int dz, int ny, const std::function<std::string_view(std::uint32_t)>& text_of);

}  // namespace korvel
