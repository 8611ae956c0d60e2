// IBImport and TIBI files through the sample host with a small hand-written
// assets folder: inspection, placement into a world and conversion.
#include <gtest/gtest.h>

#include <string>

#include "ibimport/ibimport_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel::ibimport_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The lambda runs while globals are initialized, before any test starts; the bool exists to
// trigger it. Both files describe one building, so the tests expect the same size and block count
// from either format.
const bool kHostFiles = [] {
    // The floor spans -3 to 3 on x and z, 7 x 7 = 49 stone. The dirt column adds 4, the air
    // command clears one of them and the command block adds one: 49 + 4 - 1 + 1 = 53.
    add_generated("ibimport", json{{"name", "house.ibi"},
                                   {"segments", {{{"key", 33}, {"text", "fill ~-3 ~0 ~-3 ~3 ~0 ~3 stone\nfill 0 1 0 0 4 0 dirt\n"
                                                                         "setblock 0 2 0 air\nsetblock 1 1 1 command_block\n"}},
                                                 {{"key", 44}, {"text", R"([{"posX":"1","posY":"1","posZ":"1","CommandMessage":"c2F5IGhp"}])"}}}}});
    // The floor runs from 0 to 6 here and the column rises from y 1 to 4, so 49 + 4 = 53 with no
    // cell cleared.
    add_generated("tibi", json{{"name", "house.tibi"},
                               {"blocks", {{1, "stone"}, {2, "dirt"}}},
                               {"properties", json::array({json::array({1, ""})})},
                               {"commands", {{1, 0, 0, 0, 0, 6, 0, 6, 0}, {1, 1, 3, 1, 3, 3, 4, 3, 0}}}});
    return true;
}();

class HostTest : public ::testing::Test {
protected:
    // The palette has to name the blocks that the files above use, since the host runs with this
    // folder as its assets.
    void SetUp() override {
        assets = dir.path() / "assets";
        fs::create_directories(assets / "block_upgrade_schemas");
        testkit::write_file_text(assets / "block_upgrade_schemas" / "0000_none.json", "{}");
        testkit::write_file_text(assets / "block_mappings_v1.json",
                                 R"({"schema": 1, "palette": [{"name": "minecraft:air"}, {"name": "minecraft:stone"},)"
                                 R"( {"name": "minecraft:dirt"}, {"name": "minecraft:command_block"}, {"name": "minecraft:unknown"}]})");
    }

    // Returns -1 when the host binary is absent, which callers turn into a skip before they read
    // the result as an exit status. Stderr is merged into `out` so that a failed run shows its
    // message.
    int host(const std::string& args, std::string* out) {
        const fs::path binary = testkit::binary_dir() / "korvel";
        if (!fs::exists(binary)) return -1;
        return testkit::run_command("'" + binary.string() + "' --assets '" + assets.string() + "' " + args + " 2>&1", out);
    }

    // A skip or a failed ASSERT leaves just this helper, not the calling test, so the call has to
    // stay the test's last statement.
    void inspect_place_convert(const fs::path& file, const std::string& format, const std::string& size,
                               const std::string& blocks) {
        std::string out;
        const int info = host("info '" + file.string() + "'", &out);
        if (info == -1) GTEST_SKIP() << "korvel host not built";
        ASSERT_EQ(info, 0) << out;
        EXPECT_NE(out.find("format: " + format), std::string::npos) << out;
        EXPECT_NE(out.find("size: " + size), std::string::npos) << out;
        EXPECT_NE(out.find("non-air blocks: " + blocks), std::string::npos) << out;
        const fs::path world = dir.path() / (format + "_world");
        ASSERT_EQ(host("place '" + file.string() + "' '" + world.string() + "'", &out), 0) << out;
        EXPECT_TRUE(fs::exists(world / "level.dat"));
        const fs::path schem = dir.path() / (format + ".schem");
        ASSERT_EQ(host("convert '" + file.string() + "' SchemV2 '" + schem.string() + "'", &out), 0) << out;
        // The converted file goes back through `info`, so a block lost in the conversion shows up
        // as a different count.
        ASSERT_EQ(host("info '" + schem.string() + "'", &out), 0) << out;
        EXPECT_NE(out.find("non-air blocks: " + blocks), std::string::npos) << out;
    }

    testkit::TempDir dir;
    fs::path assets;
};

TEST_F(HostTest, IbImportInfoPlaceAndConvert) {
    inspect_place_convert(GeneratedFiles::get() / "house.ibi", "IBImport (id 12)", "7 x 5 x 7", "53");
}

TEST_F(HostTest, TibiInfoPlaceAndConvert) {
    inspect_place_convert(GeneratedFiles::get() / "house.tibi", "TIBI (id 35)", "7 x 5 x 7", "53");
}

TEST_F(HostTest, ConvertToIbImport) {
    const fs::path ibi = dir.path() / "again.ibi";
    std::string out;
    const int converted = host("convert '" + (GeneratedFiles::get() / "house.ibi").string() + "' IBImport '" + ibi.string() + "'", &out);
    if (converted == -1) GTEST_SKIP() << "korvel host not built";
    ASSERT_EQ(converted, 0) << out;
    ASSERT_EQ(host("info '" + ibi.string() + "'", &out), 0) << out;
    EXPECT_NE(out.find("format: IBImport (id 12)"), std::string::npos) << out;
    EXPECT_NE(out.find("size: 7 x 5 x 7"), std::string::npos) << out;
    EXPECT_NE(out.find("non-air blocks: 53"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvel::ibimport_test
