/*
 * Supplies the registry and the blueprint files that the AxiomBP tests share. The registry is
 * built anew on each call, so a test may add to its own, while the files are generated on the
 * first request and the same folder is returned from then on.
 */
#include "axiombp/axiombp_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/state_text.hpp"
#include "support/small_registry.hpp"
#include "support/test_support.hpp"

namespace korvel::axiombp_test {

std::unique_ptr<RuntimeRegistry> make_registry() {
    using testkit::plain_state;
    testkit::SmallRegistry wanted;
    const BlockStateProperty ab{"a", BlockStatePropertyType::string_value, "b"};
    const BlockStateProperty dry{"waterlogged", BlockStatePropertyType::string_value, "false"};
    // The two "minecraft:custom" entries differ only in the waterlogged property, so a reader that
    // drops or invents it ends up with the wrong id.
    wanted.states = {{kAir, plain_state("minecraft:air")},
                   {kStone, plain_state("minecraft:stone")},
                   {kStairsNorth, plain_state("test:stairs_north")},
                   {kCustomAB, BlockState{"minecraft:custom", {ab}, 0}},
                   {kUnknown, plain_state("minecraft:unknown")},
                   {kGlass, plain_state("minecraft:glass")},
                   {kCustomWaterlogged, BlockState{"minecraft:custom", {ab, dry}, 0}},
                   {kWater, plain_state("minecraft:water")}};
    // Gives ids 10 to 25.
    for (std::uint32_t n = 0; n < 16; ++n) {
        wanted.states.push_back({kFirstNumbered + n, plain_state("minecraft:block_" + std::to_string(n))});
    }
    wanted.air = kAir;
    wanted.tables.java_ids.emplace("minecraft:air", kAir);
    wanted.tables.java_ids.emplace("minecraft:stone", kStone);
    wanted.tables.java_ids.emplace("minecraft:glass", kGlass);
    wanted.tables.java_ids.emplace("minecraft:water[level=0]", kWater);
    wanted.tables.java_ids.emplace(canonical_state_text("minecraft:oak_stairs[facing=north]"), kStairsNorth);
    return testkit::build_small_registry(std::move(wanted));
}

const std::filesystem::path& blueprint_folder() {
    // The folder is never deleted, so the returned reference stays valid until the program ends.
    static const testkit::TempDir* folder = [] {
        auto* made = new testkit::TempDir();
        const std::string command = "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
                                    (testkit::source_dir() / "tests" / "axiombp" / "make_blueprints.js").string() +
                                    "' '" + made->path().string() + "'";
        std::string output;
        // A failure is reported in whichever test asks first; ASSERT_EQ cannot be used in a lambda
        // that returns a value.
        EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
        return made;
    }();
    return folder->path();
}

}  // namespace korvel::axiombp_test
