#include "formats/bdx/bdx_structure.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/int32_range.hpp"
#include "formats/bdx/bdx_command_executor.hpp"
#include "formats/bdx/bdx_read_diagnostics.hpp"
#include "formats/bdx/brotli_stream_buffer.hpp"
#include "platform/diagnostics.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

constexpr std::array<char, 3> kSignature{'B', 'D', '@'};
constexpr std::array<std::uint8_t, 3> kMetadataMagic{'B', 'D', 'X'};
// Bytes below a space are control characters, which no author text holds.
constexpr std::uint8_t kFirstTextByte = 0x20;

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t bounds_extent(std::int32_t low, std::int32_t high, char axis) {
    const std::int64_t span = std::int64_t{high} - low;
    if (span > kMaxBoundsSpan) throw std::runtime_error(std::string("BDX ") + axis + " 尺寸超出 int32 范围");
    return static_cast<std::int32_t>(span + 1);
}

// Whether the bytes from `at` on are an author of the tools' layout followed
// by a command: text without control characters up to a NUL. An author that
// runs past the decoded block cannot be checked and counts as one.
bool tools_author_fits(std::span<const std::uint8_t> bytes, std::size_t at) {
    for (std::size_t i = at; i < bytes.size(); ++i) {
        if (bytes[i] == 0) return i + 1 < bytes.size() && BdxCommandExecutor::is_command(bytes[i + 1]);
        if (bytes[i] < kFirstTextByte) return false;
    }
    return true;
}

// After "BDX" and a NUL, a nonzero byte is either the version of an empty
// author in this system's layout or the first byte of an author in the
// tools' layout; the layout whose command stream starts with a command wins,
// the tools' when both do.
std::string read_author_after_nul(BrotliStreamBuffer& in) {
    const std::span<const std::uint8_t> next = in.peek();
    if (next.size() < 2 || next[1] == 0 || tools_author_fits(next, 1)) {
        in.consume(1);
        return in.read_string("BDX author");
    }
    if (next.size() > 2 && BdxCommandExecutor::is_command(next[2])) {
        in.consume(2);
        return {};
    }
    throw std::runtime_error("BDX 文件头无法识别: 作者之后没有有效的 command");
}

// The author, in the layout of this system ("BDX", author, NUL, version) or
// in the tools' layout, where a NUL follows "BDX" and the author ends with
// the NUL before the first command. Both agree on an empty author.
std::string read_author(BrotliStreamBuffer& in) {
    const std::span<const std::uint8_t> next = in.peek();
    if (!next.empty() && next.front() == 0) return read_author_after_nul(in);
    std::string author = in.read_string("BDX author");
    in.read_u8("BDX version");
    return author;
}

}  // namespace

BdxStructure::BdxStructure(RuntimeRegistry& runtime_registry) : registry(runtime_registry) {}

BdxStructure::~BdxStructure() { reset_placement_spool(); }

void BdxStructure::set_offset(BlockPos new_offset) {
    // The spool stores shifted positions.
    reset_placement_spool();
    offset_ = new_offset;
    effective_size = extent_with_offset(base_size, offset_);
}

Result<void> BdxStructure::read(const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    source_path = path;
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("无法打开 BDX 文件: " + platform::narrow_path_text(path));
    return read_container(file, start);
}

Result<void> BdxStructure::read_stream(std::istream& file) {
    source_path.clear();
    return read_container(file, std::chrono::steady_clock::now());
}

Result<void> BdxStructure::read_container(std::istream& file, std::chrono::steady_clock::time_point start) {
    reset_placement_spool();
    std::array<char, 3> signature{};
    if (!file.read(signature.data(), signature.size()) || signature != kSignature) {
        return make_error("BDX 文件头不是 BD@");
    }
    return result_of_throwing("解析 BDX 失败: ", [&] {
        BdxReadDiagnostics diagnostics(start, platform::profile_enabled(), platform::profile_detail_enabled(),
                                       bounds_only);
        BrotliStreamBuffer in(file, kBdxDecodedLimit, diagnostics.brotli_counters());
        for (const std::uint8_t expected : kMetadataMagic) {
            if (in.read_u8("metadata magic") != expected) return make_error("BDX metadata 头不是 BDX");
        }
        author = read_author(in);
        runtime_pool_id = 0;
        block_entities.clear();
        kept_entity_bytes.clear();
        placed_columns.clear();
        placed_columns_known = false;
        block_count = 0;
        replayed_count.forget();
        BdxCommandExecutor executor(*this, in, diagnostics);
        executor.run();
        finish_read(executor.bounds_min(), executor.bounds_max());
        placed_columns_known = !bounds_only;
        diagnostics.report_read(executor.read_counters(), in.decoded_position());
        return make_ok();
    });
}

void BdxStructure::finish_read(BlockPos min, BlockPos max) {
    const Size extent{bounds_extent(min.x, max.x, 'X'), bounds_extent(min.y, max.y, 'Y'),
                      bounds_extent(min.z, max.z, 'Z')};
    rebase_block_entities(block_entities, min);
    min_x = min.x;
    min_y = min.y;
    min_z = min.z;
    base_size = extent;
    // A placement again at a cell replaces the block there: the count of
    // non-air placements is capped at the cells the bounds hold.
    block_count = std::min(block_count, static_cast<std::uint64_t>(saturating_volume(extent)));
    reset_placement_spool();
    offset_ = {};
    effective_size = base_size;
}

Result<std::size_t> BdxStructure::count_non_air_blocks() const {
    if (!bounds_only) return make_value<std::size_t>(block_count);
    return replayed_count.get([this] { return count_by_replay(); });
}

// A full read of the source that keeps no block entity: the count a full
// open would have found.
Result<std::uint64_t> BdxStructure::count_by_replay() const {
    if (source_path.empty()) return make_failure<std::uint64_t>(kBdxEmptySourcePath);
    BdxStructure replay(registry);
    replay.set_keep_block_entities(false);
    replay.set_soft_memory_budget(max_tree_bytes);
    Result<void> read = replay.read(source_path);
    if (!read.ok) return forward_error<std::uint64_t>(read);
    return make_value(replay.block_count);
}

std::optional<std::vector<ChunkPos>> BdxStructure::occupied_columns(std::uint64_t limit) const {
    if (!placed_columns_known) return std::nullopt;
    return placed_columns.columns(min_corner(), offset_, effective_size, limit);
}

Result<BlockEntityMap> BdxStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap result;
    for (const ChunkPos& pos : positions) result.try_emplace(pos);
    for (const auto& [pos, bytes] : block_entities) {
        const BlockPos shifted{wrapping_add(pos.x, offset_.x), wrapping_add(pos.y, offset_.y),
                               wrapping_add(pos.z, offset_.z)};
        if (shifted.y < 0 || shifted.y >= effective_size.y) continue;
        const auto column = result.find(chunk_pos_of_block(shifted));
        if (column == result.end()) continue;
        column->second.push_back(
            BlockEntity{{static_cast<std::int32_t>(floor_mod16(shifted.x)), shifted.y - kWorldFloorOffset,
                         static_cast<std::int32_t>(floor_mod16(shifted.z))},
                        bytes});
    }
    return make_value(std::move(result));
}

}  // namespace korvel
