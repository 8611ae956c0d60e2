// What a context's last conversion or placement left out, as a host reads it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "boundary/chest_with_foreign_item.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A real Sponge file of 889 non-air blocks, many of them too new for the
// numeric Schematic ids.
constexpr const char* kNewerBlocksFile = "schem/worldedit-v3-small.schem";

// A record filled with a pattern, so that untouched bytes show.
kr_left_out patterned_left_out() {
    kr_left_out record;
    std::memset(&record, 0xAB, sizeof record);
    return record;
}

bool left_out_all_zero(const kr_left_out& record) {
    return record.non_air_blocks == 0 && record.unnamed_blocks == 0 && record.left_out_item_data == 0 &&
           record.reserved == 0;
}

TEST(LeftOut, Layout) {
    EXPECT_EQ(sizeof(kr_left_out), 32u);
    EXPECT_EQ(offsetof(kr_left_out, non_air_blocks), 0u);
    EXPECT_EQ(offsetof(kr_left_out, unnamed_blocks), 8u);
    EXPECT_EQ(offsetof(kr_left_out, left_out_item_data), 16u);
    EXPECT_EQ(offsetof(kr_left_out, reserved), 24u);
}

TEST(LeftOut, NullArgumentsAreRefusedUntouched) {
    kr_left_out record = patterned_left_out();
    EXPECT_EQ(kr_last_left_out(nullptr, &record), 0);
    const kr_left_out pattern = patterned_left_out();
    EXPECT_EQ(std::memcmp(&record, &pattern, sizeof record), 0);
    kr_context* context = kr_context_create(testkit::air_only_assets_dir().c_str());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(kr_last_left_out(context, nullptr), 0);
    EXPECT_EQ(kr_last_left_out(context, &record), 0) << "a new context has no record";
    EXPECT_TRUE(left_out_all_zero(record));
    kr_context_destroy(context);
}

// Each call forgets the record of the one before as it starts; a failed call
// leaves none, a successful one its own.
TEST(LeftOut, EachCallKeepsItsOwnCounts) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "generated assets are missing";
    const fs::path sponge = testkit::fixtures_dir() / kNewerBlocksFile;
    KORVEL_REQUIRE_FIXTURE(sponge);
    testkit::TempDir dir;
    const fs::path chest = dir / "chest.schem";
    testkit::write_chest_with_foreign_item(chest);
    const std::string missing = (dir / "missing.schem").string();
    enum class Call { convert, convert_without_output, place };
    const struct {
        const char* name;
        Call call;
        std::string input;
        const char* target;
        const char* extension;
        int done;
        kr_left_out expected;
    } calls[] = {
        {"blocks without Schematic ids", Call::convert, sponge.string(), "Schematic", ".schematic", 1,
         {889, 491, 0, 0}},
        {"a failed conversion", Call::convert, missing, "Schematic", ".schematic", 0, {}},
        {"item data the game lacks", Call::convert, chest.string(), "MCStructure", ".mcstructure", 1, {1, 0, 1, 0}},
        {"a null argument", Call::convert_without_output, sponge.string(), "Schematic", "", 0, {}},
        {"blocks every target holds", Call::convert, sponge.string(), "SchemV2", ".schem", 1, {889, 0, 0, 0}},
        {"a failed placement", Call::place, missing, nullptr, "", 0, {}},
        {"a placement", Call::place, sponge.string(), nullptr, "", 1, {}},
        {"item data placed", Call::place, chest.string(), nullptr, "", 1, {0, 0, 1, 0}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const std::string output = (dir / ("out_" + std::to_string(&call - calls) + call.extension)).string();
        int done = 0;
        switch (call.call) {
            case Call::convert: done = kr_convert(context, call.input.c_str(), call.target, output.c_str(), 0); break;
            case Call::convert_without_output:
                done = kr_convert(context, call.input.c_str(), call.target, nullptr, 0);
                break;
            case Call::place: done = kr_to_world(context, call.input.c_str(), output.c_str(), 0, 0, 0); break;
        }
        ASSERT_EQ(done, call.done) << kr_last_error(context);
        kr_left_out record = patterned_left_out();
        EXPECT_EQ(kr_last_left_out(context, &record), call.done);
        EXPECT_EQ(record.non_air_blocks, call.expected.non_air_blocks);
        EXPECT_EQ(record.unnamed_blocks, call.expected.unnamed_blocks);
        EXPECT_EQ(record.left_out_item_data, call.expected.left_out_item_data);
        EXPECT_EQ(record.reserved, 0u);
    }
}

}  // namespace
}  // namespace korvel
