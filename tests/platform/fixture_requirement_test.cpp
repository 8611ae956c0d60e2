// A missing fixture stops a test: a failure under CI, a skip elsewhere, so a
// CI run without the real files cannot stay green.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace korvel {
namespace {

void require_absent_fixture() { KORVEL_REQUIRE_FIXTURE(std::filesystem::path("/nonexistent/korvel/fixture.bin")); }

TEST(FixtureRequirement, TheCiVariableDecides) {
    {
        const testkit::ScopedEnv ci("CI", "true");
        EXPECT_TRUE(testkit::missing_fixture_fails());
    }
    const testkit::ScopedEnv no_ci("CI", nullptr);
    EXPECT_FALSE(testkit::missing_fixture_fails());
}

TEST(FixtureRequirement, AMissingFixtureFailsUnderCi) {
    const testkit::ScopedEnv ci("CI", "1");
    EXPECT_FATAL_FAILURE(require_absent_fixture(), "fixture missing under CI: \"/nonexistent/korvel/fixture.bin\"");
}

}  // namespace
}  // namespace korvel
