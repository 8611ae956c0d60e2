// Chunk requests of the Construction reader: the file is read again and only
// the sections whose clipped x/z extent reaches a requested column are decoded.
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/chunk_placer.hpp"
#include "core/int32_range.hpp"
#include "formats/nbt_structures/construction_reader.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

// Both ends are inclusive, and the default value is empty because 0 > -1.
struct Span {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool empty() const { return first > last; }
};

// The section's local columns along one axis that lie inside the structure.
Span clipped_span(std::int32_t section_start, std::uint8_t shape, std::int32_t bounds_min, std::int32_t bounds_size) {
    // Widened first, as the difference of two int32 values may not fit in int32. A section at 10
    // of shape 16, with bounds from 16 of size 20, starts at -6 and gives 0 to 9. One that starts
    // at 25 gives 25 to 19, which is empty.
    const std::int64_t start = std::int64_t{section_start} - bounds_min;
    return Span{std::max<std::int64_t>(0, start), std::min<std::int64_t>(start + shape, bounds_size) - 1};
}

// Expects a span that is not empty. Local 0 to 9 with offset -4 covers blocks -4 to 5 and so
// chunks -1 to 0.
Span chunk_span(const Span& local, std::int32_t offset) {
    return Span{floor_div16(local.first + offset), floor_div16(local.last + offset)};
}

// Takes the shorter way: it looks up the section's columns if they are no more than the requested
// ones, else it scans the request. Spans of 2 and 3 chunks make 6 columns, so with 4 requested
// chunks the map is scanned. Both spans must hold something, or the product means nothing.
bool meets_requested(const ChunkDataMap& chunks, const Span& xs, const Span& zs) {
    const auto columns = static_cast<std::uint64_t>(xs.last - xs.first + 1) * static_cast<std::uint64_t>(zs.last - zs.first + 1);
    if (columns <= chunks.size()) {
        for (std::int64_t cx = xs.first; cx <= xs.last; ++cx) {
            for (std::int64_t cz = zs.first; cz <= zs.last; ++cz) {
                // The casts lose nothing: a local coordinate plus an int32 offset stays within 33
                // bits, and division by 16 brings it well inside int32.
                if (chunks.contains(ChunkPos{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)})) return true;
            }
        }
        return false;
    }
    return std::any_of(chunks.begin(), chunks.end(), [&](const auto& entry) {
        const ChunkPos& pos = entry.first;
        return pos.x >= xs.first && pos.x <= xs.last && pos.z >= zs.first && pos.z <= zs.last;
    });
}

// Kept out of line so that the message is put together on failure alone and not in the path run
// for each block.
[[noreturn, gnu::noinline]] void fail_coordinate(const std::string& label, const char* axis) {
    throw std::runtime_error(label + " " + axis + " coordinate exceeds int32 range");
}

std::int32_t world_coordinate(std::int64_t local, std::int32_t offset, const std::string& label, const char* axis) {
    const std::int64_t world = local + offset;
    if (world < kInt32Min || world > kInt32Max) [[unlikely]] fail_coordinate(label, axis);
    return static_cast<std::int32_t>(world);
}

// The subchunks of one column, made on their first block and air-filled.
class ColumnWriter {
public:
    ColumnWriter(ChunkData& chunk, std::uint32_t air, bool fill_second_layer)
        : chunk_(chunk), air_(air), fill_second_layer_(fill_second_layer) {}

    // Calls for one column climb in y, so the subchunk is looked up again just when the key
    // changes.
    void set(std::int32_t world_y, std::uint32_t index_xz, std::uint32_t runtime_id) {
        const std::int64_t height = std::int64_t{world_y} - kWorldFloorOffset;
        // Negative heights work as well: height -1 has key -1, and -1 & 15 puts it in layer 15 of
        // that subchunk.
        const std::int64_t key = height >> 4;  // floor division by 16
        if (current_ == nullptr || key != current_key_) {
            current_ = &air_filled_subchunk(chunk_, static_cast<std::int32_t>(key), air_, fill_second_layer_);
            current_key_ = key;
        }
        current_->layers[0][static_cast<std::uint32_t>(height & 15) * 256 + index_xz] = runtime_id;
    }

private:
    ChunkData& chunk_;
    std::uint32_t air_;
    bool fill_second_layer_;
    // Null until the first block, since key 0 is a valid key. It is replaced whenever the writer
    // may have added a subchunk, so it does not rely on earlier ones staying in place.
    SubChunkBlocks* current_ = nullptr;
    std::int64_t current_key_ = 0;
};

}  // namespace

Result<ChunkDataMap> ConstructionReader::materialize_chunks(std::span<const ChunkPos> positions,
                                                            bool fill_second_layer) const {
    return result_of_throwing("materialize Construction chunks failed: ", [&] {
        if (!source_read) throw std::runtime_error("Construction source has not been read");
        ChunkDataMap chunks;
        for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
        // A request without positions ends before the file is opened.
        if (chunks.empty()) return make_value(std::move(chunks));
        const std::unique_ptr<std::istream> file = open_source();
        if (!file) throw std::runtime_error("cannot reopen Construction file: " + platform::narrow_path_text(source_path));
        file->seekg(0, std::ios::end);
        const std::int64_t file_size = static_cast<std::int64_t>(file->tellg());
        if (file_size < 0) throw std::runtime_error("cannot determine Construction file size");
        const BlockPos offset = store_.offset();
        ConstructionSectionReader section_reader(*file, soft_memory_budget);
        // Index order matters: where sections overlap, a later one writes its blocks over those of
        // an earlier one. The cheap tests on the index entry come first, so that a section is read
        // just when it can reach a requested column.
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const SectionIndexEntry& entry = sections[i];
            if (!entry.holds_blocks()) continue;
            const Span xs = clipped_span(entry.x, entry.shape_x, bounds_min.x, bounds_size.x);
            const Span zs = clipped_span(entry.z, entry.shape_z, bounds_min.z, bounds_size.z);
            // Has to come before chunk_span and meets_requested, which expect spans that hold
            // something.
            if (xs.empty() || zs.empty()) continue;
            if (!meets_requested(chunks, chunk_span(xs, offset.x), chunk_span(zs, offset.z))) continue;
            const std::string label = section_label(i);
            const nbt::tag_compound section =
                read_indexed_section(section_reader, static_cast<std::uint64_t>(file_size), entry, label);
            const SectionBlocksView view = checked_section_blocks(section, entry, label);
            if (view.size() == 0) continue;
            place_section(entry, view, label, chunks, fill_second_layer);
        }
        return make_value(std::move(chunks));
    });
}

// Walks the section column by column and skips those outside the bounds or not requested before
// their block indices are visited.
void ConstructionReader::place_section(const SectionIndexEntry& entry, const SectionBlocksView& view,
                                       const std::string& label, ChunkDataMap& chunks,
                                       bool fill_second_layer) const {
    const std::uint32_t air = registry.air_runtime_id;
    const BlockPos offset = store_.offset();
    // With entry.y = -4, shape 16 and bounds from 0 of size 8, ys is 0 to 7, first_y is 4 and 8
    // layers are placed.
    const Span ys = clipped_span(entry.y, entry.shape_y, bounds_min.y, bounds_size.y);
    if (ys.empty()) return;
    // The section's own index of the first layer inside the structure.
    const std::int64_t first_y = ys.first - (std::int64_t{entry.y} - bounds_min.y);
    const auto layers = static_cast<std::size_t>(ys.last - ys.first + 1);
    for (std::int64_t x = 0; x < entry.shape_x; ++x) {
        const std::int64_t local_x = std::int64_t{entry.x} - bounds_min.x + x;
        if (local_x < 0 || local_x >= bounds_size.x) continue;
        const std::int32_t world_x = world_coordinate(local_x, offset.x, label, "X");
        for (std::int64_t z = 0; z < entry.shape_z; ++z) {
            const std::int64_t local_z = std::int64_t{entry.z} - bounds_min.z + z;
            if (local_z < 0 || local_z >= bounds_size.z) continue;
            const std::int32_t world_z = world_coordinate(local_z, offset.z, label, "Z");
            const auto found = chunks.find(ChunkPos{static_cast<std::int32_t>(floor_div16(world_x)),
                                                    static_cast<std::int32_t>(floor_div16(world_z))});
            if (found == chunks.end()) continue;
            ColumnWriter column(found->second, air, fill_second_layer);
            const auto index_xz = static_cast<std::uint32_t>(floor_mod16(world_z) * 16 + floor_mod16(world_x));
            // A column's indices lie shape z apart, bottom to top.
            const auto first = static_cast<std::size_t>((x * entry.shape_y + first_y) * entry.shape_z + z);
            // Indices run through z fastest, then y, then x. In a section of shape 2 x 3 x 4, the
            // column x = 1, z = 2 starts at (1 * 3 + 0) * 4 + 2 = 14 and goes on with 18 and 22.
            view.for_each_strided(first, layers, entry.shape_z, [&](std::size_t k, std::int64_t index) {
                const std::uint32_t id = palette.at(index);
                // Skipping air keeps blocks of earlier overlapping sections and avoids making
                // subchunks that hold nothing.
                if (id == air) return;
                const std::int64_t local_y = ys.first + static_cast<std::int64_t>(k);
                column.set(world_coordinate(local_y, offset.y, label, "Y"), index_xz, id);
            });
        }
    }
}

Result<void> ConstructionReader::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    if (!visitor) return make_error("Construction chunk visitor is empty");
    // The whole request is materialized before the first visit, so a failure there means that the
    // visitor is never called.
    Result<ChunkDataMap> chunks = materialize_chunks(positions, true);
    Result<void> visited = chunks.ok ? make_ok() : forward_error<void>(chunks);
    // Follows the caller's order and stops at the first failure. A position given twice is visited
    // twice with the same map entry, and at() finds it because each position was put in the map.
    for (std::size_t i = 0; visited.ok && i < positions.size(); ++i) {
        visited = visitor(positions[i], chunks.value.at(positions[i]));
    }
    return visited;
}

}  // namespace korvel
