/*
 * Provides the shared fixtures of the FuHong tests: a tiny block registry with fixed ids, and
 * wrappers that run external scripts to produce or read test files. The file wrappers build on
 * each other, from text to a single file to a batch, and the batch starts one Python process for
 * all its jobs. Using separate scripts gives the C++ code an independent counterpart to be tested
 * against.
 */
#include "fuhong/fuhong_test_support.hpp"

#include <gtest/gtest.h>

#include "formats/common/json_value_helpers.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::fuhong_test {

namespace {

// The tests compare against the ids named here, so a state added to the list also needs its row in
// the lookup tables below if it is to be found by legacy id or Java text.
std::unique_ptr<RuntimeRegistry> build_fuhong_registry() {
    using Type = BlockStatePropertyType;
    using testkit::plain_state;
    using Blocks = SmallRegistry;
    testkit::SmallRegistry wanted;
    wanted.states = {
        {Blocks::air, plain_state("minecraft:air")},
        {Blocks::stone, plain_state("minecraft:stone")},
        {Blocks::granite, BlockState{"minecraft:stone", {{"stone_type", Type::string_value, "granite"}}, 0}},
        {Blocks::slab_bottom,
         BlockState{"minecraft:stone_slab",
                    {{"stone_slab_type", Type::string_value, "stone"}, {"top_slot_bit", Type::byte_value, "0"}},
                    0}},
        {Blocks::slab_top,
         BlockState{"minecraft:stone_slab",
                    {{"stone_slab_type", Type::string_value, "stone"}, {"top_slot_bit", Type::byte_value, "1"}},
                    0}},
        {Blocks::chest, BlockState{"minecraft:chest", {{"facing_direction", Type::int_value, "2"}}, 0}},
        {Blocks::command_block, plain_state("minecraft:command_block")},
        {Blocks::java_oak, plain_state("minecraft:oak_log")}};
    wanted.air = Blocks::air;
    RegistryTables& tables = wanted.tables;
    // Maps aux values to ids: minecraft:stone with aux 1 is granite.
    tables.legacy_ids["minecraft:stone"] = {{0, Blocks::stone}, {1, Blocks::granite}};
    tables.legacy_ids["minecraft:chest"] = {{0, Blocks::chest}};
    tables.legacy_ids["minecraft:command_block"] = {{0, Blocks::command_block}};
    // Keyed by the complete text, including the state list.
    tables.java_ids["minecraft:oak_log[axis=y]"] = Blocks::java_oak;
    return testkit::build_small_registry(std::move(wanted));
}

}  // namespace

// registry refers into *owned, so owned must be declared before it, as members are initialised in
// declaration order.
SmallRegistry::SmallRegistry() : owned(build_fuhong_registry()), registry(*owned) {}

void write_v5_files(const std::vector<V5Job>& jobs) {
    std::string command = "/usr/bin/python3 '" + (testkit::source_dir() / "tests" / "fuhong" / "fuhong_v5.py").string() + "'";
    for (const V5Job& job : jobs) {
        // The input lies beside its output as "<out>.in", so jobs in one batch need different
        // output paths.
        const std::filesystem::path in = job.out.string() + ".in";
        testkit::write_file_bytes(in, job.input);
        command += " " + job.mode + " '" + in.string() + "' '" + job.out.string() + "'";
    }
    // On failure this returns before the clean-up, leaving the inputs on disk. Callers continue
    // unless they check for a fatal failure.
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
    // ASSERT macros need a function returning void, so a failure is recorded here and the read is
    // still attempted.
    EXPECT_EQ(testkit::run_command(command), 0) << command;
    // The text is read fully into memory before its temporary file is removed.
    const auto bytes = testkit::read_file_bytes(out);
    std::filesystem::remove(out);
    return std::string(bytes.begin(), bytes.end());
}

bool run_node_script(const std::string& script, const std::string& arguments, std::string* output) {
    return testkit::run_node_script(testkit::source_dir() / "tests" / "fuhong" / script, arguments, output);
}

}  // namespace korvel::fuhong_test
