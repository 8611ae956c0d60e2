/*
 * Shared helpers for the tests: a small block registry, a scoped environment change, script
 * reading, voxel lookup in chunk maps, and FakeSource, an in-memory structure. FakeSource keeps
 * its blocks in one map that set() and fill() write, and get_chunks() and visit_chunk_palettes()
 * turn that map into columns on request. The two differ in cell order: get_chunks() places ids by
 * frame_layer_index, the palette path by native_layer_index.
 */
#include "mcfunction/mcfunction_test_support.hpp"

#include <cstdlib>

#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {

std::unique_ptr<RuntimeRegistry> make_registry(bool with_unknown) {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    const auto stairs = [](const char* up) {
        return BlockState{"minecraft:oak_stairs",
                          {{"upside_down_bit", BlockStatePropertyType::byte_value, up},
                           {"weirdo_direction", BlockStatePropertyType::int_value, "1"}},
                          0};
    };
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kDirt, plain_state("minecraft:dirt")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kStairs, stairs("0")},
                   {kStairsUp, stairs("1")},
                   {kPlanks, plain_state("minecraft:oak_planks")},
                   {kLogY, plain_state("minecraft:log")},
                   {kOakLogX, plain_state("minecraft:oak_log")}};
    if (with_unknown) wanted.states.push_back({kUnknown, plain_state("minecraft:unknown")});
    wanted.air = kAir;
    // These tables reach an id by another name: an old name with data value 0, an old name with a
    // state string, and a Java state string. The log states above carry no axis property, so the
    // axis matters just in these keys.
    wanted.tables.legacy_ids["minecraft:planks"][0] = kPlanks;
    wanted.tables.legacy_state_ids["minecraft:log"]["{axis:y}"] = kLogY;
    wanted.tables.java_ids.emplace("minecraft:oak_log[axis=x]", kOakLogX);
    return testkit::build_small_registry(std::move(wanted));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // A variable that is set but empty differs from one that is not set, so had_ is kept apart
        // from the text. The text is copied before the change, because setenv may invalidate the
        // pointer from getenv.
        had_ = true;
        old_ = old;
    }
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

Result<void> read_script(McFunctionStructure& structure, const std::filesystem::path& file, const std::string& text) {
    testkit::write_file_text(file, text);
    return structure.read(file);
}

Voxels structure_voxels(const IStructure& structure, std::uint32_t air) {
    std::vector<ChunkPos> positions;
    for (int cz = 0; cz < chunk_count_z(structure.size()); ++cz)
        for (int cx = 0; cx < chunk_count_x(structure.size()); ++cx) positions.push_back({cx, cz});
    const auto chunks = structure.get_chunks(positions);
    EXPECT_TRUE(chunks.ok) << chunks.error;
    Voxels voxels;
    for (const auto& [pos, column] : chunks.value)
        for (const auto& [key, sub] : column.subchunks)
            for (std::uint32_t lx = 0; lx < 16; ++lx)
                for (std::uint32_t ly = 0; ly < 16; ++ly)
                    for (std::uint32_t lz = 0; lz < 16; ++lz) {
                        const std::uint32_t slot = column.native_layout ? native_layer_index(lx, ly, lz) : frame_layer_index(lx, ly, lz);
                        const std::uint32_t id = sub.layers[0][slot];
                        if (id == air) continue;
                        // This turns the subchunk key back into a height: with a floor offset of
                        // 64, key -4 and ly 3 give height 3.
                        voxels[{pos.x * 16 + lx, key * 16 + kWorldFloorOffset + ly, pos.z * 16 + lz}] = id;
                    }
    return voxels;
}

// A missing column, a missing subchunk and stored air all give air, so a test that cares about
// presence must look at the map itself. Slots are read in frame_layer_index order whatever
// native_layout says, so the columns passed in must use that order.
std::uint32_t block_at(const ChunkDataMap& chunks, std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t air) {
    const auto column = chunks.find(chunk_pos_of_block(BlockPos{x, y, z}));
    if (column == chunks.end()) return air;
    const auto sub = column->second.subchunks.find(static_cast<std::int32_t>(subchunk_key_of_height(y)));
    if (sub == column->second.subchunks.end()) return air;
    return sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                   static_cast<std::uint32_t>(floor_mod16(y)),
                                                   static_cast<std::uint32_t>(floor_mod16(z)))];
}

void FakeSource::set(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t id) {
    // Air is erased rather than stored, so a subchunk cleared completely disappears from the
    // results.
    if (id == registry_.air_runtime_id) {
        blocks_.erase({x, y, z});
    } else {
        blocks_[{x, y, z}] = id;
    }
}

// Both corners are included, so (0, 0, 0) to (1, 1, 1) sets 8 cells; an end below its start sets
// nothing.
void FakeSource::fill(Size from, Size to, std::uint32_t id) {
    for (int x = from.x; x <= to.x; ++x)
        for (int y = from.y; y <= to.y; ++y)
            for (int z = from.z; z <= to.z; ++z) set(x, y, z, id);
}

Result<ChunkDataMap> FakeSource::get_chunks(std::span<const ChunkPos> positions) const {
    ++chunk_calls;
    ChunkDataMap chunks;
    for (const ChunkPos& pos : positions) chunks.try_emplace(pos);
    for (const auto& [at, id] : blocks_) {
        const auto [x, y, z] = at;
        // The shift rounds down, so x = -1 belongs to column -1, where x & 15 makes it local x 15.
        const auto column = chunks.find(ChunkPos{x >> 4, z >> 4});
        if (column == chunks.end()) continue;
        const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
        auto sub = column->second.subchunks.find(key);
        if (sub == column->second.subchunks.end()) {
            SubChunkBlocks air;
            air.layers[0].fill(registry_.air_runtime_id);
            air.layers[1].fill(registry_.air_runtime_id);
            sub = column->second.subchunks.emplace(key, air).first;
        }
        sub->second.layers[0][frame_layer_index(x & 15, y & 15, z & 15)] = id;
    }
    return make_value(std::move(chunks));
}

Result<void> FakeSource::visit_chunk_palettes(std::span<const ChunkPos> positions,
                                              const ChunkPaletteVisitor& visitor) const {
    if (!palette_streaming) return IStructure::visit_chunk_palettes(positions, visitor);
    // Calls are counted from 1, so a value of 2 fails the second call and lets the others through.
    // Calls that fall back to the base class are not counted.
    if (++palette_calls == fail_palette_on_call) return make_error("planned palette failure");
    for (const ChunkPos& pos : positions) {
        std::map<std::int32_t, std::map<std::uint32_t, std::uint16_t>> local_ids;
        std::map<std::int32_t, SubChunkPaletteData> subchunks;
        for (const auto& [at, id] : blocks_) {
            const auto [x, y, z] = at;
            if ((x >> 4) != pos.x || (z >> 4) != pos.z) continue;
            const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
            SubChunkPaletteData& sub = subchunks[key];
            // An empty palette marks a new subchunk. Air takes slot 0, so the zeroed indices mean
            // air until a block is written.
            if (sub.palette.empty()) {
                sub.y = key;
                sub.palette.push_back(BlockState{"minecraft:air", {}, 0});
                sub.indices.assign(kSubChunkVolume, 0);
            }
            // The palette size is read before the push, so the first id gets slot 1 and the next
            // new one slot 2; an id seen before keeps its slot.
            auto [slot, added] = local_ids[key].try_emplace(id, static_cast<std::uint16_t>(sub.palette.size()));
            if (added) {
                const auto custom = palette_states.find(id);
                // An id without an entry in palette_states must be in the registry, because the
                // lookup result is dereferenced.
                sub.palette.push_back(custom != palette_states.end() ? custom->second : *registry_.find_block_state(id));
            }
            sub.indices[native_layer_index(x & 15, y & 15, z & 15)] = slot->second;
        }
        std::vector<SubChunkPaletteData> list;
        for (auto& [key, sub] : subchunks) {
            // These two switches malform the data on request: one leaves the index list one entry
            // short, the other points cell 0 just past the palette, at 2 when the slots are 0 and
            // 1.
            if (short_indices) sub.indices.pop_back();
            if (index_past_palette) sub.indices[0] = static_cast<std::uint16_t>(sub.palette.size());
            list.push_back(std::move(sub));
        }
        // A column without blocks is still visited, with an empty list, and the first visitor
        // error ends the walk.
        Result<void> visited = visitor(pos, list);
        if (!visited.ok) return visited;
    }
    return make_ok();
}

}  // namespace korvel::mcfunction_test
