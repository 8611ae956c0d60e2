/*
 * Reads a file of a nine-byte magic followed by length-prefixed, XOR-keyed segments into boxes and
 * command-block entities whose minimum corner is the origin. The first segment holds the script
 * and the second the command blocks, which are read against the script's commands; later segments
 * are stepped over. Everything is collected in locals, and the structure's commands, entities and
 * extent are replaced together once the whole stream has been accepted.
 */
#include "formats/command_streams/ibimport_structure.hpp"

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/int32_range.hpp"
#include "formats/command_streams/ibimport_command_blocks.hpp"
#include "formats/command_streams/leb128_step.hpp"
#include "formats/command_streams/xor_segment_buffer.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

constexpr std::string_view kIbImportMagic = "IBImport ";
constexpr std::string_view kReadPrefix = "解析 IBImport 失败: ";

struct Segment {
    std::uint64_t length = 0;
    std::uint8_t key = 0;
};

// End of input is -1, so it can't be confused with a data byte: 0xFF comes back as 255.
int next_byte(std::istream& in) {
    const std::istream::int_type c = in.get();
    return c == std::istream::traits_type::eof() ? -1 : static_cast<int>(static_cast<unsigned char>(c));
}

// The segment header after its first byte `first`.
Segment read_segment_header(std::istream& in, int first) {
    // The length arrives one byte at a time until the step reports done; the key byte follows it.
    // An end of input anywhere in here is a truncation, unlike one before the first byte.
    Leb128Step length(/*tenth_may_announce=*/true);
    int byte = first;
    for (;;) {
        const Leb128Step::Outcome step = length.push(static_cast<std::uint8_t>(byte));
        if (step == Leb128Step::Outcome::done) break;
        if (step == Leb128Step::Outcome::overflow) throw std::runtime_error("IBImport 变长整数溢出");
        if (step == Leb128Step::Outcome::too_long) throw std::runtime_error("IBImport 变长整数过长");
        byte = next_byte(in);
        if (byte < 0) throw std::runtime_error("IBImport varint truncated");
    }
    const int key = next_byte(in);
    if (key < 0) throw std::runtime_error("IBImport 段密钥截断");
    return Segment{length.value(), static_cast<std::uint8_t>(key)};
}

// Rejects a length the file can't hold before anything is read for it. The length is compared with
// the difference, since adding it to the position could wrap around. With a size of 100 and a
// position of 40, a length of 60 passes and 61 fails. A stream that can't tell its position fails
// too.
void check_segment_fits(std::istream& in, std::uint64_t file_size, std::uint64_t length, std::size_t number) {
    const std::istream::pos_type at = in.tellg();
    const bool known = at != std::istream::pos_type(-1);
    const std::uint64_t position = known ? static_cast<std::uint64_t>(at) : 0;
    if (!known || position > file_size || length > file_size - position) {
        throw std::runtime_error("IBImport 段数据截断: 段长度超过文件剩余数据 (segment " + std::to_string(number) +
                                 ", offset " + std::to_string(position) + ")");
    }
}

// Steps over what the segment's reader left, in 64 KiB pieces.
void skip_segment_rest(std::istream& file, XorSegmentBuffer& buffer) {
    buffer.drop_buffered();
    std::uint64_t left = buffer.remaining();
    std::array<char, kXorSegmentPiece> piece;
    while (left > 0) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece.size()));
        file.read(piece.data(), wanted);
        if (file.gcount() != wanted) throw std::runtime_error("IBImport 段数据截断");
        left -= static_cast<std::uint64_t>(wanted);
    }
    // The segment's reader may have met the end of the file earlier and taken it for the end of
    // its text, so the flag is looked at even when nothing was left to skip.
    if (buffer.truncated()) throw std::runtime_error("IBImport 段数据截断");
}

// The subtraction runs in 64 bits because the distance between two int32 values may not fit in 32.
// A value of 5 with minimum -3 gives 8; 2147483647 with minimum -1 gives 2147483648 and throws.
std::int32_t shift_ibimport_coordinate(std::int32_t value, std::int32_t minimum, const char* axis) {
    const std::int64_t shifted = std::int64_t{value} - minimum;
    if (shifted > kInt32Max) throw std::runtime_error(std::string("IBImport ") + axis + " 坐标范围超出 int32");
    return static_cast<std::int32_t>(shifted);
}

std::int32_t ibimport_extent(std::int32_t minimum, std::int32_t maximum, const char* axis) {
    const std::int64_t difference = std::int64_t{maximum} - minimum;
    // Both ends are inclusive, so -2 to 3 is 6 blocks. The limit is one below the int32 maximum to
    // leave room for the added 1.
    if (difference > 2147483646) throw std::runtime_error(std::string("IBImport ") + axis + " 尺寸超出 int32 范围");
    return static_cast<std::int32_t>(difference + 1);
}

// Moves the script and its block entities so the minimum corner is the origin;
// gives the base extent.
Size move_to_origin(IbImportScript& script, std::vector<BlockEntity>& entities) {
    // The bounds keep their original values while the commands move, so each box is shifted by the
    // same minimum and the extent below is still taken from the unshifted corners.
    const CommandBounds& b = script.bounds;
    for (IbImportCommand& c : script.commands) {
        c.x_min = shift_ibimport_coordinate(c.x_min, b.min.x, "X");
        c.x_max = shift_ibimport_coordinate(c.x_max, b.min.x, "X");
        c.y_min = shift_ibimport_coordinate(c.y_min, b.min.y, "Y");
        c.y_max = shift_ibimport_coordinate(c.y_max, b.min.y, "Y");
        c.z_min = shift_ibimport_coordinate(c.z_min, b.min.z, "Z");
        c.z_max = shift_ibimport_coordinate(c.z_max, b.min.z, "Z");
    }
    for (BlockEntity& e : entities) {
        e.position = BlockPos{shift_ibimport_coordinate(e.position.x, b.min.x, "X"),
                              shift_ibimport_coordinate(e.position.y, b.min.y, "Y"),
                              shift_ibimport_coordinate(e.position.z, b.min.z, "Z")};
    }
    return Size{ibimport_extent(b.min.x, b.max.x, "X"), ibimport_extent(b.min.y, b.max.y, "Y"),
                ibimport_extent(b.min.z, b.max.z, "Z")};
}

// The segment loop; a raised failure carries its message without the prefix.
// Returns the number of segments seen.
std::size_t read_segments(std::istream& file, std::uint64_t file_size, RuntimeRegistry& registry,
                          IbImportScript& script, std::vector<BlockEntity>& entities, std::uint64_t budget) {
    std::size_t number = 0;
    // Running out of input is a regular end only here, between two segments.
    for (int first = next_byte(file); first >= 0; first = next_byte(file), ++number) {
        const Segment segment = read_segment_header(file, first);
        // Exactly 4096 segments pass; the header of one more raises the error.
        if (number >= kIbImportMaxSegments) {
            throw std::runtime_error("IBImport 数据段数量超过限制 " + std::to_string(kIbImportMaxSegments));
        }
        check_segment_fits(file, file_size, segment.length, number);
        XorSegmentBuffer buffer(file, segment.length, segment.key);
        std::istream text(&buffer);
        if (number == 0) {
            Result<void> parsed = parse_ibimport_script(text, registry, script);
            if (!parsed.ok) throw std::runtime_error(parsed.error);
        } else if (number == 1) {
            // The order matters: the commands used here were filled in by segment 0.
            entities = read_ibimport_command_blocks(text, script.commands, budget);
        }
        // A parser may stop before its segment ends, and later segments aren't parsed at all. This
        // puts the file on the next segment's header.
        skip_segment_rest(file, buffer);
    }
    return number;
}

}  // namespace

IbImportStructure::IbImportStructure(RuntimeRegistry& registry) : registry_(registry) {}

void IbImportStructure::set_offset(BlockPos offset) {
    extent_.set_offset(offset);
    // Columns indexed under the former offset would be wrong after the move.
    index_.clear();
}

Result<void> IbImportStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return make_error("无法打开 IBImport 文件: " + platform::narrow_path_text(path));
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) return make_error("无法确定 IBImport 文件大小: " + error.message());
    return read_stream(file, size);
}

Result<void> IbImportStructure::read_stream(std::istream& in, std::uint64_t size) {
    if (size < kIbImportMagic.size()) return make_error("无法确定 IBImport 文件大小: 文件过短");
    std::array<char, kIbImportMagic.size()> magic{};
    in.read(magic.data(), magic.size());
    if (in.gcount() != static_cast<std::streamsize>(magic.size()) || std::string_view(magic.data(), magic.size()) != kIbImportMagic) {
        return make_error("IBImport 文件头无效");
    }
    IbImportScript script;
    script.commands.reserve(4096);
    std::vector<BlockEntity> entities;
    Size base_size;
    // Exceptions from the segment loop and the shifts become an error result here, so callers see
    // no throw from them. The check for an empty script comes before the move, which needs bounds
    // set by at least one command.
    Result<void> read = result_of_throwing(kReadPrefix, [&] {
        const std::size_t segments = read_segments(in, size, registry_, script, entities, soft_memory_budget_);
        if (segments == 0) return make_error("IBImport 没有数据段");
        if (script.commands.empty()) return make_error("IBImport 脚本没有有效 setblock 或 fill");
        base_size = move_to_origin(script, entities);
        return make_ok();
    });
    if (!read.ok) return read;
    // From here on nothing is rejected. A failed read has returned above with the previously read
    // commands, entities and extent still in place.
    commands_ = std::move(script.commands);
    block_entities_ = std::move(entities);
    extent_.base_size = base_size;
    // The base size has to be set before this call, which also drops the index of the former
    // commands.
    set_offset(BlockPos{0, 0, 0});
    // A count remembered for the former commands doesn't hold for the new ones.
    non_air_count_.forget();
    return make_ok();
}

}  // namespace korvel
