// Counts heap allocations of this thread around codec calls: after warm-up
// an encode allocates only its result, whatever the palette size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "fake_registry.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (countingAllocations) ++allocationCount;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

}  // namespace
