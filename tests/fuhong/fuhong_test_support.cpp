#include "fuhong/fuhong_test_support.hpp"

#include <gtest/gtest.h>

#include "formats/fuhong_gangban/json_value_helpers.hpp"
#include "support/test_support.hpp"

namespace korvel::fuhong_test {

SmallRegistry::SmallRegistry() {
    using Type = BlockStatePropertyType;
    stone = registry.get_or_assign_runtime_id(BlockState{"minecraft:stone", {}, 0});
    granite = registry.get_or_assign_runtime_id(
        BlockState{"minecraft:stone", {{"stone_type", Type::string_value, "granite"}}, 0});
    slab_bottom = registry.get_or_assign_runtime_id(BlockState{
        "minecraft:stone_slab",
        {{"stone_slab_type", Type::string_value, "stone"}, {"top_slot_bit", Type::byte_value, "0"}}, 0});
    slab_top = registry.get_or_assign_runtime_id(BlockState{
        "minecraft:stone_slab",
        {{"stone_slab_type", Type::string_value, "stone"}, {"top_slot_bit", Type::byte_value, "1"}}, 0});
    chest = registry.get_or_assign_runtime_id(
        BlockState{"minecraft:chest", {{"facing_direction", Type::int_value, "2"}}, 0});
    command_block = registry.get_or_assign_runtime_id(BlockState{"minecraft:command_block", {}, 0});
    java_oak = registry.get_or_assign_runtime_id(BlockState{"minecraft:oak_log", {}, 0});
    RegistryTables tables;
    tables.legacy_ids["minecraft:stone"] = {{0, stone}, {1, granite}};
    tables.legacy_ids["minecraft:chest"] = {{0, chest}};
    tables.legacy_ids["minecraft:command_block"] = {{0, command_block}};
    tables.java_ids["minecraft:oak_log[axis=y]"] = java_oak;
    registry.install_tables(std::move(tables));
}

void write_v5_files(const std::vector<V5Job>& jobs) {
    std::string command = "/usr/bin/python3 '" + (testkit::source_dir() / "tests" / "fuhong" / "fuhong_v5.py").string() + "'";
    for (const V5Job& job : jobs) {
        const std::filesystem::path in = job.out.string() + ".in";
        testkit::write_file_bytes(in, job.input);
        command += " " + job.mode + " '" + in.string() + "' '" + job.out.string() + "'";
    }
    ASSERT_EQ(testkit::run_command(command), 0) << command;
    for (const V5Job& job : jobs) std::filesystem::remove(job.out.string() + ".in");
}

void write_v5_file(const std::string& mode, const std::vector<std::uint8_t>& input, const std::filesystem::path& out) {
    write_v5_files({V5Job{mode, input, out}});
}

void write_v5_text(const std::string& text, const std::filesystem::path& out) {
    write_v5_file("encipher", std::vector<std::uint8_t>(text.begin(), text.end()), out);
}

std::string decipher_v5_file(const std::filesystem::path& file) {
    const std::string script = (testkit::source_dir() / "tests" / "fuhong" / "fuhong_v5.py").string();
    const std::filesystem::path out = file.string() + ".txt";
    const std::string command = "/usr/bin/python3 '" + script + "' decipher '" + file.string() + "' '" + out.string() + "'";
    EXPECT_EQ(testkit::run_command(command), 0) << command;
    const auto bytes = testkit::read_file_bytes(out);
    std::filesystem::remove(out);
    return std::string(bytes.begin(), bytes.end());
}

bool run_node_script(const std::string& script, const std::string& arguments, std::string* output) {
    const auto modules = testkit::node_modules_dir();
    if (!std::filesystem::exists(modules / "prismarine-nbt") || testkit::run_command("node --version >/dev/null 2>&1") != 0) {
        return false;
    }
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" +
                                (testkit::source_dir() / "tests" / "fuhong" / script).string() + "' " + arguments;
    EXPECT_EQ(testkit::run_command(command, output), 0) << command;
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
        if (entity.position == BlockPos{x - chunk.x * 16, y - 64, z - chunk.z * 16}) {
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
                        const auto lx = static_cast<std::int32_t>(i % 16), lz = static_cast<std::int32_t>(i / 16 % 16);
                        const auto ly = static_cast<std::int32_t>(i / 256);
                        blocks[{pos.x * 16 + lx, (key + 4) * 16 + ly, pos.z * 16 + lz}] = id;
                    }
                }
            }
        }
    }
    return blocks;
}

}  // namespace korvel::fuhong_test
