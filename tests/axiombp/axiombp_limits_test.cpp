// The AxiomBP reader's bound on the count of stored non-air blocks, lowered
// to one region's worth. Its full value and the 2 GiB bound on inflated block
// data need gigabytes and run in bench_axiombp_read.
#include <gtest/gtest.h>

#include <cstdint>

#include <span>
#include <sstream>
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

// Each file reads at the highest limit that holds it and fails one step below.
TEST(AxiomBpLimits, BlockCountsStopAtTheLimit) {
    EXPECT_EQ(kAxiomBpMaxStoredBlocks, 67'108'864u);
    EXPECT_EQ(kAxiomBpPlacementsPerStoredBlock, 8u);
    struct Case {
        const char* file;
        std::uint64_t holding_limit;
        std::uint64_t failing_limit;
        const char* error;
    };
    const Case cases[] = {
        // One region of 4,096 glass blocks, stored as a one-entry palette.
        {"uniform.bp", 4096, 4095, "parse AxiomBP failed: AxiomBP non-air block count exceeds limit"},
        // Ten copies of it place 40,960 blocks, eight times 5,120, whatever
        // the store keeps of them.
        {"repeated_uniform.bp", 5120, 4096, "parse AxiomBP failed: AxiomBP regions place more than 32768 blocks"},
    };
    const auto registry = make_registry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = blueprint_folder() / c.file;
        AxiomBpReader reader(*registry);
        reader.set_stored_block_limit(c.holding_limit);
        ASSERT_TRUE(reader.read(path).ok);
        EXPECT_EQ(reader.count_non_air_blocks().value, 4096u);
        reader.set_stored_block_limit(c.failing_limit);
        EXPECT_EQ(reader.read(path).error, c.error);
    }
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The regions stream from the inflating block data, yet a damaged member still
// fails as damaged when its bytes make no tags: 64 KiB of zeros hold no root.
TEST(AxiomBpLimits, DamagedBlockDataFailsAsSuchWhateverItsTags) {
    const auto registry = make_registry();
    const std::string gzip = testkit::gzip_bytes(std::string(64 * 1024, '\0'));
    const std::string cut = gzip.substr(0, gzip.size() - 6);
    for (const std::string& member : {gzip, cut}) {
        std::istringstream in(be32(kAxiomBpMagic) + be32(0) + be32(0) + be32(static_cast<std::uint32_t>(member.size())) +
                                  member,
                              std::ios::binary);
        AxiomBpReader reader(*registry);
        const std::string error = reader.read_stream(in).error;
        if (member.size() == gzip.size()) {
            EXPECT_EQ(error.find("gzip"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "parse AxiomBP failed: AxiomBP gzip is truncated at compressed offset " +
                                 std::to_string(cut.size()));
        }
    }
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
