/*
 * Reads a command script into boxes and shifts them so that their smallest corner lies at the
 * origin. A path goes to the parallel or the sequential reader by file size or thread setting, a
 * stream to the sequential one. That reader feeds line after line to parse_command_line and
 * gathers commands and bounds in locals until finish_read takes them over. finish_read must check
 * the extents before the boxes move, since the int32 subtraction relies on them. It also drops the
 * cached count and the chunk index, which belong to the earlier commands.
 */
#include "formats/mcfunction/mcfunction_structure.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "formats/common/bounded_line_reader.hpp"
#include "platform/diagnostics.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

constexpr std::size_t kSequentialReserveMin = 4096;
constexpr std::size_t kSequentialReserveMax = 1048576;

std::string open_failure(const std::filesystem::path& path) {
    return "无法打开 MCFunction 文件: " + platform::narrow_path_text(path);
}

// Guesses one command per 64 bytes: a file of 1048576 bytes reserves 16384 entries. Files under
// 262144 bytes and inputs of unknown size get 4096, and the upper clamp keeps a huge file from
// reserving more than 1048576 up front.
std::size_t sequential_reserve(std::optional<std::uint64_t> file_size) {
    if (!file_size) return kSequentialReserveMin;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*file_size / 64, kSequentialReserveMin, kSequentialReserveMax));
}

// max - min + 1 of one axis, or the extent message when it passes int32.
Result<std::int32_t> axis_extent(std::int32_t min, std::int32_t max, const char* axis) {
    // Widened before subtracting, as int32 would overflow for min -2147483648 and max 0. The
    // largest accepted difference, 2147483646, gives the extent 2147483647.
    const std::int64_t difference = std::int64_t{max} - min;
    if (difference > 2147483646) return make_failure<std::int32_t>(std::string("MCFunction ") + axis + " 尺寸超出 int32 范围");
    return make_value(static_cast<std::int32_t>(difference + 1));
}

// Both corners of a box move by the same amount. With extents already checked and bounds enclosing
// the commands, results lie in 0 to 2147483646 and cannot overflow.
void move_commands(std::span<McFunctionCommand> commands, const CommandBounds& bounds) {
    for (McFunctionCommand& c : commands) {
        c.x_min -= bounds.min.x;
        c.x_max -= bounds.min.x;
        c.y_min -= bounds.min.y;
        c.y_max -= bounds.min.y;
        c.z_min -= bounds.min.z;
        c.z_max -= bounds.min.z;
    }
}

// Splits the move into one task per worker (no more tasks than commands).
void move_commands_in_parallel(std::vector<McFunctionCommand>& commands, const CommandBounds& bounds,
                               detail::BoundedThreadPool& pool) {
    const std::size_t n = std::min(pool.worker_count(), commands.size());
    std::vector<std::future<void>> tasks;
    tasks.reserve(n);
    const std::size_t total = commands.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Neighbouring parts share their boundary, so none overlap and no command is left out: 10
        // commands over 3 tasks give 0-3, 3-6 and 6-10. The tasks can therefore write without a
        // lock.
        const std::size_t begin = i * total / n;
        const std::size_t end = (i + 1) * total / n;
        std::span<McFunctionCommand> part(commands.data() + begin, end - begin);
        tasks.push_back(pool.submit([part, &bounds] { move_commands(part, bounds); }));
    }
    for (auto& task : tasks) task.get();
}

}  // namespace

McFunctionStructure::McFunctionStructure(RuntimeRegistry& registry)
    : registry_(registry), cells_(cell_blocks_of(registry)) {}

// The index is dropped with the change, so that columns indexed under the earlier offset are not
// used again.
void McFunctionStructure::set_offset(BlockPos offset) {
    extent_.set_offset(offset);
    index_.clear();
}

Result<void> McFunctionStructure::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return make_error(open_failure(path));
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(path, size_error);
    // A failed size query does not fail the read; the size just counts as unknown.
    const std::optional<std::uint64_t> file_size = size_error ? std::nullopt : std::optional<std::uint64_t>(size);
    // A set thread count selects the parallel reader even for a small file or one of unknown size.
    if ((file_size && *file_size >= kMcFunctionParallelBytes) || platform::mcfunction_parse_threads_set()) {
        in.close();
        return read_parallel(path);
    }
    return read_sequential(in, platform::narrow_path_text(path), file_size);
}

Result<void> McFunctionStructure::read_stream(std::istream& in) {
    return read_sequential(in, "stream", std::nullopt);
}

Result<void> McFunctionStructure::read_sequential(std::istream& in, std::string_view source,
                                                  std::optional<std::uint64_t> file_size) {
    // Collected outside the members, so an error in the loop below leaves the commands and extent
    // of an earlier read in place.
    std::vector<McFunctionCommand> commands;
    commands.reserve(sequential_reserve(file_size));
    CommandBounds bounds;
    BlockTextCache cache;
    BoundedLineReader lines(in, kMcFunctionMaxLineBytes);
    std::string_view line;
    for (;;) {
        const BoundedLineReader::Status status = lines.next(line);
        if (status == BoundedLineReader::Status::end) break;
        if (status == BoundedLineReader::Status::too_long) return make_error(mcfunction_line_too_long(lines.line_number()));
        if (status == BoundedLineReader::Status::read_error) {
            return make_error("读取 MCFunction 文件失败: " + std::string(source));
        }
        auto parsed = parse_command_line(line, lines.line_number(), CoordinateCheck::after_all_tokens, cache, registry_);
        if (!parsed.ok) return make_error(std::move(parsed.error));
        // Success without a command means a line that places nothing; it does not count towards
        // the command limit.
        if (!parsed.value) continue;
        // Tested before the push, so exactly 8000000 commands are accepted and the next one fails.
        if (commands.size() >= kMcFunctionMaxCommands) {
            return make_error("MCFunction 命令数量超过限制 " + std::to_string(kMcFunctionMaxCommands));
        }
        bounds.include(*parsed.value);
        commands.push_back(*parsed.value);
    }
    return finish_read(std::move(commands), bounds, nullptr);
}

Result<void> McFunctionStructure::finish_read(std::vector<McFunctionCommand> commands, const CommandBounds& bounds,
                                              detail::BoundedThreadPool* pool) {
    // Comes first because bounds that took in no command describe no box.
    if (commands.empty()) return make_error("MCFunction 不包含 setblock 或 fill 命令");
    commands_ = std::move(commands);
    index_.clear();
    const Result<std::int32_t> x = axis_extent(bounds.min.x, bounds.max.x, "X");
    if (!x.ok) return forward_error<void>(x);
    const Result<std::int32_t> y = axis_extent(bounds.min.y, bounds.max.y, "Y");
    if (!y.ok) return forward_error<void>(y);
    const Result<std::int32_t> z = axis_extent(bounds.min.z, bounds.max.z, "Z");
    if (!z.ok) return forward_error<void>(z);
    extent_.base_size = Size{x.value, y.value, z.value};
    non_air_count_.forget();
    if (pool != nullptr) {
        move_commands_in_parallel(commands_, bounds, *pool);
    } else {
        move_commands(commands_, bounds);
    }
    // A new read starts at offset zero, whatever offset was set before it.
    set_offset(BlockPos{0, 0, 0});
    return make_ok();
}

}  // namespace korvel
