// The non-air count of the list-based readers: records of one cell again and
// again count as the cell they leave, never past the volume.
#include <gtest/gtest.h>

#include <vector>

#include "formats/common/block_record_list.hpp"

namespace korvel {
namespace {

// Named apart from the community tests' registry ids, which share this unity batch.
constexpr std::uint32_t kListAir = 0;
constexpr std::uint32_t kListStone = 5;

TEST(BlockRecordList, NonAirCountStaysWithinTheVolume) {
    std::vector<BlockRecord> records(5, BlockRecord{0, 0, 0, kListStone});
    records.push_back({0, 0, 1, kListStone});
    records.push_back({0, 0, 0, kListAir});  // the cell's last record: it ends as air
    BlockRecordList list;
    list.assign(records, Size{1, 1, 2});
    EXPECT_EQ(list.non_air_count(6, kListAir), 1u);
    EXPECT_EQ(list.non_air_count(2, kListAir), 2u) << "a count that fits the volume is taken as given";
}

}  // namespace
}  // namespace korvel
