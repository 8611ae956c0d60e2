/*
 * Turns a MessagePack array of block entries into a list of block records from which chunk queries
 * are answered. The input is parsed twice by the same code over one shared state: the first pass
 * grows the bounds and counts the blocks, the second resolves each block to a runtime id and
 * stores its position relative to the minimum. The bounds must be complete before the second pass,
 * since the extent, the reserved capacity and the relative positions all come from them. Failures
 * are thrown inside and surface as a failed result at the guarded entry points, with the structure
 * left empty.
 */
#include "formats/community/msgpack_structure.hpp"

#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "core/text_trim.hpp"
#include "formats/community/msgpack_block_resolution.hpp"
#include "formats/community/msgpack_reader.hpp"
#include "formats/community/resolved_block_pairs.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

namespace {

constexpr std::size_t kMaxResolvedPairs = 65536;

std::int32_t int32_coordinate(std::int64_t value, const char* label) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error(std::string(label) + " exceeds int32");
    }
    return static_cast<std::int32_t>(value);
}

// A coordinate relative to the counting pass's minimum; the file may have
// changed since, so it is checked against that pass's span.
std::int32_t relative_coordinate(std::int32_t value, std::int32_t min, std::int32_t max) {
    const std::int64_t relative = std::int64_t{value} - min;
    if (relative < 0 || relative > std::int64_t{max} - min) {
        throw std::runtime_error("MessagePack input changed between passes");
    }
    return static_cast<std::int32_t>(relative);
}

std::int32_t extent_of(std::int32_t min, std::int32_t max) {
    // Widened before subtracting: from -2147483648 to 1 the span is 2147483649, which int32 cannot
    // hold. The extent counts both ends, so min 3 and max 7 give span 4 and extent 5.
    const std::int64_t span = std::int64_t{max} - min;
    if (span > kMaxBoundsSpan) throw std::runtime_error("structure bounds are invalid");
    return static_cast<std::int32_t>(span + 1);
}

}  // namespace

// What one read carries from entry to entry: the entry being decoded (its
// strings keep their capacity), the bounds and records of the passes, and the
// identifiers already resolved, keyed by name and data.
struct MsgpackStructure::ReadState {
    std::string name;
    BlockPos position;
    MsgpackScalar data;
    bool air = false;

    Bounds bounds;
    std::vector<BlockRecord> records;
    ResolvedBlockPairs resolved{kMaxResolvedPairs};

    // Both passes filter by this test, so on an unchanged input the number counted equals the
    // number of records placed. A name of whitespace alone is no block either, because read_entry
    // clears it.
    bool is_block() const { return !air && !name.empty() && !equals_ignore_case(name, "minecraft:air"); }
};

Result<void> MsgpackStructure::read(const std::filesystem::path& path) {
    // The file is opened inside the guarded body, so a failure to open also clears the earlier
    // structure and gets the same prefix as a parse failure.
    return read_guarded([&] {
        std::ifstream input(path, std::ios::binary);
        if (!input) throw std::runtime_error("cannot open MessagePack file: " + platform::narrow_path_text(path));
        read_input(input);
    });
}

Result<void> MsgpackStructure::read_stream(std::istream& input) {
    return read_guarded([&] { read_input(input); });
}

Result<void> MsgpackStructure::read_guarded(const std::function<void()>& read_input) {
    blocks_.clear();
    non_air_count_ = 0;
    Result<void> read = result_of_throwing("parse " + std::string(name()) + " failed: ", read_input);
    // The body can still throw after blocks_ was assigned, so a failed read clears again.
    if (!read.ok) {
        blocks_.clear();
        non_air_count_ = 0;
    }
    return read;
}

void MsgpackStructure::read_input(std::istream& input) {
    input.seekg(0, std::ios::end);
    const std::streamoff end = input ? static_cast<std::streamoff>(input.tellg()) : -1;
    // A stream that cannot seek yields -1 and is refused here as well; an input of exactly
    // kMaxInputBytes passes.
    if (end < 0 || static_cast<std::uint64_t>(end) > kMaxInputBytes) {
        throw std::runtime_error("MessagePack input exceeds 2 GiB");
    }
    const auto size = static_cast<std::uint64_t>(end);
    ReadState state;
    parse_blocks(input, size, Pass::counting, state);
    const Bounds& bounds = state.bounds;
    // Without a counted block the corners were never set, so this must come before the extents are
    // computed.
    if (bounds.count == 0) throw std::runtime_error("structure has no non-air blocks");
    const Size extent{extent_of(bounds.min.x, bounds.max.x), extent_of(bounds.min.y, bounds.max.y),
                      extent_of(bounds.min.z, bounds.max.z)};
    state.records.reserve(bounds.count);
    if (between_passes_) between_passes_();
    parse_blocks(input, size, Pass::placing, state);
    blocks_.assign(std::move(state.records), extent);
    non_air_count_ = blocks_.non_air_count(bounds.count, registry_.air_runtime_id);
}

void MsgpackStructure::parse_blocks(std::istream& input, std::uint64_t size, Pass pass, ReadState& state) {
    // Flags left by the earlier use of the stream are dropped first, since seekg does nothing on a
    // stream in a failed state.
    input.clear();
    if (!input.seekg(0)) throw std::runtime_error("cannot rewind MessagePack input");
    MsgpackReader reader(input, size);
    const std::uint32_t top_count = reader.read_array_header("top-level array");
    // The block array is the first element in both layouts. The NexusNP layout needs at least one
    // more element, which is only skipped at the end.
    if (top_count < (is_bds() ? 1u : 2u)) throw std::runtime_error("top-level array is too short");
    const std::uint32_t block_count = reader.read_array_header(is_bds() ? "BDS blocks" : "NP block_data");
    if (block_count == 0) throw std::runtime_error("block array is empty");
    for (std::uint32_t i = 0; i < block_count; ++i) {
        // The entry's index goes before the failure's text: an x that is too large in the eighth
        // BDS entry reads "BDS block index 7: x exceeds int32".
        try {
            read_entry(reader, state);
            use_entry(pass, state);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string(name()) + " block index " + std::to_string(i) + ": " + error.what());
        }
    }
    for (std::uint32_t i = 1; i < top_count; ++i) {
        skip_msgpack_value(reader, reader.read_byte("top-level extension"), "top-level extension", 0);
    }
}

// The fields have no names in the file, so the order of these reads is the format: name, x, y, z,
// data, then the air flag for BDS. The same entry object is reused, so each call must overwrite
// what the last one left.
void MsgpackStructure::read_entry(MsgpackReader& reader, ReadState& entry) {
    const std::uint32_t fields = reader.read_array_header("block entry");
    const std::uint32_t known_fields = is_bds() ? 6 : 5;
    if (fields < known_fields) throw std::runtime_error("block entry is too short");
    reader.read_string("block name", entry.name);
    const std::string_view trimmed = trim_characters(entry.name, kCWhitespace);
    if (trimmed.empty()) {
        entry.name.clear();
    } else if (trimmed.size() != entry.name.size()) {
        // The offset is taken while the view into entry.name is still valid, and the tail is
        // erased before the front would shift it. For "  stone " first is 2, the cut at 7 leaves "
        // stone", and then the two leading blanks go.
        const auto first = static_cast<std::size_t>(trimmed.data() - entry.name.data());
        entry.name.erase(first + trimmed.size());
        entry.name.erase(0, first);
    }
    entry.position.x = int32_coordinate(reader.read_int64("x"), "x");
    entry.position.y = int32_coordinate(reader.read_int64("y"), "y");
    entry.position.z = int32_coordinate(reader.read_int64("z"), "z");
    reader.read_int_or_string("block data", entry.data);
    // Only the BDS resolver takes the whole scalar; the legacy one gets data.integer, so other
    // kinds must stop here.
    if (!is_bds() && entry.data.kind != MsgpackScalar::Kind::integer) {
        throw std::runtime_error("block data is not an integer");
    }
    entry.air = is_bds() && reader.read_bool("air flag");
    // Longer entries are accepted. Their extra fields must be consumed so that the reader stands
    // at the next entry: a BDS entry of 8 fields skips two.
    for (std::uint32_t i = known_fields; i < fields; ++i) {
        skip_msgpack_value(reader, reader.read_byte("block extension"), "block extension", 0);
    }
}

void MsgpackStructure::use_entry(Pass pass, ReadState& state) {
    if (!state.is_block()) return;
    const BlockPos& p = state.position;
    Bounds& bounds = state.bounds;
    if (pass == Pass::counting) {
        // Seeding both corners with the first block keeps their initial values out of the bounds:
        // blocks at x 10 to 20 must give a minimum of 10.
        if (bounds.count == 0) bounds.min = bounds.max = p;
        grow_bounds(bounds.min, bounds.max, p);
        ++bounds.count;
        return;
    }
    const std::uint32_t runtime_id = resolve_entry(state);
    state.records.push_back(BlockRecord{relative_coordinate(p.x, bounds.min.x, bounds.max.x),
                                        relative_coordinate(p.y, bounds.min.y, bounds.max.y),
                                        relative_coordinate(p.z, bounds.min.z, bounds.max.z), runtime_id});
}

// Files repeat a few hundred blocks millions of times: each (name, data) pair
// is resolved once per read. A hostile file's distinct pairs stop being kept
// past kMaxResolvedPairs.
std::uint32_t MsgpackStructure::resolve_entry(ReadState& state) {
    if (const auto cached = state.resolved.find(state.name, state.data)) return *cached;
    const std::uint32_t runtime_id = is_bds() ? resolve_bds_block(registry_, state.name, state.data)
                                              : resolve_legacy_block(registry_, state.name, state.data.integer);
    state.resolved.keep(state.name, state.data, runtime_id);
    return runtime_id;
}

Result<ChunkDataMap> MsgpackStructure::materialize(std::span<const ChunkPos> positions, bool fill_second_layer) const {
    const std::string prefix(name());
    return blocks_.materialize(positions, fill_second_layer, cell_blocks_of(registry_),
                               BlockRecordFailures{prefix + " offset moves block outside int32 range",
                                                   prefix + " chunk index exceeds uint32 capacity"});
}

Result<ChunkDataMap> MsgpackStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return materialize(positions, true);
}

Result<ChunkDataMap> MsgpackStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return materialize(positions, false);
}

Result<std::size_t> MsgpackStructure::count_non_air_blocks() const {
    return make_value(static_cast<std::size_t>(non_air_count_));
}

}  // namespace korvel
