#include "gangban/gangban_test_support.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/test_support.hpp"

namespace korvel::gangban_test {

SmallRegistry::SmallRegistry() {
    using Type = BlockStatePropertyType;
    stone = registry.get_or_assign_runtime_id(BlockState{"minecraft:stone", {}, 0});
    granite = registry.get_or_assign_runtime_id(
        BlockState{"minecraft:stone", {{"stone_type", Type::string_value, "granite"}}, 0});
    red_wool = registry.get_or_assign_runtime_id(BlockState{"minecraft:red_wool", {}, 0});
    chest = registry.get_or_assign_runtime_id(
        BlockState{"minecraft:chest", {{"facing_direction", Type::int_value, "2"}}, 0});
    command_block = registry.get_or_assign_runtime_id(BlockState{"minecraft:command_block", {}, 0});
    repeating_command_block = registry.get_or_assign_runtime_id(BlockState{"minecraft:repeating_command_block", {}, 0});
    chain_command_block = registry.get_or_assign_runtime_id(BlockState{"minecraft:chain_command_block", {}, 0});
    RegistryTables tables;
    tables.legacy_ids["minecraft:stone"] = {{0, stone}, {1, granite}};
    tables.legacy_ids["minecraft:wool"] = {{14, red_wool}};
    tables.legacy_ids["minecraft:chest"] = {{2, chest}};
    tables.legacy_ids["minecraft:command_block"] = {{0, command_block}};
    tables.legacy_ids["minecraft:repeating_command_block"] = {{0, repeating_command_block}};
    tables.legacy_ids["minecraft:chain_command_block"] = {{0, chain_command_block}};
    // Other data values of these blocks fall back to their defaults.
    tables.legacy_default_ids["minecraft:chest"] = chest;
    tables.legacy_default_ids["minecraft:command_block"] = command_block;
    tables.legacy_default_ids["minecraft:repeating_command_block"] = repeating_command_block;
    tables.legacy_default_ids["minecraft:chain_command_block"] = chain_command_block;
    registry.install_tables(std::move(tables));
}

std::string zlib_of(const std::string& text) {
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string packed(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &length,
                       reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
              Z_OK);
    packed.resize(length);
    return packed;
}

void run_layouts_script(const std::filesystem::path& out_dir, const std::string& jobs) {
    const std::string script = (testkit::source_dir() / "tests" / "gangban" / "gangban_layouts.py").string();
    const std::string command = "/usr/bin/python3 '" + script + "' '" + out_dir.string() + "' " + jobs;
    ASSERT_EQ(testkit::run_command(command), 0) << command;
}

}  // namespace korvel::gangban_test
