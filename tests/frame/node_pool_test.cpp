// Tree nodes from a shared pool: blocks handed out again once freed, a
// request of another size served by the heap, and nodes that stay valid as
// their map moves, is copied or outlives the map it was moved from (the
// sanitizers see any block used after its slab went back to the heap).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "core/node_pool.hpp"

namespace korvel::node_pool_test {
namespace {

using PooledMap = std::map<int, int, std::less<int>, NodePoolAllocator<std::pair<const int, int>>>;

TEST(NodePool, FreedBlocksAreHandedOutAgainAndOtherSizesGoToTheHeap) {
    NodePool pool;
    void* first = pool.allocate(40);
    void* second = pool.allocate(40);
    EXPECT_NE(first, second);
    void* other = pool.allocate(400);
    pool.deallocate(second, 40);
    EXPECT_EQ(pool.allocate(40), second);
    pool.deallocate(other, 400);
    pool.deallocate(second, 40);
    pool.deallocate(first, 40);
    // Every block freed: the slabs are gone and a new one serves the next.
    void* again = pool.allocate(40);
    pool.deallocate(again, 40);
}

TEST(NodePool, MapsKeepTheirNodesAcrossMovesCopiesAndEmptying) {
    PooledMap moved;
    {
        PooledMap filled;
        for (int i = 0; i < 10000; ++i) filled.emplace(i, i * 2);
        for (int i = 0; i < 10000; i += 2) filled.erase(i);
        for (int i = 0; i < 10000; i += 4) filled.emplace(i, -i);
        moved = std::move(filled);
    }
    PooledMap copied = moved;
    ASSERT_EQ(moved.size(), 7500u);
    for (const auto& [key, value] : moved) EXPECT_EQ(value, key % 4 == 0 ? -key : (key % 2 == 1 ? key * 2 : -1));
    moved.clear();
    EXPECT_EQ(copied.size(), 7500u);
    copied.emplace(-1, 1);
    EXPECT_EQ(copied.at(9999), 19998);
    copied.clear();
    copied.emplace(5, 5);
    EXPECT_EQ(copied.at(5), 5);
}

}  // namespace
}  // namespace korvel::node_pool_test
