// The reader against a reference interpreter of the command set written in
// python3 (tests/bdx/bdx_reference.py): random streams, the same bounds,
// final blocks, non-air count, author and block entities.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "bdx/bdx_test_support.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "support/test_support.hpp"

namespace korvel {
namespace {

using namespace bdx_test;

// Two lowercase digits per byte, high half first, so 0x0a becomes "0a". This lets NBT be compared
// with the strings in the reference's JSON.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// The script writes a numbered .bdx stream and a .json file of expected results for each case, and
// the reader must reproduce them. The arguments are fixed, so a failing number from the trace
// leads back to its case.
TEST(BdxReference, RandomStreamsAgreeWithTheReferenceInterpreter) {
    constexpr int kCases = 40;
    auto registry = make_bdx_registry();
    testkit::TempDir dir;
    ASSERT_EQ(testkit::run_command(python_command() + " '" + reference_script().string() + "' random 1 " +
                                   std::to_string(kCases) + " '" + dir.path().string() + "'"),
              0);
    for (int seed = 1; seed <= kCases; ++seed) {
        SCOPED_TRACE(seed);
        const auto file = dir / (std::to_string(seed) + ".bdx");
        const auto expected = nlohmann::json::parse(testkit::read_file_bytes(dir / (std::to_string(seed) + ".json")));

        // A later placement at the same position overwrites the earlier one, so the map ends with
        // the final blocks.
        std::map<std::tuple<int, int, int>, std::uint32_t> placed;
        auto run = [&](BlockPos start, std::span<const std::uint32_t> ids, bool) {
            for (std::size_t i = 0; i < ids.size(); ++i) placed[{start.x, start.y, start.z + static_cast<int>(i)}] = ids[i];
        };
        BdxStructure full(*registry);
        full.set_placement_sinks([&](BlockPos p, std::uint32_t id) { placed[{p.x, p.y, p.z}] = id; }, BdxRunSink(run));
        const Result<void> read = full.read(file);
        ASSERT_TRUE(read.ok) << read.error;

        const Size size = full.size();
        EXPECT_EQ(nlohmann::json::array({size.x, size.y, size.z}), expected["size"]);
        const BlockPos min = full.min_corner();
        EXPECT_EQ(nlohmann::json::array({min.x, min.y, min.z}), expected["min"]);
        EXPECT_EQ(full.author_text(), expected["author"].get<std::string>());
        EXPECT_EQ(full.count_non_air_blocks().value, expected["block_count"].get<std::uint64_t>());

        nlohmann::json blocks = nlohmann::json::array();
        // Map order sorts the rows by x, then y, then z. The JSON arrays are compared in order, so
        // the reference has to list its blocks the same way.
        for (const auto& [pos, id] : placed) blocks.push_back({std::get<0>(pos), std::get<1>(pos), std::get<2>(pos), id});
        EXPECT_EQ(blocks, expected["blocks"]);

        // Every entity, by asking for every chunk column the structure covers.
        std::vector<ChunkPos> columns;
        // Columns are counted from the structure's own corner: a size of 16 gives column 0, a size
        // of 17 gives 0 and 1.
        for (std::int32_t cx = 0; cx <= (size.x - 1) / 16; ++cx) {
            for (std::int32_t cz = 0; cz <= (size.z - 1) / 16; ++cz) columns.push_back({cx, cz});
        }
        const auto entities = full.get_block_entities(columns);
        ASSERT_TRUE(entities.ok);
        std::map<std::tuple<int, int, int>, std::string> found;
        for (const auto& [chunk, list] : entities.value) {
            for (const BlockEntity& entity : list) {
                // Turns chunk-local positions into structure coordinates: local x 5 in chunk 2
                // becomes 37. Adding the floor offset does the same for y.
                found[{chunk.x * 16 + entity.position.x, entity.position.y + kWorldFloorOffset,
                       chunk.z * 16 + entity.position.z}] = hex(entity.nbt);
            }
        }
        nlohmann::json entity_list = nlohmann::json::array();
        for (const auto& [pos, bytes] : found) {
            entity_list.push_back({std::get<0>(pos), std::get<1>(pos), std::get<2>(pos), bytes});
        }
        EXPECT_EQ(entity_list, expected["entities"]);

        // The second reader runs the bounds pass on the same file and must match the full read.
        // Its non-air count comes from a replay started by the call.
        BdxStructure bounds(*registry);
        bounds.set_bounds_only(true);
        ASSERT_TRUE(bounds.read(file).ok);
        EXPECT_EQ(bounds.size(), size);
        EXPECT_EQ(bounds.author_text(), full.author_text());
        EXPECT_EQ(bounds.count_non_air_blocks().value, full.count_non_air_blocks().value);
    }
}

}  // namespace
}  // namespace korvel
