#include "construction/construction_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.hpp"

namespace korvel::construction_test {

std::unique_ptr<RuntimeRegistry> make_registry() {
    auto registry = std::make_unique<RuntimeRegistry>();
    const auto plain = [](const std::string& name) { return BlockState{name, {}, 0}; };
    const auto facing = [](const std::string& value) {
        return BlockState{"minecraft:oak_stairs", {{"facing", BlockStatePropertyType::string_value, value}}, 0};
    };
    PaletteInstall palette;
    palette.entries = {{kAir, plain("minecraft:air")},
                       {kStone, plain("minecraft:stone")},
                       {kGlass, plain("minecraft:glass")},
                       {kUnknown, plain("minecraft:unknown")},
                       {kStairsEast, facing("east")},
                       {kStairsNorth, facing("north")},
                       {kLevel5, BlockState{"test:level", {{"level", BlockStatePropertyType::int_value, "5"}}, 0}}};
    for (std::uint32_t n = 0; n < 16; ++n) {
        palette.entries.push_back({kFirstNumbered + n, plain("minecraft:block_" + std::to_string(n))});
    }
    palette.air_runtime_id = kAir;
    palette.next_runtime_id = 100;
    registry->install_palette(std::move(palette));
    return registry;
}

const std::filesystem::path& construction_folder() {
    static const testkit::TempDir* folder = [] {
        auto* made = new testkit::TempDir();
        const std::string command =
            "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
            (testkit::source_dir() / "tests" / "construction" / "make_constructions.js").string() + "' '" +
            made->path().string() + "'";
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
        return made;
    }();
    return folder->path();
}

std::filesystem::path construction_file(const std::string& name) {
    return construction_folder() / (name + ".construction");
}

}  // namespace korvel::construction_test
