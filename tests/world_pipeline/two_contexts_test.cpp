// Each context places its own blocks: another context created later, loaded
// with nothing, destroyed meanwhile or placing from another thread at the same
// time changes nothing in what a placement writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "korvel_shared.h"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

struct ContextDeleter {
    void operator()(kr_context* ctx) const { kr_context_destroy(ctx); }
};
using Context = std::unique_ptr<kr_context, ContextDeleter>;

Context full_context() { return Context(kr_context_create(testkit::assets_dir().string().c_str())); }

class TwoContexts : public ::testing::Test {
protected:
    void SetUp() override {
        house = testkit::node_modules_dir() / "prismarine-schematic" / "test" / "schematics" / "smallhouse1.schem";
        KORVEL_REQUIRE_FIXTURE(house);
        if (!fs::exists(testkit::assets_dir() / "block_mappings_v1.json")) GTEST_SKIP() << "assets missing";
        // What a context alone places, made once for the suite's tests.
        static const std::string alone_digest = [this] {
            Context alone = full_context();
            return place(alone.get(), "alone");
        }();
        baseline = alone_digest;
        ASSERT_NE(baseline.rfind("0 ", 0), 0u) << "the house places blocks: " << baseline;
    }

    // Places the house into a new world folder and returns the digest of its database.
    std::string place(kr_context* ctx, const std::string& name) {
        const fs::path world = dir / name;
        EXPECT_EQ(kr_to_world(ctx, house.string().c_str(), world.string().c_str(), 0, 0, 0), 1)
            << kr_last_error(ctx);
        return digest(world);
    }

    static std::string digest(const fs::path& world) {
        std::string output;
        const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_digest.py").string();
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + world.string() + "'", &output), 0)
            << output;
        return output;
    }

    fs::path house;
    testkit::TempDir dir;
    std::string baseline;
};

TEST_F(TwoContexts, AnEmptyContextCreatedLaterChangesNothing) {
    Context first = full_context();
    testkit::TempDir empty_assets;
    Context empty(kr_context_create(empty_assets.path().string().c_str()));
    ASSERT_TRUE(first && empty);
    EXPECT_EQ(place(first.get(), "with_empty"), baseline);
}

TEST_F(TwoContexts, ALaterContextDestroyedBeforeThePlacementChangesNothing) {
    Context first = full_context();
    Context second = full_context();
    second.reset();
    EXPECT_EQ(place(first.get(), "after_destroy"), baseline);
}

TEST_F(TwoContexts, TwoThreadsPlaceAtOnce) {
    Context first = full_context();
    Context second = full_context();
    std::string first_digest;
    std::string second_digest;
    std::thread other([&] { second_digest = place(second.get(), "thread_b"); });
    first_digest = place(first.get(), "thread_a");
    other.join();
    EXPECT_EQ(first_digest, baseline);
    EXPECT_EQ(second_digest, baseline);
}

}  // namespace
}  // namespace korvel::pipeline_test
