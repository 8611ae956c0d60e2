/*
 * Checks the CRC-32C routines against published values and against one another. The first test
 * runs fixed inputs from a zero start through the table routine, the general entry point and,
 * where the processor offers it, the instruction routine. The second takes a table checksum of a
 * whole buffer as its reference and requires checksums carried over a cut to end at the same
 * number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "world_storage/crc32c.hpp"

namespace {

namespace crc32c = Delvane::crc32c;

std::string bytesFrom(int first, int step) {
    std::string bytes(32, '\0');
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<char>(first + step * i);
    return bytes;
}

// The check values of RFC 3720 (B.4) and the common "123456789" check, by
// both ways of computing.
TEST(Crc32c, GivesTheStandardCheckValues) {
    struct Case {
        std::string bytes;
        std::uint32_t crc;
    };
    const Case cases[] = {{std::string(32, '\0'), 0x8A9136AAu},
                          {std::string(32, '\xFF'), 0x62A8AB43u},
                          {bytesFrom(0, 1), 0x46DD794Eu},
                          {bytesFrom(31, -1), 0x113FDB5Cu},
                          {"123456789", 0xE3069283u},
                          {"", 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(crc32c::extendByTables(0, c.bytes.data(), c.bytes.size()), c.crc);
        EXPECT_EQ(crc32c::extend(0, c.bytes.data(), c.bytes.size()), c.crc);
        if (crc32c::instructionAvailable()) {
            EXPECT_EQ(crc32c::extendByInstruction(0, c.bytes.data(), c.bytes.size()), c.crc);
        }
    }
}

// Extending piece by piece, from any alignment and at any cut, gives the
// checksum of the whole, and both ways agree.
TEST(Crc32c, ExtendsAcrossCutsAndAlignments) {
    // The fixed seed yields the same 300 bytes on each run, so a failing start and cut can be
    // repeated.
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(300);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    for (std::size_t start = 0; start < 8; ++start) {
        const std::uint8_t* data = bytes.data() + start;
        const std::size_t size = bytes.size() - start;
        const std::uint32_t whole = crc32c::extendByTables(0, data, size);
        if (crc32c::instructionAvailable()) EXPECT_EQ(crc32c::extendByInstruction(0, data, size), whole);
        // Cut 0 leaves the first piece empty. With start 6 the size is 294, so the last cut, 42 *
        // 7, leaves the second piece empty.
        for (std::size_t cut = 0; cut <= size; cut += 7) {
            const std::uint32_t first = crc32c::extend(0, data, cut);
            EXPECT_EQ(crc32c::extend(first, data + cut, size - cut), whole) << start << " " << cut;
            EXPECT_EQ(crc32c::extendByTables(crc32c::extendByTables(0, data, cut), data + cut, size - cut), whole);
        }
    }
}

}  // namespace
