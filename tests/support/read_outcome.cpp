/*
 * Compares one read with its expected entry, trying the exact message first, then the prefix, then
 * the success case.
 */
#include "support/read_outcome.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::testkit {

bool expect_read_outcome(const IStructure& structure, const Result<void>& read, const nlohmann::json& outcome) {
    if (outcome.contains("error")) {
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, outcome["error"].get<std::string>());
        return false;
    }
    if (outcome.contains("errorPrefix")) {
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.error.starts_with(outcome["errorPrefix"].get<std::string>())) << read.error;
        return false;
    }
    EXPECT_TRUE(read.ok) << read.error;
    // EXPECT_TRUE records the failure without stopping, so this return keeps the checks below off
    // a structure that was not read.
    if (!read.ok) return false;
    const auto& size = outcome["size"];
    EXPECT_EQ(structure.size(), (Size{size[0], size[1], size[2]}));
    EXPECT_EQ(structure.offset(), BlockPos{});
    EXPECT_EQ(structure.count_non_air_blocks().value, outcome["nonAir"].get<std::size_t>());
    return true;
}

}  // namespace korvel::testkit
