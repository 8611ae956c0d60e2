/*
 * Builds the two fixtures the Construction tests share: a small block registry with fixed ids, and
 * a temporary folder of files written by a Node script. make_registry returns a new registry on
 * each call. The folder is made on the first request, kept in a function-local static and reused,
 * so construction_file only joins a name to its path.
 */
#include "construction/construction_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::construction_test {

std::unique_ptr<RuntimeRegistry> make_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    const auto facing = [](const std::string& value) {
        return BlockState{"minecraft:oak_stairs", {{"facing", BlockStatePropertyType::string_value, value}}, 0};
    };
    // East stands before north although its id is higher: the first oak stairs in this list become
    // the default for the name.
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kUnknown, plain_state("minecraft:unknown")},
                   {kStairsEast, facing("east")},
                   {kStairsNorth, facing("north")},
                   {kLevel5, BlockState{"test:level", {{"level", BlockStatePropertyType::int_value, "5"}}, 0}}};
    for (std::uint32_t n = 0; n < 16; ++n) {
        wanted.states.push_back({kFirstNumbered + n, plain_state("minecraft:block_" + std::to_string(n))});
    }
    wanted.air = kAir;
    return testkit::build_small_registry(std::move(wanted));
}

const std::filesystem::path& construction_folder() {
    static const testkit::TempDir* folder = [] {
        // Never deleted, so the TempDir destructor does not run and the returned path reference
        // stays valid until the program ends.
        auto* made = new testkit::TempDir();
        const std::string command =
            "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
            (testkit::source_dir() / "tests" / "construction" / "make_constructions.js").string() + "' '" +
            made->path().string() + "'";
        std::string output;
        // ASSERT_EQ cannot be used in a lambda that returns a value. A failed script is therefore
        // reported with its output, and the folder is still handed out.
        EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
        return made;
    }();
    return folder->path();
}

std::filesystem::path construction_file(const std::string& name) {
    return construction_folder() / (name + ".construction");
}

}  // namespace korvel::construction_test
