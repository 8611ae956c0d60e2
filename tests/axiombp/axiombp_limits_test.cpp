// The AxiomBP reader's bound on the count of stored non-air blocks, lowered
// to one region's worth. Its full value and the 2 GiB bound on inflated block
// data need gigabytes and run in bench_axiombp_read.
#include <gtest/gtest.h>

#include <cstdint>

#include "axiombp/axiombp_test_support.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"

namespace korvel {
namespace {

using namespace axiombp_test;

TEST(AxiomBpLimits, StoredBlockCountStopsAtTheLimit) {
    EXPECT_EQ(kAxiomBpMaxStoredBlocks, 67'108'864u);
    const auto registry = make_registry();
    // One region of 4,096 glass blocks, stored as a one-entry palette.
    const auto uniform = blueprint_folder() / "uniform.bp";
    AxiomBpReader reader(*registry);
    reader.set_stored_block_limit(4096);
    ASSERT_TRUE(reader.read(uniform).ok);
    EXPECT_EQ(reader.count_non_air_blocks().value, 4096u);
    reader.set_stored_block_limit(4095);
    EXPECT_EQ(reader.read(uniform).error, "parse AxiomBP failed: AxiomBP non-air block count exceeds limit");
}

}  // namespace
}  // namespace korvel
