#include "axiombp/axiombp_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/state_text.hpp"
#include "support/test_support.hpp"

namespace korvel::axiombp_test {

std::unique_ptr<RuntimeRegistry> make_registry() {
    auto registry = std::make_unique<RuntimeRegistry>();
    const auto plain = [](const std::string& name) { return BlockState{name, {}, 0}; };
    const BlockStateProperty ab{"a", BlockStatePropertyType::string_value, "b"};
    const BlockStateProperty dry{"waterlogged", BlockStatePropertyType::string_value, "false"};
    PaletteInstall palette;
    palette.entries = {{kAir, plain("minecraft:air")},
                       {kStone, plain("minecraft:stone")},
                       {kStairsNorth, plain("test:stairs_north")},
                       {kCustomAB, BlockState{"minecraft:custom", {ab}, 0}},
                       {kUnknown, plain("minecraft:unknown")},
                       {kGlass, plain("minecraft:glass")},
                       {kCustomWaterlogged, BlockState{"minecraft:custom", {ab, dry}, 0}}};
    for (std::uint32_t n = 0; n < 16; ++n) {
        palette.entries.push_back({kFirstNumbered + n, plain("minecraft:block_" + std::to_string(n))});
    }
    palette.air_runtime_id = kAir;
    palette.next_runtime_id = 100;
    registry->install_palette(std::move(palette));
    RegistryTables tables;
    tables.java_ids.emplace("minecraft:air", kAir);
    tables.java_ids.emplace("minecraft:stone", kStone);
    tables.java_ids.emplace("minecraft:glass", kGlass);
    tables.java_ids.emplace(canonical_state_text("minecraft:oak_stairs[facing=north]"), kStairsNorth);
    registry->install_tables(std::move(tables));
    return registry;
}

const std::filesystem::path& blueprint_folder() {
    static const testkit::TempDir* folder = [] {
        auto* made = new testkit::TempDir();
        const std::string command = "NODE_PATH='" + testkit::node_modules_dir().string() + "' node '" +
                                    (testkit::source_dir() / "tests" / "axiombp" / "make_blueprints.js").string() +
                                    "' '" + made->path().string() + "'";
        std::string output;
        EXPECT_EQ(testkit::run_command(command, &output), 0) << output;
        return made;
    }();
    return folder->path();
}

}  // namespace korvel::axiombp_test
