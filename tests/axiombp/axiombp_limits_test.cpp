// The AxiomBP reader's bound on the count of stored non-air blocks, lowered
// to one region's worth. Its full value and the 2 GiB bound on inflated block
// data need gigabytes and run in bench_axiombp_read.
#include <gtest/gtest.h>

#include <cstdint>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "axiombp/axiombp_test_support.hpp"
#include "core/options.hpp"
#include "formats/nbt_structures/axiombp_container.hpp"
#include "formats/nbt_structures/axiombp_reader.hpp"
#include "support/nbt_bytes.hpp"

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

// Ten copies of one region of 4,096 blocks place 40,960: past eight times a
// stored-block limit of 4,096, whatever the store keeps of them.
TEST(AxiomBpLimits, RepeatedRegionsStopAtThePlacementLimit) {
    const auto registry = make_registry();
    const auto repeated = blueprint_folder() / "repeated_uniform.bp";
    AxiomBpReader reader(*registry);
    reader.set_stored_block_limit(5120);
    ASSERT_TRUE(reader.read(repeated).ok);
    EXPECT_EQ(reader.count_non_air_blocks().value, 4096u);
    reader.set_stored_block_limit(4096);
    EXPECT_EQ(reader.read(repeated).error, "parse AxiomBP failed: AxiomBP regions place more than 32768 blocks");
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(AxiomBpLimits, BlockDataInflatesIntoOneBufferOfItsRecordedSize) {
    // Past 1 GiB a growing buffer held its old and its doubled copy at once;
    // the trailer's size is reserved instead, so the buffer never moves.
    std::string raw(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7919) >> 5);
    const std::string gzip = testkit::gzip_bytes(raw);
    const std::vector<std::uint8_t> inflated = inflate_gzip_bytes(bytes_of(gzip), kDefaultSoftMemoryBudget);
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), raw);
    EXPECT_EQ(inflated.capacity(), raw.size());

    // A trailer that lies reserves no more than the input could expand to and
    // still fails zlib's length check.
    std::string lying = gzip;
    lying.replace(lying.size() - 4, 4, "\xff\xff\xff\x7f");
    EXPECT_THROW(inflate_gzip_bytes(bytes_of(lying), kDefaultSoftMemoryBudget), std::runtime_error);
}

TEST(AxiomBpLimits, BlockDataPastTheBudgetFailsBeforeItIsStored) {
    // 16 MiB of zeros from a few kilobytes: a budget of 1 MiB stops the inflate
    // before the buffer grows past it, and reserves no more than the budget.
    const std::string gzip = testkit::gzip_bytes(std::string(16 << 20, '\0'));
    try {
        (void)inflate_gzip_bytes(bytes_of(gzip), 1 << 20);
        ADD_FAILURE() << "no budget";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "AxiomBP gzip output exceeds soft_memory_budget");
    }
    EXPECT_EQ(inflate_gzip_bytes(bytes_of(gzip), 16 << 20).size(), std::size_t{16} << 20);
}

}  // namespace
}  // namespace korvel
