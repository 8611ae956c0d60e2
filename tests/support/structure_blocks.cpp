/*
 * Turns structure positions into chunk, subchunk and in-chunk coordinates, asks the structure for
 * the chunks concerned and picks the wanted entry out of the answer. Single lookups request one
 * column, while the full listing walks the columns one request at a time and converts each index
 * back to a position. Failed requests are recorded as test failures without stopping the helper.
 * Node scripts are run here too, after a check that their tools exist.
 */
#include "support/structure_blocks.hpp"

#include <gtest/gtest.h>

#include "core/structure.hpp"
#include "formats/common/json_value_helpers.hpp"
#include "support/test_support.hpp"

namespace korvel::testkit {

bool run_node_script(const std::filesystem::path& script, const std::string& arguments, std::string* output) {
    const auto modules = node_modules_dir();
    if (!std::filesystem::exists(modules / "prismarine-nbt") || run_command("node --version >/dev/null 2>&1") != 0) {
        return false;
    }
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" + script.string() + "' " + arguments;
    // Past the check above the script counts as run, so true is returned even when it fails; the
    // failure is recorded here.
    EXPECT_EQ(run_command(command, output), 0) << command;
    return true;
}

std::uint32_t block_at(const IStructure& structure, std::int32_t x, std::int32_t y, std::int32_t z) {
    const ChunkPos chunk = chunk_pos_of_block(BlockPos{x, y, z});
    const std::vector<ChunkPos> positions{chunk};
    const auto chunks = structure.get_chunks_primary_layer(positions);
    EXPECT_TRUE(chunks.ok) << chunks.error;
    const auto column = chunks.value.find(chunk);
    const std::int64_t key = subchunk_key_of_height(y);
    if (column == chunks.value.end()) return 0;
    const auto sub = column->second.subchunks.find(static_cast<std::int32_t>(key));
    if (sub == column->second.subchunks.end()) return 0;
    // Coordinates are reduced to 0..15 with a floor modulus, so x = -1 becomes 15 of the column to
    // its left.
    return sub->second.layers[0][frame_layer_index(static_cast<std::uint32_t>(floor_mod16(x)),
                                                   static_cast<std::uint32_t>(floor_mod16(y)),
                                                   static_cast<std::uint32_t>(floor_mod16(z)))];
}

std::unique_ptr<nbt::tag_compound> block_entity_at(const IStructure& structure, std::int32_t x, std::int32_t y,
                                                   std::int32_t z) {
    const ChunkPos chunk = chunk_pos_of_block({x, y, z});
    const std::vector<ChunkPos> positions{chunk};
    const auto entities = structure.get_block_entities(positions);
    EXPECT_TRUE(entities.ok) << entities.error;
    for (const auto& entity : entities.value.at(chunk)) {
        // Stored positions are relative to the column's corner in x and z and shifted by the world
        // floor in y, so the wanted position is brought to that form: x = 35 in column 2 is
        // compared as 3.
        if (entity.position == BlockPos{x - chunk.x * 16, y - kWorldFloorOffset, z - chunk.z * 16}) {
            return nbt_compound_from_bytes(entity.nbt);
        }
    }
    return nullptr;
}

std::map<std::array<std::int32_t, 3>, std::uint32_t> non_air_blocks(const IStructure& structure, std::uint32_t air) {
    const Size size = structure.size();
    std::map<std::array<std::int32_t, 3>, std::uint32_t> blocks;
    for (std::int32_t cx = 0; cx < chunk_count_x(size); ++cx) {
        for (std::int32_t cz = 0; cz < chunk_count_z(size); ++cz) {
            const std::vector<ChunkPos> positions{ChunkPos{cx, cz}};
            const auto chunks = structure.get_chunks_primary_layer(positions);
            EXPECT_TRUE(chunks.ok) << chunks.error;
            for (const auto& [pos, column] : chunks.value) {
                for (const auto& [key, sub] : column.subchunks) {
                    for (std::uint32_t i = 0; i < kSubChunkVolume; ++i) {
                        const std::uint32_t id = sub.layers[0][i];
                        if (id == air) continue;
                        // The index runs x fastest, then z, then y: 291 = 1 * 256 + 2 * 16 + 3 is
                        // x 3, z 2, y 1.
                        const auto lx = static_cast<std::int32_t>(i % 16), lz = static_cast<std::int32_t>(i / 16 % 16);
                        const auto ly = static_cast<std::int32_t>(i / 256);
                        // Subchunk key -4 holds structure height 0, hence the + 4: key -3 with ly
                        // 1 is height 17.
                        blocks[{pos.x * 16 + lx, (key + 4) * 16 + ly, pos.z * 16 + lz}] = id;
                    }
                }
            }
        }
    }
    return blocks;
}

}  // namespace korvel::testkit
