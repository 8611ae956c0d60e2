/*
 * Holds one structure scanned from an MCStructure document and hands it out chunk by chunk. A read
 * fills the content, derives the counts from it and puts the structure at offset zero; the getters
 * then work from that content without the stream. Cells stay palette indices until place_layer
 * turns them into runtime ids for a requested chunk. Block placement and block entity lookup rely
 * on the same cell order, x outermost and z fastest, and on the offset held when the call is made.
 */
#include "formats/nbt_structures/mcstructure_structure.hpp"

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

// The registry is kept by reference, so it must outlive the structure.
McStructure::McStructure(RuntimeRegistry& registry_ref) : registry(registry_ref) {}

Result<void> McStructure::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("无法打开 MCStructure 文件: " + platform::narrow_path_text(path));
    return read_stream(file);
}

Result<void> McStructure::read_stream(std::istream& in) {
    return result_of_throwing("解析 MCStructure 失败: ", [&] {
        // Cleared before the scan, so a failed read does not leave the count of an earlier one.
        non_air_count = 0;
        Result<void> scanned = scan_mcstructure(in, registry, content, soft_memory_budget);
        if (!scanned.ok) return scanned;
        count_non_air();
        extent.base_size = content.base_size;
        extent.set_offset(BlockPos{});
        return make_ok();
    });
}

void McStructure::count_non_air() {
    const std::vector<std::uint32_t>& palette = content.palette_runtime_ids;
    const BlockIndexLayer& primary = content.primary_indices;
    // One flag per palette entry spares a registry comparison per cell; a cell whose index is
    // negative or past the palette is not counted.
    std::vector<bool> solid(palette.size());
    for (std::size_t p = 0; p < palette.size(); ++p) solid[p] = palette[p] != registry.air_runtime_id;
    non_air_count = 0;
    no_block_cells = false;
    for (std::size_t i = 0; i < primary.size(); ++i) {
        const std::int32_t p = primary.at(i);
        no_block_cells = no_block_cells || p < 0;
        if (p >= 0 && static_cast<std::size_t>(p) < solid.size() && solid[static_cast<std::size_t>(p)]) ++non_air_count;
    }
}

Result<ChunkDataMap> McStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, true, no_block_in_chunks());
}

Result<ChunkDataMap> McStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    return materialize_chunks(positions, false, no_block_in_chunks());
}

Result<void> McStructure::visit_placed_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    for (const ChunkPos& pos : positions) {
        // One position at a time, so the chunks of earlier visits are released before the next is
        // built.
        Result<ChunkDataMap> chunks = materialize_chunks(std::span<const ChunkPos>(&pos, 1), true, kKeptCellId);
        if (!chunks.ok) return forward_error<void>(chunks);
        if (auto visited = visitor(pos, chunks.value.at(pos)); !visited.ok) return visited;
    }
    return make_ok();
}

Result<ChunkDataMap> McStructure::materialize_chunks(std::span<const ChunkPos> positions, bool with_secondary,
                                                     std::uint32_t no_block) const {
    ChunkDataMap chunks;
    // A requested chunk gets an entry even where the structure does not reach it, and repeated
    // positions collapse into one.
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (auto& [pos, chunk] : chunks) {
        place_layer(content.primary_indices, 0, pos, chunk, with_secondary, no_block);
        if (with_secondary) {
            // Passing air here drops the negative indices of the second layer, whatever `no_block`
            // means for the first.
            place_layer(content.secondary_indices, 1, pos, chunk, with_secondary, registry.air_runtime_id);
        }
    }
    return make_value(std::move(chunks));
}

// Visits only the x and z slice of the structure that overlaps the chunk;
// subchunks appear when their first non-air block (or no-block cell) does.
void McStructure::place_layer(const BlockIndexLayer& layer, std::size_t layer_slot, ChunkPos pos, ChunkData& chunk,
                              bool with_secondary, std::uint32_t no_block) const {
    if (layer.empty()) return;
    const Size& base = extent.base_size;
    const BlockPos& offset = extent.offset;
    // The chunk's origin in structure coordinates, in 64 bits so the product cannot overflow. With
    // offset.x 5 and base.x 20, chunk 0 starts at -5 and covers x 0 to 10, which land at local 5
    // to 15.
    const std::int64_t start_x = std::int64_t{pos.x} * 16 - offset.x;
    const std::int64_t start_z = std::int64_t{pos.z} * 16 - offset.z;
    const std::int64_t x0 = std::max<std::int64_t>(0, start_x), x1 = std::min<std::int64_t>(start_x + 15, base.x - 1);
    const std::int64_t z0 = std::max<std::int64_t>(0, start_z), z1 = std::min<std::int64_t>(start_z + 15, base.z - 1);
    if (x1 < x0 || z1 < z0) return;
    const std::vector<std::uint32_t>& palette = content.palette_runtime_ids;
    const std::uint32_t air = registry.air_runtime_id;
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = 0; y < base.y; ++y) {
            const std::int64_t height = y + offset.y - kWorldFloorOffset;
            // Rounding down keeps local_y within 0 to 15 below zero too: height -1 gives key -1
            // and local_y 15.
            const auto key = static_cast<std::int32_t>(floor_div16(height));
            const auto local_y = static_cast<std::uint32_t>(height - 16 * std::int64_t{key});
            const std::int64_t row = (x * base.y + y) * base.z;
            for (std::int64_t z = z0; z <= z1; ++z) {
                const auto index = static_cast<std::size_t>(row + z);
                if (index >= layer.size()) continue;
                const std::int32_t p = layer.at(index);
                if (p >= 0 && static_cast<std::size_t>(p) >= palette.size()) continue;
                const std::uint32_t runtime_id = p < 0 ? no_block : palette[static_cast<std::size_t>(p)];
                if (runtime_id == air) continue;
                chunk.holds_kept_cells = chunk.holds_kept_cells || runtime_id == kKeptCellId;
                // The layers are filled with air only on insertion, so the pass for the second
                // layer keeps the blocks the first pass placed.
                auto [slot, inserted] = chunk.subchunks.try_emplace(key);
                if (inserted) {
                    slot->second.layers[0].fill(air);
                    if (with_secondary) slot->second.layers[1].fill(air);
                }
                slot->second.layers[layer_slot][frame_layer_index(static_cast<std::uint32_t>(x - start_x), local_y,
                                                                  static_cast<std::uint32_t>(z - start_z))] = runtime_id;
            }
        }
    }
}

Result<BlockEntityMap> McStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    BlockEntityMap entities;
    for (const ChunkPos& pos : positions) entities.try_emplace(pos);
    const Size& base = extent.base_size;
    const BlockPos& offset = extent.offset;
    const std::int64_t layer_blocks = std::int64_t{base.y} * base.z;
    for (const auto& [index, bytes] : content.block_entity_bytes) {
        // With an empty primary layer this skips each entry, so the divisions below are not
        // reached.
        if (index < 0 || static_cast<std::size_t>(index) >= content.primary_indices.size()) continue;
        // Undoes the index formula of place_layer. In a 2x3x4 structure index 23 gives x 23 / 12 =
        // 1, y (23 / 4) % 3 = 2 and z 23 % 4 = 3, before offsets.
        const std::int64_t x = index / layer_blocks + offset.x;
        const std::int64_t y = (index / base.z) % base.y + offset.y - kWorldFloorOffset;
        const std::int64_t z = index % base.z + offset.z;
        const ChunkPos chunk{static_cast<std::int32_t>(floor_div16(x)), static_cast<std::int32_t>(floor_div16(z))};
        const auto found = entities.find(chunk);
        if (found == entities.end()) continue;
        const BlockPos local{static_cast<std::int32_t>(floor_mod16(x)), static_cast<std::int32_t>(y),
                             static_cast<std::int32_t>(floor_mod16(z))};
        found->second.push_back(BlockEntity{local, bytes});
    }
    return make_value(std::move(entities));
}

Result<std::size_t> McStructure::count_non_air_blocks() const { return make_value(static_cast<std::size_t>(non_air_count)); }

}  // namespace korvel
