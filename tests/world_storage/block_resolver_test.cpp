/*
 * Checks the cache that stands between callers and the resolver functions: each test installs
 * lambdas, asks through the cache, and counts or inspects what reached them. All but the last test
 * share one static cache, so whatever a test leaves installed is seen by the next; ScopedResolver
 * or a closing install of an empty resolver resets it. The last test goes through
 * BlockResolverCache::current() instead, to show which cache a thread is bound to.
 */
#include "world_storage/block_resolver.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/thread_pool.hpp"
#include "fake_registry.hpp"
#include "test_bytes.hpp"

namespace {

using Delvane::BlockResolver;
using Delvane::BlockResolverCache;
using Delvane::BlockState;
using korvel::testkit::Bytes;
using korvel::testkit::FakeRegistry;

// Built on first use and shared by the tests, so its generation number keeps growing from one test
// to the next.
BlockResolverCache& cache() {
    static BlockResolverCache tested;
    return tested;
}

// Installs a resolver for the duration of a test, then one that knows no block.
struct ScopedResolver {
    explicit ScopedResolver(BlockResolver r) { cache().install(std::move(r)); }
    // The lambdas capture locals of the test by reference. A ScopedResolver declared after those
    // locals is destroyed before them, so the cache drops the lambdas while what they refer to
    // still exists.
    ~ScopedResolver() { cache().install({}); }
};

TEST(BlockResolverCache, StateAnswersGetTheNamespaceAndAreAskedOnce) {
    int calls = 0;
    BlockResolver r;
    r.stateForRuntimeId = [&](std::uint32_t id) -> std::optional<BlockState> {
        ++calls;
        // Bare name and version 0: the cache has to add the namespace and the default version. Id
        // 2 is already complete and must come through unchanged.
        if (id == 1) return BlockState{"stone", {{"stone_type", 4, "granite", 0}}, 0};
        if (id == 2) return BlockState{"minecraft:dirt", {}, 42};
        return std::nullopt;
    };
    ScopedResolver scoped(r);
    const auto stone = cache().cachedStateForRuntimeId(1);
    ASSERT_TRUE(stone);
    EXPECT_EQ(stone->name, "minecraft:stone");
    EXPECT_EQ(stone->version, Delvane::defaultBlockStateVersion);
    EXPECT_EQ(stone->states.at("stone_type").text, "granite");
    EXPECT_EQ(cache().cachedStateForRuntimeId(2)->name, "minecraft:dirt");
    EXPECT_EQ(cache().cachedStateForRuntimeId(2)->version, 42);
    // Ids 1 and 2 were asked once each; the second lookup of id 2 came from the cache.
    EXPECT_EQ(calls, 2);
    cache().cachedStateForRuntimeId(1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(cache().cachedStateForRuntimeId(3));
    EXPECT_FALSE(cache().cachedStateForRuntimeId(3));
    // A missing answer is not remembered: both lookups of id 3 reach the resolver, 2 + 2 = 4.
    EXPECT_EQ(calls, 4);
}

TEST(BlockResolverCache, FallsBackToTheNameFunction) {
    BlockResolver r;
    r.stateForRuntimeId = [](std::uint32_t id) -> std::optional<BlockState> {
        // A state with an empty name does not count as an answer, so the name function is asked
        // for id 5 and the result has no properties.
        if (id == 5) return BlockState{"", {}, 0};
        return std::nullopt;
    };
    r.nameForRuntimeId = [](std::uint32_t id) -> std::optional<std::string> {
        if (id == 5) return std::string("glass");
        // An empty name is no answer either, which leaves id 6 without a state.
        if (id == 6) return std::string();
        return std::nullopt;
    };
    ScopedResolver scoped(r);
    const auto glass = cache().cachedStateForRuntimeId(5);
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->name, "minecraft:glass");
    EXPECT_TRUE(glass->states.empty());
    EXPECT_EQ(glass->version, Delvane::defaultBlockStateVersion);
    EXPECT_FALSE(cache().cachedStateForRuntimeId(6));
}

TEST(BlockResolverCache, InstallClearsTheCachesAndCountsGenerations) {
    int calls = 0;
    BlockResolver r;
    r.stateForRuntimeId = [&](std::uint32_t) -> std::optional<BlockState> {
        ++calls;
        return BlockState{"minecraft:stone", {}, 0};
    };
    // Taken as a baseline because earlier tests have already installed resolvers in the shared
    // cache.
    const std::uint64_t before = cache().generation();
    cache().install(r);
    EXPECT_EQ(cache().generation(), before + 1);
    cache().cachedStateForRuntimeId(1);
    cache().install(r);
    cache().cachedStateForRuntimeId(1);
    // The same id was asked again after the second install, although the resolver is the same one:
    // installing drops the cached answers.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache().generation(), before + 2);
    // Removes the lambda that refers to the local counter. Installing an empty resolver counts as
    // a generation too.
    cache().install({});
    EXPECT_EQ(cache().generation(), before + 3);
    EXPECT_FALSE(cache().cachedStateForRuntimeId(1));
}

TEST(BlockResolverCache, AirRuntimeIdOrder) {
    cache().install({});
    // With no functions at all, air falls back to 0.
    EXPECT_EQ(cache().resolveAirRuntimeId(), 0u);
    BlockResolver byName;
    byName.runtimeIdForName = [](std::string_view name) -> std::optional<std::uint32_t> {
        if (name == "minecraft:air") return 11u;
        return std::nullopt;
    };
    cache().install(byName);
    EXPECT_EQ(cache().resolveAirRuntimeId(), 11u);
    BlockResolver noAnswer;
    // A name function that is present but does not know air also ends at 0.
    noAnswer.runtimeIdForName = [](std::string_view) -> std::optional<std::uint32_t> { return std::nullopt; };
    cache().install(noAnswer);
    EXPECT_EQ(cache().resolveAirRuntimeId(), 0u);
    BlockResolver both = byName;
    // The dedicated function wins over the name: 12 is expected, not the 11 that the copied name
    // function would give.
    both.airRuntimeId = [] { return 12u; };
    cache().install(both);
    EXPECT_EQ(cache().resolveAirRuntimeId(), 12u);
    cache().install({});
}

TEST(BlockResolverCache, RuntimeIdForStatePrefersTheStateFunctionAndCachesByBytes) {
    std::vector<BlockState> asked;
    BlockResolver r;
    r.runtimeIdForState = [&](const BlockState& s) -> std::optional<std::uint32_t> {
        asked.push_back(s);
        return 77u;
    };
    // Answers differently on purpose: a result of 1 instead of 77 would show that the name was
    // asked although the state function exists.
    r.runtimeIdForName = [](std::string_view) -> std::optional<std::uint32_t> { return 1u; };
    ScopedResolver scoped(r);
    Delvane::detail::NbtValueMap states;
    states["b"].type = Delvane::detail::kNbtByte;
    states["b"].byteValue = 0xFF;
    const Bytes entry{1, 2, 3};
    EXPECT_FALSE(cache().findRuntimeId(entry));
    EXPECT_EQ(cache().cachedRuntimeIdForState("planks", states, 0, entry), 77u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "minecraft:planks");
    // Version 0 is passed on as given; the default version is filled in for states coming out of
    // the resolver, not for those going in.
    EXPECT_EQ(asked[0].version, 0);
    ASSERT_EQ(asked[0].states.size(), 1u);
    // The byte is held unsigned as 0xFF and reaches the resolver as a signed number, -1.
    EXPECT_EQ(asked[0].states[0].number, -1);
    EXPECT_EQ(cache().findRuntimeId(entry), 77u);
    // The entry bytes alone are the key: another name and other states with the same bytes still
    // give 77, and the resolver is not asked.
    EXPECT_EQ(cache().cachedRuntimeIdForState("other", {}, 0, entry), 77u);
    EXPECT_EQ(asked.size(), 1u);
    // Without entry bytes nothing is cached.
    cache().cachedRuntimeIdForState("planks", states, 0, {});
    cache().cachedRuntimeIdForState("planks", states, 0, {});
    // One call from the first lookup and two from those without a key.
    EXPECT_EQ(asked.size(), 3u);
}

TEST(BlockResolverCache, RuntimeIdFallsBackToTheName) {
    BlockResolver r;
    r.runtimeIdForName = [](std::string_view name) -> std::optional<std::uint32_t> {
        if (name == "minecraft:stone") return 3u;
        return std::nullopt;
    };
    ScopedResolver scoped(r);
    EXPECT_EQ(cache().cachedRuntimeIdForState("stone", {}, 0, Bytes{9}), 3u);
    // The name function does not know minecraft:nothing, and the failed lookup leaves no id behind
    // for its key.
    EXPECT_FALSE(cache().cachedRuntimeIdForState("nothing", {}, 0, Bytes{8}));
    EXPECT_FALSE(cache().findRuntimeId(Bytes{8}));
}

TEST(BlockResolverCache, ByteKeyedCachesAreBounded) {
    BlockResolver r;
    r.runtimeIdForName = [](std::string_view) -> std::optional<std::uint32_t> { return 5u; };
    ScopedResolver scoped(r);
    // Spreads the index over four bytes, lowest first, so that each index gets its own key: 258
    // becomes 2, 1, 0, 0.
    auto keyOf = [](std::uint32_t i) {
        Bytes key(4);
        for (int b = 0; b < 4; ++b) key[b] = static_cast<std::uint8_t>(i >> (8 * b));
        return key;
    };
    // Runs to the limit inclusive, which offers one key more than either cache may hold.
    for (std::uint32_t i = 0; i <= Delvane::kEntryCacheMaxEntries; ++i) {
        cache().cachedRuntimeIdForState("x", {}, 0, keyOf(i));
        cache().storeDecodedState(keyOf(i), BlockState{"minecraft:x", {}, 0});
    }
    EXPECT_TRUE(cache().findRuntimeId(keyOf(Delvane::kEntryCacheMaxEntries - 1)));
    // A full cache refuses the new key and does not evict an old one, which is why key 0 is still
    // found below.
    EXPECT_FALSE(cache().findRuntimeId(keyOf(Delvane::kEntryCacheMaxEntries)));
    EXPECT_TRUE(cache().findDecodedState(keyOf(0)));
    EXPECT_FALSE(cache().findDecodedState(keyOf(Delvane::kEntryCacheMaxEntries)));
}

TEST(BlockResolverCache, OversizedKeysAndTheByteTotalAreBounded) {
    BlockResolver r;
    r.runtimeIdForName = [](std::string_view) -> std::optional<std::uint32_t> { return 5u; };
    ScopedResolver scoped(r);
    const Bytes largest(Delvane::kEntryCacheMaxKeyBytes, 1);
    // One byte over the limit: the lookup is made, but its result is not stored.
    const Bytes tooLarge(Delvane::kEntryCacheMaxKeyBytes + 1, 2);
    cache().cachedRuntimeIdForState("x", {}, 0, tooLarge);
    EXPECT_FALSE(cache().findRuntimeId(tooLarge));
    // 128 keys of 64 KiB fill the 8 MiB exactly; the next one no longer fits.
    for (std::uint8_t i = 0; i < 129; ++i) {
        Bytes key(Delvane::kEntryCacheMaxKeyBytes, 0);
        // The first byte tells the 129 keys apart. The lookups below must repeat both marker bytes
        // to hit the same key.
        key[0] = i;
        key[1] = 0xAA;
        cache().storeDecodedState(key, BlockState{"minecraft:x", {}, 0});
    }
    Bytes last(Delvane::kEntryCacheMaxKeyBytes, 0);
    // Index 127 is the 128th key and still fits, 128 x 65536 = 8388608 bytes; index 128 is
    // refused.
    last[0] = 127;
    last[1] = 0xAA;
    EXPECT_TRUE(cache().findDecodedState(last));
    last[0] = 128;
    EXPECT_FALSE(cache().findDecodedState(last));
    // A key of exactly the largest size is accepted here even though the decoded states have used
    // up their bytes, so the two caches keep separate totals.
    cache().cachedRuntimeIdForState("x", {}, 0, largest);
    EXPECT_TRUE(cache().findRuntimeId(largest));
}

TEST(BlockResolverCache, ResolverExceptionsPassThroughAndReleaseTheLock) {
    BlockResolver r;
    r.stateForRuntimeId = [](std::uint32_t) -> std::optional<BlockState> {
        throw std::invalid_argument("invalid stoll argument");
    };
    ScopedResolver scoped(r);
    EXPECT_THROW(cache().cachedStateForRuntimeId(1), std::invalid_argument);
    // A second call on the same cache: a lock still held after the throw would keep it from
    // returning.
    EXPECT_EQ(cache().resolveAirRuntimeId(), 0u);
}

// Two contexts: the one created last serves; destroying the other leaves it,
// destroying it leaves nothing that refers to it.
TEST(BlockResolverCache, EachThreadSeesTheResolverBoundToIt) {
    FakeRegistry outer;  // binds its own resolver to this thread
    const std::uint32_t stone = outer.idOfName("minecraft:stone");
    EXPECT_EQ(BlockResolverCache::current().cachedStateForRuntimeId(stone)->name, "minecraft:stone");
    {
        BlockResolverCache knowsNothing;
        // Hides the outer binding until the end of this block.
        Delvane::BoundBlockResolver bound(knowsNothing);
        EXPECT_FALSE(BlockResolverCache::current().cachedStateForRuntimeId(stone));
    }
    EXPECT_TRUE(BlockResolverCache::current().cachedStateForRuntimeId(stone)) << "the outer binding is back";
    // The frame's workers inherit the binding of the thread that hands them work; a plain thread has none.
    korvel::detail::BoundedThreadPool pool(2, 2);
    EXPECT_TRUE(pool.submit([&] { return BlockResolverCache::current().cachedStateForRuntimeId(stone).has_value(); })
                    .get());
    // Starts as true so that the check below passes only if the thread has run and written false.
    // The join makes the value ready to read.
    bool plainThreadKnows = true;
    std::thread([&] { plainThreadKnows = BlockResolverCache::current().cachedStateForRuntimeId(stone).has_value(); })
        .join();
    EXPECT_FALSE(plainThreadKnows);
}

}  // namespace
