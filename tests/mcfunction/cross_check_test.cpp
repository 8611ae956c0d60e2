// An independent expansion of a random script of overlapping fills,
// setblocks and air (a small Python parser written from the command syntax)
// against the columns and the count the reader gives.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "mcfunction/mcfunction_test_support.hpp"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

// Builds random command scripts and compares each voxel the reader gives with the list that
// expand_script.py prints for the same file. A script has 150 lines, about a third of them
// setblock, mixing short and prefixed names, letter case, ~ prefixes and fill corners in either
// order. The random draws sit in operands of +, whose evaluation order the language leaves open,
// so a seed may give different text under another compiler. The comparison still holds, because
// both sides read the file written in that run.
std::string random_script(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* blocks[] = {"stone", "minecraft:dirt", "glass", "air", "minecraft:air"};
    std::string script = "# random overlapping boxes\n";
    for (int i = 0; i < 150; ++i) {
        const std::string block = blocks[pick(0, 4)];
        const auto word = [&](int v) { return (pick(0, 1) ? "~" : "") + std::to_string(v); };
        if (pick(0, 2) == 0) {
            script += (pick(0, 1) ? "setblock " : "SetBlock ") + word(pick(-10, 25)) + " " + word(pick(-3, 15)) + " " +
                      word(pick(-10, 25)) + " " + block + "\n";
        } else {
            script += "fill " + word(pick(-10, 25)) + " " + word(pick(-3, 15)) + " " + word(pick(-10, 25)) + " " +
                      word(pick(-10, 25)) + " " + word(pick(-3, 15)) + " " + word(pick(-10, 25)) + " " + block +
                      (pick(0, 1) ? " replace\n" : "\n");
        }
    }
    return script;
}

TEST(CrossCheck, EveryVoxelMatchesAnIndependentExpansion) {
    auto registry = make_registry();
    // Air has no entry and at() throws on an unlisted name, so the expansion may print these three
    // blocks and no others. A block added to random_script needs an entry here too.
    const std::map<std::string, std::uint32_t> ids = {
        {"minecraft:stone", kStone}, {"minecraft:dirt", kDirt}, {"minecraft:glass", kGlass}};
    testkit::TempDir dir;
    for (const std::uint32_t seed : {1u, 2u}) {
        const std::string script = random_script(seed);
        McFunctionStructure structure(*registry);
        ASSERT_TRUE(read_script(structure, dir / "random.mcfunction", script).ok);
        std::string expanded;
        ASSERT_EQ(testkit::run_command("python3 '" + (testkit::source_dir() / "tests/mcfunction/expand_script.py").string() +
                                           "' '" + (dir / "random.mcfunction").string() + "'",
                                       &expanded),
                  0);
        std::istringstream lines(expanded);
        Size size;
        // The output starts with the three sizes, followed by one record of x, y, z and name for
        // each non-air voxel.
        lines >> size.x >> size.y >> size.z;
        ASSERT_EQ(size, structure.size());
        std::map<std::tuple<int, int, int>, std::uint32_t> expected;
        int x, y, z;
        std::string name;
        while (lines >> x >> y >> z >> name) expected[{x, y, z}] = ids.at(name);

        std::vector<ChunkPos> positions;
        for (int cz = 0; cz < chunk_count_z(size); ++cz)
            for (int cx = 0; cx < chunk_count_x(size); ++cx) positions.push_back({cx, cz});
        const ChunkDataMap chunks = structure.get_chunks(positions).value;
        std::uint64_t mismatches = 0;
        for (int vx = 0; vx < size.x; ++vx)
            for (int vy = 0; vy < size.y; ++vy)
                for (int vz = 0; vz < size.z; ++vz) {
                    const auto found = expected.find({vx, vy, vz});
                    const std::uint32_t want = found == expected.end() ? kAir : found->second;
                    // Differences are added up, so a bad seed gives one failure instead of one per
                    // voxel.
                    mismatches += block_at(chunks, vx, vy, vz, kAir) != want;
                }
        EXPECT_EQ(mismatches, 0u) << "seed " << seed;
        // The loops stop at the size, so an expanded voxel beyond it is never compared there but
        // still raises this expected total.
        EXPECT_EQ(structure.count_non_air_blocks().value, expected.size());
    }
}

}  // namespace
}  // namespace korvel::mcfunction_test
