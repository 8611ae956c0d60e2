#pragma once
// Tests on worlds that Python scripts build and read (plyvel and the readers
// beside them): skipped where python3-plyvel is missing, with a context of the
// full assets and a temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::pipeline_test {

class PythonWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testkit::run_command("/usr/bin/python3 -c 'import plyvel' 2>/dev/null") != 0) {
            GTEST_SKIP() << "python3-plyvel missing";
        }
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    // A file of the sources' tests folder.
    static std::string script(const char* name) { return (testkit::source_dir() / "tests" / name).string(); }

    // The output of python3 run with the arguments, which must succeed.
    static std::string python(const std::string& arguments) {
        std::string output;
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 " + arguments, &output), 0) << output;
        return output;
    }

    testkit::TempDir temp;
    kr_context* ctx = nullptr;
};

}  // namespace korvel::pipeline_test
