/*
 * Turns a grid of small integers into command text. emit_fill_boxes scans the grid, grows a box
 * from each cell not yet covered and passes it to append_command_batch, which formats one line and
 * adds it to the StringWriter. The writer itself only stores the text and its limit; the limit is
 * enforced in append_command_batch, by an exception thrown before the line is added.
 */
#include "formats/command_streams/ibimport_command_text.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace korvel {
namespace {

constexpr std::int64_t kMaxBoxBlocks = 32768;

// The longest int, "-2147483648", takes 11 characters, so to_chars cannot run out of room. It
// writes no terminator, which is why the end pointer bounds the append.
void append_coordinate(std::string& line, int value) {
    char digits[16];
    line += " ~";
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

StringWriter::StringWriter(std::uint64_t limit, bool allow_temporary_spool)
    : limit_(limit), allow_temporary_spool_(allow_temporary_spool) {
    text_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 262144)));
}

void append_command_batch(StringWriter& writer, std::string_view command, int x1, int y1, int z1, int x2, int y2,
                          int z2, std::string_view state_text) {
    // Built apart from the writer's text, so a refused line leaves that text unchanged. Beyond the
    // state text the longest fill line needs 85 bytes: 4 for the word, 6 * 13 for coordinates, 1
    // blank and 2 for CRLF.
    std::string line;
    line.reserve(state_text.size() + 96);
    line += command;
    append_coordinate(line, x1);
    append_coordinate(line, y1);
    append_coordinate(line, z1);
    if (command == "fill") {
        append_coordinate(line, x2);
        append_coordinate(line, y2);
        append_coordinate(line, z2);
    }
    line += ' ';
    line += state_text;
    line += "\r\n";
    std::string& text = writer.text();
    // The min keeps the unsigned subtraction from wrapping if the text is already past the limit.
    // With limit 4096 and 4090 bytes held, a 6-byte line still fits and a 7-byte line throws.
    const std::uint64_t free = writer.limit() - std::min<std::uint64_t>(text.size(), writer.limit());
    if (line.size() > free) {
        // The spool flag selects the message only; both cases throw.
        throw std::runtime_error(writer.allow_temporary_spool()
                                     ? "capability error: IBImport writer 命令批次超过 soft_memory_budget，当前协议不支持受控临时 spool"
                                     : "capability error: IBImport writer 命令缓冲超过 soft_memory_budget，且 allow_temporary_spool=false");
    }
    text += line;
}

void emit_fill_boxes(StringWriter& writer, std::span<const std::uint32_t> grid, std::uint32_t skip_value, int x0,
                     int z0, int dx, int dz, int ny, const std::function<std::string_view(std::uint32_t)>& text_of) {
    std::vector<std::uint8_t> visited(grid.size(), 0);
    const auto at = [dx, dz](int x, int y, int z) {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(dz) + static_cast<std::size_t>(z)) *
                   static_cast<std::size_t>(dx) + static_cast<std::size_t>(x);
    };
    const auto free_and = [&](std::uint32_t v, int x, int y, int z) { return !visited[at(x, y, z)] && grid[at(x, y, z)] == v; };
    for (int y = 0; y < ny; ++y) {
        for (int z = 0; z < dz; ++z) {
            for (int x = 0; x < dx; ++x) {
                const std::uint32_t v = grid[at(x, y, z)];
                if (v == skip_value || visited[at(x, y, z)]) continue;
                // Each direction keeps the extent already found: the x run is fixed first, z adds
                // whole rows of that run, y adds whole layers. With skip value 0, the rows 1 1 0
                // and 1 1 1 give a 2 x 2 fill and then a setblock at x 2, z 1.
                int x_end = x;
                while (x_end + 1 < dx && free_and(v, x_end + 1, y, z)) ++x_end;
                int z_end = z;
                const auto row_free = [&](int yy, int zz) {
                    for (int xx = x; xx <= x_end; ++xx)
                        if (!free_and(v, xx, yy, zz)) return false;
                    return true;
                };
                while (z_end + 1 < dz && row_free(y, z_end + 1)) ++z_end;
                int y_end = y;
                const auto layer_free = [&](int yy) {
                    for (int zz = z; zz <= z_end; ++zz)
                        if (!row_free(yy, zz)) return false;
                    return true;
                };
                // The + 2 counts the layers including the one about to be added. A 16 x 16 layer
                // has base 256, so growth stops at 128 layers, exactly 32768 blocks.
                const std::int64_t base = std::int64_t{z_end - z + 1} * (x_end - x + 1);
                while (y_end + 1 < ny && (y_end - y + 2) * base <= kMaxBoxBlocks && layer_free(y_end + 1)) ++y_end;
                for (int yy = y; yy <= y_end; ++yy)
                    for (int zz = z; zz <= z_end; ++zz)
                        for (int xx = x; xx <= x_end; ++xx) visited[at(xx, yy, zz)] = 1;
                const bool single = x_end == x && y_end == y && z_end == z;
                append_command_batch(writer, single ? "setblock" : "fill", x0 + x, y, z0 + z, x0 + x_end, y_end,
                                     z0 + z_end, text_of(v));
            }
        }
    }
}

}  // namespace korvel
