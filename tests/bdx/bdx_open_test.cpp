// BDX files opened through the reader factory, and the diagnostic lines of a
// read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/reader_factory.hpp"
#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;

// A stone, then a step along x and y.
std::string small_stream() {
    // Other tests depend on these exact bytes: the profile lines expect five commands and 32
    // decoded bytes, and the factory test expects the bounds that the two steps reach.
    return BdxStream::with_header("me").constant("minecraft:stone").place(0, 0).u8(14).u8(16).end().bytes();
}

// A lazy open walks the bounds only; its count, asked for, replays the file
// and comes to what a full open counts.
TEST(BdxOpen, FactoryReadsLazilyInTheBoundsModeAndFullyOtherwise) {
    auto registry = make_bdx_registry();
    testkit::TempDir dir;
    const auto file = dir / "house.bdx";
    write_bdx(file, small_stream());
    for (const bool lazy : {false, true}) {
        OpenOptions options;
        options.lazy = lazy;
        const auto opened = open_structure(file, *registry, options);
        ASSERT_TRUE(opened.ok) << opened.error;
        EXPECT_EQ(opened.value->id(), kBdxId);
        EXPECT_EQ(opened.value->name(), "BDX");
        // Only one block is placed, at the origin, but the steps after it move to (1,1,0) and
        // count towards the bounds.
        EXPECT_EQ(opened.value->size(), (Size{2, 2, 1}));
        EXPECT_EQ(opened.value->count_non_air_blocks().value, 1u);
    }
    // The file stops right after its three leading bytes, so there is no Brotli data to decode,
    // and opening it must already fail.
    testkit::write_file_text(dir / "bad.bdx", "BD@");
    EXPECT_EQ(open_structure(dir / "bad.bdx", *registry, OpenOptions{}).error, "解析 BDX 失败: BDX Brotli 数据截断");
}

TEST(BdxOpen, ExportFromAWorldIsNotOffered) {
    auto registry = make_bdx_registry();
    BdxStructure structure(*registry);
    NoWorld world;
    // The refusal comes back as an error in the result; the empty box and the empty callbacks are
    // never the reason given.
    EXPECT_EQ(structure.read_from_world(world, BlockBox{}, ConversionCallbacks{}).error, "BDX 导出尚未迁移");
}

// Switches the profile output on for one scope. The destructor also runs when an ASSERT leaves the
// test early, so the variables do not leak into later tests.
class ProfileEnvironment {
public:
    explicit ProfileEnvironment(bool detail) {
        ::setenv("KORVEL_PROFILE", "1", 1);
        if (detail) ::setenv("KORVEL_PROFILE_DETAIL", "1", 1);
    }
    ~ProfileEnvironment() {
        ::unsetenv("KORVEL_PROFILE");
        ::unsetenv("KORVEL_PROFILE_DETAIL");
    }
};

TEST(BdxOpen, ProfileLinesOfARead) {
    auto registry = make_bdx_registry();
    testkit::TempDir dir;
    const auto file = dir / "house.bdx";
    write_bdx(file, small_stream());
    {
        // Declared before the structure and outside the capture, so the setting is in place for
        // the structure's whole life.
        ProfileEnvironment profile(false);
        BdxStructure structure(*registry);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(structure.read(file).ok);
        // The pattern has to match the entire output, so an extra line fails the test. Only the
        // time may vary. The last field pairs each command number with how often it came, and the
        // five pairs add up to the five commands.
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    testing::MatchesRegex("BDX read: mode=full commands=5 decoded_bytes=32 read_ms=[0-9]+ "
                                          "z_run_blocks=0 z_runs=0 command_counts=1:1,5:1,14:1,16:1,88:1\n"));
    }
    {
        ProfileEnvironment profile(true);
        BdxStructure structure(*registry);
        // The bounds mode still goes through every command, so the first line differs from the
        // full read only in its mode and time. The stream holds no runs along z, which keeps the
        // sampled values at 0.
        structure.set_bounds_only(true);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(structure.read(file).ok);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    testing::MatchesRegex("BDX read: mode=bounds commands=5 decoded_bytes=32 read_ms=[0-9]+ "
                                          "z_run_blocks=0 z_runs=0 command_counts=1:1,5:1,14:1,16:1,88:1\n"
                                          "BDX detail: mode=bounds brotli_input_ms=[0-9]+ brotli_decode_ms=[0-9]+ "
                                          "brotli_input_calls=1 brotli_decode_calls=1 sampled_z_runs=0 "
                                          "sampled_z_blocks=0 sampled_z_resolve_us=0 sampled_z_consumer_us=0 "
                                          "sampled_z_count_us=0\n"));
    }
    // Both profile scopes have ended by now, so a read must write nothing to stderr.
    BdxStructure quiet(*registry);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(quiet.read(file).ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvel
