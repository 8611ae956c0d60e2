// Counts heap allocations of this thread around codec calls: after warm-up
// an encode allocates only its result, whatever the palette size. Listing a
// world's keys allocates nothing near the size of its records, and a damaged
// table block is refused allocating nothing near its size.
#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "fake_registry.hpp"
#include "support/table_file.hpp"
#include "support/test_support.hpp"
#include "world_storage/leveldb_block_format.hpp"
#include "world_storage/native_bedrock_world.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;
thread_local std::size_t largestAllocation = 0;

void* countedAllocation(std::size_t size) noexcept {
    if (countingAllocations) {
        ++allocationCount;
        largestAllocation = std::max(largestAllocation, size);
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of new and delete, so that arrays and the no-throw forms (which
// LevelDB's block reads use) are counted and freed alike.
void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using korvel::testkit::FakeRegistry;

template <typename F>
long allocationsDuring(F&& f) {
    allocationCount = 0;
    countingAllocations = true;
    f();
    countingAllocations = false;
    return allocationCount;
}

Delvane::SubChunk subChunkWithStates(FakeRegistry& registry, int distinct) {
    Delvane::BlockLayer layer(4096);
    for (int i = 0; i < 4096; ++i) layer[i] = registry.idOfName("minecraft:s" + std::to_string((i * 7) % distinct));
    Delvane::SubChunk subChunk;
    EXPECT_TRUE(subChunk.setBlocks(layer, 0).ok);
    EXPECT_TRUE(subChunk.setBlocks(layer, 1).ok);
    return subChunk;
}

TEST(CodecAllocations, EncodeAllocatesOnlyItsResultAfterWarmUp) {
    FakeRegistry registry;
    for (int distinct : {1, 16, 256, 4096}) {
        const Delvane::SubChunk subChunk = subChunkWithStates(registry, distinct);
        ASSERT_TRUE(Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4).ok);
        const int calls = 20;
        const long allocations = allocationsDuring([&] {
            for (int i = 0; i < calls; ++i) {
                auto encoded = Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4);
                ASSERT_TRUE(encoded.ok);
            }
        });
        EXPECT_EQ(allocations, calls) << distinct << " states";
    }
}

TEST(CodecAllocations, DecodeAllocationsDoNotGrowWithThePalette) {
    FakeRegistry registry;
    std::optional<long> first;
    for (int distinct : {1, 16, 256, 4096}) {
        auto payload = Delvane::encodeSubChunkPayload(subChunkWithStates(registry, distinct),
                                                      Delvane::SubChunkEncoding::disk, 4);
        ASSERT_TRUE(payload.ok);
        ASSERT_TRUE(Delvane::decodeSubChunkPayload(payload.value, Delvane::SubChunkEncoding::disk,
                                                   korvel::kLowestBlockY, korvel::kHighestBlockY).ok);
        const long allocations = allocationsDuring([&] {
            auto decoded = Delvane::decodeSubChunkPayload(payload.value, Delvane::SubChunkEncoding::disk,
                                                          korvel::kLowestBlockY, korvel::kHighestBlockY);
            ASSERT_TRUE(decoded.ok);
        });
        if (!first) first = allocations;
        EXPECT_EQ(allocations, *first) << distinct << " states";
        EXPECT_LE(allocations, 8) << distinct << " states";
    }
}

// A listing walks every key of the database; the block holding a record is
// as large as the record, and the listing must not hold it.
TEST(ListingAllocations, NoneNearTheSizeOfARecord) {
    korvel::testkit::TempDir folder;
    const auto world = Delvane::detail::NativeBedrockWorld::open(folder.path());
    ASSERT_TRUE(world);
    constexpr std::size_t kRecordBytes = std::size_t{4} << 20;
    constexpr std::int32_t kColumns = 3;
    for (std::int32_t x = 0; x < kColumns; ++x) {
        const std::vector<std::uint8_t> payload = {9, 0};
        ASSERT_EQ(world->writeSubChunkBatch(0, std::vector{Delvane::SubChunkPayloadWrite{x, 0, 0, 0, payload}}), "");
        ASSERT_EQ(world->putChunkRecord(0, x, 0, "1", std::vector<std::uint8_t>(kRecordBytes, 7)), "");
    }
    world->db->CompactRange(nullptr, nullptr);
    largestAllocation = 0;
    std::size_t listed = 0;
    allocationsDuring([&] { listed = world->listSubChunkKeys(0).size(); });
    EXPECT_EQ(listed, static_cast<std::size_t>(kColumns));
    EXPECT_LT(largestAllocation, kRecordBytes / 8);
}

// A lookup or a compaction reads a block whole. A block whose one key is
// longer than any world's is refused before it is inflated, allocating
// nothing near its size; one as large holding a large value reads whole.
TEST(BlockReadAllocations, DamagedBlockIsRefusedBeforeItIsInflatedWhole) {
    constexpr std::size_t kBlockBytes = std::size_t{8} << 20;
    const std::string internalKeyTag(Delvane::blockformat::kInternalKeyTagBytes, '\1');
    struct Case {
        const char* name;
        std::string contents;
        const char* refusal;
    };
    const Case cases[] = {
        {"huge key", worlddb_test::makeBlockContents({{std::string(kBlockBytes, 'k') + internalKeyTag, "v"}}),
         "Corruption: table block key is longer than a key may be"},
        {"huge value", worlddb_test::makeBlockContents({{"chunk-00" + internalKeyTag, std::string(kBlockBytes, 'v')}}),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored =
            worlddb_test::withTrailer(worlddb_test::deflateRaw(c.contents, 9), Delvane::blockformat::kRawDeflateBlock);
        worlddb_test::MemoryFile file(stored, false);
        worlddb_test::BlockRead read;
        largestAllocation = 0;
        allocationsDuring([&] {
            read = worlddb_test::readBlockAt(file, 0, stored.size() - leveldb::kBlockTrailerSize, true, true);
        });
        if (c.refusal != nullptr) {
            EXPECT_EQ(read.status.ToString(), c.refusal);
            EXPECT_LT(largestAllocation, kBlockBytes / 4);
            continue;
        }
        ASSERT_TRUE(read.status.ok()) << read.status.ToString();
        EXPECT_TRUE(read.data == c.contents);
    }
}

}  // namespace
