#include "fuhong/fuhong_test_support.hpp"

#include <gtest/gtest.h>

#include "formats/common/json_value_helpers.hpp"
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
    return testkit::run_node_script(testkit::source_dir() / "tests" / "fuhong" / script, arguments, output);
}

}  // namespace korvel::fuhong_test
