/*
 * Reads a BCF stream by walking its sections twice: the first walk takes the bounds and totals and
 * enforces the limits, the second stores the boxes relative to the lowest corner found. Chunk
 * requests look up the boxes of a column in an index built on demand, clip them to that column and
 * write them as runs along x. The index depends on the regions and the offset, so reading and
 * moving the structure both drop it. The mutex guards the index alone: a read or an offset change
 * must not overlap with chunk requests.
 */
#include "formats/nbt_structures/bcf_structure.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/bounds_growth.hpp"
#include "formats/nbt_structures/bcf_palette.hpp"
#include "formats/nbt_structures/bcf_sections.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// Bounds the sum of the box volumes, with overlaps counted again for each box. A single box of
// 1024 x 512 x 512 reaches the limit exactly and still passes.
constexpr std::uint64_t kMaxExpandedBlocks = 268'435'456;
constexpr std::uint64_t kMaxNonAirRegions = 4'000'000;

// Corners are inclusive, hence the + 1: a box from 2 to 4 is 3 wide. Widening comes before the
// subtraction, so neither it nor the product is computed in 32 bits.
std::uint64_t box_volume(const BcfBox& box) {
    return static_cast<std::uint64_t>(std::int64_t{box.max.x} - box.min.x + 1) *
           static_cast<std::uint64_t>(std::int64_t{box.max.y} - box.min.y + 1) *
           static_cast<std::uint64_t>(std::int64_t{box.max.z} - box.min.z + 1);
}

// What the counting pass learns: the bounds of the solid boxes and the totals
// that the limits watch.
struct BoxCensus {
    std::uint64_t boxes = 0;
    std::uint64_t expanded = 0;
    BlockPos min;
    BlockPos max;

    void add(const BcfBox& box) {
        const std::uint64_t volume = box_volume(box);
        // The volume is tested alone first, so the sum in the second test adds two values of at
        // most the limit and cannot wrap.
        if (volume > kMaxExpandedBlocks || expanded + volume > kMaxExpandedBlocks) {
            throw std::runtime_error("expanded block count exceeds limit");
        }
        expanded += volume;
        // The first box sets the corners outright; growing from the default ones would draw those
        // into the bounds.
        if (boxes == 0) {
            min = box.min;
            max = box.max;
        } else {
            grow_bounds(min, max, box.min, box.max);
        }
        if (boxes == kMaxNonAirRegions) throw std::runtime_error("BCF non-air region count exceeds limit");
        ++boxes;
    }
};

// Leaves the stream at its end, so the caller has to seek before reading. A failed tellg gives -1,
// which must be caught before the cast makes it a huge size.
std::uint64_t stream_size(std::istream& in) {
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) throw std::runtime_error("cannot determine BCF input size");
    return static_cast<std::uint64_t>(end);
}

BlockPos relative_to(const BlockPos& pos, const BlockPos& origin) {
    return BlockPos{pos.x - origin.x, pos.y - origin.y, pos.z - origin.z};
}

}  // namespace

void BcfStructure::reset() {
    regions.clear();
    extent = OffsetExtent{};
    non_air_count = 0;
    // Taken for the index alone; the fields above are changed without the lock.
    const std::lock_guard lock(index_mutex);
    index.reset();
}

Result<void> BcfStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A file that cannot be opened still clears the former structure, just as a failed parse
        // does not bring it back.
        reset();
        return make_error("parse BCF failed: cannot open BCF file: " + platform::narrow_path_text(path));
    }
    return read_stream(file);
}

Result<void> BcfStructure::read_stream(std::istream& in) {
    return result_of_throwing("parse BCF failed: ", [&] {
        reset();
        parse(in);
    });
}

void BcfStructure::parse(std::istream& in) {
    BcfReader reader(in, stream_size(in));
    // Finding the size left the stream at its end, so the reader goes back to the start. The
    // header then tells where the offset table lies.
    reader.seek(0, "header");
    const BcfHeader header = read_bcf_header(reader);
    const std::uint64_t section_count = read_bcf_offset_count(reader, header.offset_table);
    const BcfPalette palette = read_bcf_palette(reader, header, registry);
    const std::uint32_t air = registry.air_runtime_id;

    BoxCensus census;
    visit_bcf_sections(reader, header.offset_table, section_count, palette, air,
                       [&](const BcfBox& box) { census.add(box); });
    // Without a box the census corners were never set, so no extent can be taken from them.
    if (census.boxes == 0) throw std::runtime_error("BCF has no non-air regions");
    // Corners are 16-bit values plus 16-bit section positions, so every extent fits in int32.
    extent.base_size = Size{census.max.x - census.min.x + 1, census.max.y - census.min.y + 1,
                            census.max.z - census.min.z + 1};
    extent.set_offset(BlockPos{});
    // Boxes may overlap, and the sum of their volumes with them: the cells
    // they fill are never more than the structure holds.
    non_air_count = std::min(census.expanded, static_cast<std::uint64_t>(saturating_volume(extent.base_size)));

    // Both walks get the same arguments, so the census count is the number of boxes to expect and
    // the vector need not grow while they are stored.
    regions.reserve(static_cast<std::size_t>(census.boxes));
    visit_bcf_sections(reader, header.offset_table, section_count, palette, air, [&](const BcfBox& box) {
        if (regions.size() == kMaxNonAirRegions) throw std::runtime_error("BCF non-air region count exceeds limit");
        // Makes the lowest corner of the structure local (0, 0, 0): with a census minimum of 100,
        // a box from 103 to 105 is stored as 3 to 5.
        regions.push_back(BcfRegion{box.runtime_id, relative_to(box.min, census.min), relative_to(box.max, census.min)});
    });
}

void BcfStructure::set_offset(BlockPos offset) {
    extent.set_offset(offset);
    const std::lock_guard lock(index_mutex);
    // The regions are stored without the offset and stay as they are; the index was built with the
    // old offset and has to go.
    index.reset();
}

// The first caller builds the index while others wait for the lock. The returned reference is used
// after the lock is released and holds until reset or set_offset drops the index.
const BcfColumnIndex& BcfStructure::column_index() const {
    const std::lock_guard lock(index_mutex);
    if (!index) {
        index.emplace();
        index->build(regions, extent.offset);
    }
    return *index;
}

Result<ChunkDataMap> BcfStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, true);
}

Result<ChunkDataMap> BcfStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, false);
}

Result<ChunkDataMap> BcfStructure::materialize_chunks(std::span<const ChunkPos> positions,
                                                      bool with_second_layer) const {
    ChunkDataMap chunks;
    // Duplicate positions fall together here, and a column that no box reaches still gets an
    // entry, without subchunks.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (auto& [pos, chunk] : chunks) {
        Result<void> filled = fill_column(pos, chunk, with_second_layer);
        if (!filled.ok) return forward_error<ChunkDataMap>(filled);
    }
    return make_value(std::move(chunks));
}

// Fills whole boxes clipped to the column; later boxes overwrite earlier ones.
Result<void> BcfStructure::fill_column(ChunkPos pos, ChunkData& chunk, bool with_second_layer) const {
    const std::uint32_t air = registry.air_runtime_id;
    const BlockPos& offset = extent.offset;
    const std::int64_t column_x = std::int64_t{pos.x} * 16, column_z = std::int64_t{pos.z} * 16;
    for (const std::uint32_t i : column_index().regions_in(pos)) {
        const BcfRegion& region = regions[i];
        // Clips in 64 bits and makes the result local to the column. For column 1, which covers 16
        // to 31, a box from 20 to 40 gives x0 = 4 and x1 = 15; one from 32 to 40 gives 16 and 15
        // and is skipped below.
        const std::int64_t x0 = std::max(column_x, std::int64_t{region.min.x} + offset.x) - column_x;
        const std::int64_t x1 = std::min(column_x + 15, std::int64_t{region.max.x} + offset.x) - column_x;
        const std::int64_t z0 = std::max(column_z, std::int64_t{region.min.z} + offset.z) - column_z;
        const std::int64_t z1 = std::min(column_z + 15, std::int64_t{region.max.z} + offset.z) - column_z;
        if (x1 < x0 || z1 < z0) continue;
        const std::int64_t y0 = std::int64_t{region.min.y} + offset.y, y1 = std::int64_t{region.max.y} + offset.y;
        if (y0 < std::numeric_limits<std::int32_t>::min() || y1 > std::numeric_limits<std::int32_t>::max()) {
            return make_error("BCF offset moves Y outside int32 range");
        }
        for (std::int64_t y = y0; y <= y1; ++y) {
            const std::int64_t key = subchunk_key_of_height(y);
            auto [slot, inserted] = chunk.subchunks.try_emplace(static_cast<std::int32_t>(key));
            // Air goes in just once, when the subchunk is made; filling again would wipe out boxes
            // written before. Boxes themselves go to layer 0, so a second layer holds nothing but
            // air.
            if (inserted) {
                slot->second.layers[0].fill(air);
                if (with_second_layer) slot->second.layers[1].fill(air);
            }
            BlockLayer& layer = slot->second.layers[0];
            // Key 0 begins at height 64: y = 70 has key 0 and local height 70 - 16 * 4 = 6.
            const auto local_y = static_cast<std::uint32_t>(y - 16 * (key + 4));
            for (std::int64_t z = z0; z <= z1; ++z) {
                const std::uint32_t row = frame_layer_index(0, local_y, static_cast<std::uint32_t>(z));
                // Cells along x are adjacent, so one fill covers the run; x1 is inclusive, hence
                // the + 1.
                std::fill(layer.begin() + row + x0, layer.begin() + row + x1 + 1, region.runtime_id);
            }
        }
    }
    return make_ok();
}

// Returns the figure made while parsing, which is an upper bound where boxes overlap.
Result<std::size_t> BcfStructure::count_non_air_blocks() const {
    return make_value(static_cast<std::size_t>(non_air_count));
}

}  // namespace korvel
