/*
 * Supplies the GangBan tests with a registry of eight block states, with zlib streams and with
 * generated input files. Constructing a SmallRegistry fills a table description, hands it to the
 * shared test builder and exposes the result by reference. The zlib and script helpers keep no
 * state and report trouble as test failures, so they belong inside a running test or suite.
 */
#include "gangban/gangban_test_support.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::gangban_test {

namespace {

std::unique_ptr<RuntimeRegistry> build_gangban_registry() {
    using Type = BlockStatePropertyType;
    using testkit::plain_state;
    using Blocks = SmallRegistry;
    testkit::SmallRegistry wanted;
    wanted.states = {
        {Blocks::air, plain_state("minecraft:air")},
        {Blocks::stone, plain_state("minecraft:stone")},
        {Blocks::granite, BlockState{"minecraft:stone", {{"stone_type", Type::string_value, "granite"}}, 0}},
        {Blocks::red_wool, plain_state("minecraft:red_wool")},
        {Blocks::chest, BlockState{"minecraft:chest", {{"facing_direction", Type::int_value, "2"}}, 0}},
        {Blocks::command_block, plain_state("minecraft:command_block")},
        {Blocks::repeating_command_block, plain_state("minecraft:repeating_command_block")},
        {Blocks::chain_command_block, plain_state("minecraft:chain_command_block")}};
    wanted.air = Blocks::air;
    RegistryTables& tables = wanted.tables;
    // The inner keys are data values: legacy stone with data 1 resolves to granite, id 2, and
    // legacy wool with data 14 to red wool, id 3.
    tables.legacy_ids["minecraft:stone"] = {{0, Blocks::stone}, {1, Blocks::granite}};
    tables.legacy_ids["minecraft:wool"] = {{14, Blocks::red_wool}};
    tables.legacy_ids["minecraft:chest"] = {{2, Blocks::chest}};
    tables.legacy_ids["minecraft:command_block"] = {{0, Blocks::command_block}};
    tables.legacy_ids["minecraft:repeating_command_block"] = {{0, Blocks::repeating_command_block}};
    tables.legacy_ids["minecraft:chain_command_block"] = {{0, Blocks::chain_command_block}};
    // Other data values of these blocks fall back to their defaults.
    tables.legacy_default_ids["minecraft:chest"] = Blocks::chest;
    tables.legacy_default_ids["minecraft:command_block"] = Blocks::command_block;
    tables.legacy_default_ids["minecraft:repeating_command_block"] = Blocks::repeating_command_block;
    tables.legacy_default_ids["minecraft:chain_command_block"] = Blocks::chain_command_block;
    // tables refers into wanted, so it must not be used after this move.
    return testkit::build_small_registry(std::move(wanted));
}

}  // namespace

// owned is declared before registry, so the pointer is set before the reference is bound to what
// it owns.
SmallRegistry::SmallRegistry() : owned(build_gangban_registry()), registry(*owned) {}

std::string zlib_of(const std::string& text) {
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string packed(length, '\0');
    // length goes in as the buffer's capacity, sized for the worst case, and comes out as the
    // bytes written, which the resize below keeps.
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &length,
                       reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
              Z_OK);
    packed.resize(length);
    return packed;
}

void run_layouts_script(const std::filesystem::path& out_dir, const std::string& jobs) {
    const std::string script = (testkit::source_dir() / "tests" / "gangban" / "gangban_layouts.py").string();
    // The paths are quoted so that spaces survive the shell; jobs stays bare so that it can hold
    // several arguments or none.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + out_dir.string() + "' " + jobs;
    // A fatal assertion returns only from this helper, so its caller goes on after a failed
    // script.
    ASSERT_EQ(testkit::run_command(command), 0) << command;
}

}  // namespace korvel::gangban_test
