// Scripts through the exported calls and the sample host, with a small
// hand-written assets folder: inspection, placement into a world, conversion,
// and the tall one-line fill that must end with the request bound.
#include <gtest/gtest.h>

#include <string>

#include "korvel_shared.h"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

namespace fs = std::filesystem;

// Runs the korvel host program and the exported C calls on a small script and checks what they
// report. SetUp writes a fresh assets folder and a default script for each test. host() quotes the
// paths into a shell command and merges the error output into the normal output, so a failed check
// can print it. It returns -1 when the program is not built, which a test has to check on its
// first call.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        assets = dir.path() / "assets";
        fs::create_directories(assets / "block_upgrade_schemas");
        testkit::write_file_text(assets / "block_upgrade_schemas" / "0000_none.json", "{}");
        // The palette covers the blocks the scripts place, stone, dirt and air, plus
        // minecraft:unknown. It uses full names while the scripts use short ones.
        testkit::write_file_text(assets / "block_mappings_v1.json",
                                 R"({"schema": 1, "palette": [{"name": "minecraft:air"}, {"name": "minecraft:stone"},)"
                                 R"( {"name": "minecraft:dirt"}, {"name": "minecraft:unknown"}]})");
        script = dir.path() / "house.mcfunction";
        testkit::write_file_text(script, "# a floor and a pillar\nfill ~-3 ~0 ~-3 ~3 ~0 ~3 stone\n"
                                         "fill ~0 ~1 ~0 ~0 ~4 ~0 dirt\nsetblock ~0 ~2 ~0 air\n");
    }

    int host(const std::string& args, std::string* out) {
        const fs::path binary = testkit::binary_dir() / "korvel";
        if (!fs::exists(binary)) return -1;
        return testkit::run_command("'" + binary.string() + "' --assets '" + assets.string() + "' " + args + " 2>&1",
                                    out);
    }

    testkit::TempDir dir;
    fs::path assets;
    fs::path script;
};

TEST_F(HostTest, InfoPlaceAndConvertAScript) {
    std::string out;
    const int info = host("info '" + script.string() + "'", &out);
    if (info == -1) GTEST_SKIP() << "korvel host not built";
    ASSERT_EQ(info, 0) << out;
    EXPECT_NE(out.find("format: MCFunction (id 10)"), std::string::npos) << out;
    EXPECT_NE(out.find("size: 7 x 5 x 7"), std::string::npos) << out;
    // The floor has 7 * 7 = 49 blocks and the pillar 4, less the one set to air at height 2: 52.
    // The converted schematic must report the same number.
    EXPECT_NE(out.find("non-air blocks: 52"), std::string::npos) << out;

    ASSERT_EQ(host("place '" + script.string() + "' '" + (dir.path() / "world").string() + "'", &out), 0) << out;
    EXPECT_TRUE(fs::exists(dir.path() / "world" / "level.dat"));

    const fs::path schem = dir.path() / "house.schem";
    ASSERT_EQ(host("convert '" + script.string() + "' SchemV2 '" + schem.string() + "'", &out), 0) << out;
    ASSERT_EQ(host("info '" + schem.string() + "'", &out), 0) << out;
    EXPECT_NE(out.find("non-air blocks: 52"), std::string::npos) << out;
}

TEST_F(HostTest, ATallOneLineFillEndsWithTheBoundMessage) {
    testkit::write_file_text(script, "fill 0 0 0 0 2000000000 0 stone\n");
    kr_context* ctx = kr_context_create(assets.string().c_str());
    ASSERT_NE(ctx, nullptr);
    kr_reader* reader = kr_reader_open(ctx, script.string().c_str(), 0);
    ASSERT_NE(reader, nullptr) << kr_last_error(ctx);
    kr_structure_info info{};
    // Opening the script succeeds, and the bound shows up when the info is requested; the 0
    // returned here is the failure value.
    EXPECT_EQ(kr_reader_info(reader, &info), 0);
    EXPECT_STREQ(kr_last_error(ctx), "MCFunction 请求展开量超过限制 32768");
    // The reader was opened on the context, so it is closed first, and the error text is read
    // before either is gone.
    kr_reader_close(reader);
    kr_context_destroy(ctx);
}

}  // namespace
}  // namespace korvel::mcfunction_test
