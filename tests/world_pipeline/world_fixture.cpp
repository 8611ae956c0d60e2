/*
 * Builds worlds for tests through the library's own adapter, from block columns and block entities
 * held in memory. Columns store runtime ids, so an InstalledRegistry has to hand those out before
 * a column is filled and passed to write_world. Renaming a world is a separate step that edits
 * level.dat directly and needs a folder that already has one.
 */
#include "world_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "api/context.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_state_nbt.hpp"

namespace korvel::pipeline_test {

// Air as worlds store it (with a version), as the mapping assets would register it.
InstalledRegistry::InstalledRegistry() {
    registry.air_runtime_id = id_of("minecraft:air");
    install_context_resolver(registry);
}

InstalledRegistry::~InstalledRegistry() = default;

std::uint32_t InstalledRegistry::id_of(const std::string& name) {
    return registry.get_or_assign_runtime_id(BlockState{name, {}, Delvane::defaultBlockStateVersion});
}

std::uint32_t InstalledRegistry::air() { return registry.air_runtime_id; }

// Air's id is whatever the registry assigned, not necessarily zero, so both layers are filled with
// it explicitly.
SubChunkBlocks air_subchunk(std::uint32_t air) {
    SubChunkBlocks blocks;
    blocks.layers[0].fill(air);
    blocks.layers[1].fill(air);
    return blocks;
}

// The ASSERT macros return from this function only; the caller runs on after a failure. Nothing is
// committed unless every save succeeded.
void write_world(const std::filesystem::path& folder, const WorldColumns& columns, const WorldEntities& entities) {
    WorldOpenOptions options;
    options.writable = true;
    options.allow_temporary_spool = true;
    auto opened = BedrockWorldAdapter::open(folder, options);
    ASSERT_TRUE(opened.ok) << opened.error;
    BedrockWorldAdapter& adapter = opened.value;
    std::vector<ChunkWrite> writes;
    // Each write points at the container's own column, because the loop binds by reference;
    // columns must stay alive until save_chunks returns.
    for (const auto& [pos, column] : columns) writes.push_back(ChunkWrite{ChunkPos{pos.first, pos.second}, &column});
    const Result<void> saved = adapter.save_chunks(writes);
    ASSERT_TRUE(saved.ok) << saved.error;
    for (const auto& [pos, list] : entities) {
        const Result<void> stored = adapter.save_block_entities(ChunkPos{pos.first, pos.second}, list);
        ASSERT_TRUE(stored.ok) << stored.error;
    }
    const Result<void> committed = adapter.commit();
    ASSERT_TRUE(committed.ok) << committed.error;
}

void set_level_name(const std::filesystem::path& folder, const std::string& name) {
    const auto file = folder / "level.dat";
    const std::vector<std::uint8_t> bytes = testkit::read_file_bytes(file);
    ASSERT_GT(bytes.size(), 8u);
    // The NBT starts after an 8-byte header: four bytes kept as they are below, then the payload's
    // length. The size check above keeps both offsets inside the file.
    std::istringstream input(std::string(bytes.begin() + 8, bytes.end()), std::ios::binary);
    auto [root_name, root] = nbt::io::stream_reader(input, endian::little).read_compound();
    (*root)["LevelName"] = nbt::tag_string(name);
    std::ostringstream output(std::ios::binary);
    nbt::io::stream_writer(output, endian::little).write_tag(root_name, *root);
    const std::string payload = output.str();
    std::vector<std::uint8_t> rewritten(bytes.begin(), bytes.begin() + 4);
    const auto length = static_cast<std::uint32_t>(payload.size());
    // A new name can change the payload's size, so the length is written anew, low byte first: 300
    // becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) rewritten.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    rewritten.insert(rewritten.end(), payload.begin(), payload.end());
    testkit::write_file_bytes(file, rewritten);
}

// The name is derived from the id, so Chest gives "box of Chest" and entities with different ids
// also differ in a second field.
std::vector<std::uint8_t> entity_bytes(const std::string& id) {
    nbt::tag_compound compound{{"id", id}, {"CustomName", std::string("box of ") + id}};
    return nbt_to_le_bytes(compound);
}

}  // namespace korvel::pipeline_test
