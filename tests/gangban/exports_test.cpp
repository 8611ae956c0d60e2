// GangBan files through the exported functions: detected, inspected,
// converted and placed into a world, with the full mapping assets.
#include <gtest/gtest.h>

#include <string>

#include "gangban/gangban_test_support.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

// Three paths through the exported functions share one measure, the eight non-air blocks of the
// generated structure: each layout opened directly, V7 converted to another format and reopened,
// and V3 placed into a world that is then opened by its folder. A null context skips the test
// instead of failing it.
TEST(GangBanExports, EveryLayoutOpensConvertsAndPlaces) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
    const testkit::TempDir folder;
    gangban_test::run_layouts_script(folder.path());
    const std::pair<const char*, std::uint8_t> files[] = {{"v1.json", 17}, {"v2.json", 18}, {"v3.json", 19}, {"v4.json", 20},
                                                          {"v5.json", 21}, {"v6.json", 22}, {"v7.reb", 23}};
    for (const auto& [file, id] : files) {
        SCOPED_TRACE(file);
        const std::string path = (folder.path() / file).string();
        kr_reader* reader = kr_reader_open(context, path.c_str(), 0);
        ASSERT_NE(reader, nullptr) << kr_last_error(context);
        kr_structure_info info{};
        EXPECT_EQ(kr_reader_info(reader, &info), 1);
        EXPECT_EQ(info.format_id, id);
        // The generator's box runs from (-3, 5, -6) to (4, 8, 20) with both corners included, so x
        // spans 4 + 3 + 1 = 8, y 8 - 5 + 1 = 4 and z 20 + 6 + 1 = 27.
        EXPECT_EQ(info.size_x, 8);
        EXPECT_EQ(info.size_y, 4);
        EXPECT_EQ(info.size_z, 27);
        EXPECT_EQ(info.non_air_blocks, 8U);
        kr_reader_close(reader);
    }
    const std::string source = (folder.path() / "v7.reb").string();
    const std::string converted = (folder.path() / "v7.mcstructure").string();
    ASSERT_EQ(kr_convert(context, source.c_str(), "MCStructure", converted.c_str(), 0), 1) << kr_last_error(context);
    kr_reader* back = kr_reader_open(context, converted.c_str(), 0);
    ASSERT_NE(back, nullptr) << kr_last_error(context);
    kr_structure_info info{};
    EXPECT_EQ(kr_reader_info(back, &info), 1);
    EXPECT_EQ(info.non_air_blocks, 8U);
    kr_reader_close(back);
    const std::string world = (folder.path() / "world").string();
    ASSERT_EQ(kr_to_world(context, (folder.path() / "v3.json").string().c_str(), world.c_str(), 0, 4, 0), 1)
        << kr_last_error(context);
    kr_reader* placed = kr_reader_open(context, world.c_str(), 0);
    ASSERT_NE(placed, nullptr) << kr_last_error(context);
    // The return value matters here: info still holds the converted file's count of 8, which a
    // failed call could leave in place.
    EXPECT_EQ(kr_reader_info(placed, &info), 1);
    EXPECT_EQ(info.non_air_blocks, 8U);
    kr_reader_close(placed);
}

}  // namespace
}  // namespace korvel
