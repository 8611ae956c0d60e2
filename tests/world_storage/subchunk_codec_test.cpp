/*
 * Pins the subchunk payload format in both directions, down to single bytes, bits and failure
 * texts. Layers go through subChunkWith and encode to a payload; payloads, encoded or built by
 * hand from storageOf and entryOf, are read by decodeLayers as runtime ids of all layers, or by
 * decodeSubChunkPalette as names and indices of the first storage. Runtime ids get their meaning
 * from a resolver that the codec finds without being handed it, so tests create a FakeRegistry or
 * bind their own resolver first and keep it alive during the codec calls. Some tests replace or
 * remove that resolver to check the caches behind it.
 */
#include "world_storage/subchunk_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "core/value_types.hpp"
#include "codec_helpers.hpp"
#include "fake_registry.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/entry_bytes_cache.hpp"

namespace {

using namespace korvel::testkit;
using Delvane::BlockLayer;
using Delvane::SubChunk;
using Delvane::SubChunkEncoding;
using Delvane::detail::libraryIndexOfPayloadPosition;

const std::string kAirName = "minecraft:air";

// The index counts subchunks from the bottom of the world, so the default 0 is written as y -4.
Bytes encode(const SubChunk& subChunk, std::int32_t index = 0) {
    auto outcome = Delvane::encodeSubChunkPayload(subChunk, SubChunkEncoding::disk, index);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return outcome.value;
}

SubChunk subChunkWith(const std::vector<BlockLayer>& layers) {
    SubChunk subChunk;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto set = subChunk.setBlocks(layers[i], static_cast<int>(i));
        EXPECT_TRUE(set.ok) << set.error;
    }
    return subChunk;
}

std::vector<BlockLayer> decodeLayers(const Bytes& payload) {
    auto outcome = Delvane::decodeSubChunkPayload(payload, SubChunkEncoding::disk, korvel::kLowestBlockY,
                                                  korvel::kHighestBlockY);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    if (!outcome.ok) return {};
    // The decoded y stays 0 whatever the payload's y byte holds; the random round trips pass
    // through here with indices from 0 to 23.
    EXPECT_EQ(outcome.value.y, 0);
    return outcome.value.layers();
}

std::string decodeFailure(const Bytes& payload) {
    auto outcome = Delvane::decodeSubChunkPayload(payload, SubChunkEncoding::disk, korvel::kLowestBlockY,
                                                  korvel::kHighestBlockY);
    EXPECT_FALSE(outcome.ok);
    return outcome.error;
}

// Builds the full text that the layer decoder wraps around a cause. It reads the version from the
// first byte, so it cannot serve for an empty payload, which has a text of its own.
std::string described(const std::string& text, const Bytes& payload) {
    return "decodeSubChunkPayload failed: " + text + " (encoding=disk range=-64..319 size=" +
           std::to_string(payload.size()) + " version=" + std::to_string(payload[0]) + ")";
}

BlockLayer filled(std::uint32_t id) { return BlockLayer(Delvane::kSubChunkBlockCount, id); }

TEST(SubChunkCodec, AllAirSubchunkBytes) {
    FakeRegistry registry;
    const Bytes payload = encode(SubChunk(), 0);
    // Version 9, one storage, y -4 as 0xFC, then a storage header for width 0. A palette of one
    // entry needs no index words and no count, so the entry follows at once: 4 header bytes and 50
    // entry bytes.
    EXPECT_EQ(payload, concat({{0x09, 0x01, 0xFC, 0x00}, entryOf(kAirName)}));
    EXPECT_EQ(payload.size(), 54u);
    EXPECT_EQ(encode(SubChunk(), 23)[2], 19);
    EXPECT_EQ(encode(SubChunk(), 4)[2], 0);
}

TEST(SubChunkCodec, OnlyTrailingAirLayersAreDropped) {
    FakeRegistry registry;
    const std::uint32_t stone = registry.idOfName("minecraft:stone");
    const std::uint32_t air = FakeRegistry::kAirId;
    EXPECT_EQ(encode(subChunkWith({filled(stone), filled(air)}))[1], 1);
    // Air layers below a used one must stay, since a layer is known only by its place: dropping
    // them would move stone from layer 2 to layer 0.
    EXPECT_EQ(encode(subChunkWith({filled(air), filled(air), filled(stone)}))[1], 3);
    EXPECT_EQ(encode(subChunkWith({filled(air), filled(stone), filled(air), filled(air)}))[1], 2);
    // At least one layer is kept, even when all of them are air.
    EXPECT_EQ(encode(subChunkWith({filled(air), filled(air)}))[1], 1);
}

TEST(SubChunkCodec, BitWidthFollowsThePaletteSize) {
    FakeRegistry registry;
    struct Case {
        std::uint32_t distinct, bits, words;
    };
    // An index never spans two words, so a word holds 32 / bits of them, rounded down. With 3 bits
    // that is 10 per word, and 4096 blocks need 410 words. From 65 states the width jumps from 6
    // to 8, and from 257 to 16, because the widths between are not valid.
    const Case cases[] = {{1, 0, 0},     {2, 1, 128},   {3, 2, 256},   {5, 3, 410},   {9, 4, 512},    {17, 5, 683},
                          {33, 6, 820},  {64, 6, 820},  {65, 8, 1024}, {256, 8, 1024}, {257, 16, 2048}, {4096, 16, 2048}};
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 4096; ++i) ids.push_back(registry.idOfName("minecraft:b" + std::to_string(i)));
    for (const Case& c : cases) {
        // Ids are handed out in library order, so they first occur in rising order and all the
        // distinct ones are used.
        const BlockLayer layer = layerOf([&](int x, int y, int z) { return ids[(x * 256 + y * 16 + z) % c.distinct]; });
        const Bytes payload = encode(subChunkWith({layer}));
        ASSERT_GT(payload.size(), 3u);
        // The width sits above the lowest bit of the header byte: 4 bits are written as 8.
        EXPECT_EQ(payload[3], c.bits * 2) << c.distinct;
        EXPECT_EQ(Delvane::detail::paletteWordCount(c.bits), c.words);
        std::size_t entryBytes = 0;
        for (std::uint32_t i = 0; i < c.distinct; ++i) entryBytes += entryOf("minecraft:b" + std::to_string(i)).size();
        const std::size_t countField = c.bits > 0 ? 4 : 0;
        // Four bytes of version, layer count, y and width come first, then the words, the entry
        // count and the entries. The count field is absent at width 0.
        EXPECT_EQ(payload.size(), 4 + c.words * 4 + countField + entryBytes) << c.distinct;
        // This is the low byte of the little-endian count, so 257 entries show 1 and 4096 show 0.
        if (c.bits > 0) EXPECT_EQ(payload[4 + c.words * 4], c.distinct & 0xFF);
        EXPECT_EQ(decodeLayers(payload), std::vector<BlockLayer>{layer}) << c.distinct;
    }
}

// Widths outside the valid set are refused, not rounded up to the next valid one.
TEST(SubChunkCodec, WordCountsAndValidWidths) {
    for (std::uint32_t bits : {7u, 9u, 10u, 15u, 17u, 32u}) {
        EXPECT_FALSE(Delvane::detail::isValidPaletteBitWidth(bits));
        EXPECT_EQ(failureOf([&] { Delvane::detail::paletteWordCount(bits); }), "invalid palette bit width");
    }
}

// The three block orders of a subchunk: the frame's (x fastest, then z, then y), the
// library's (z fastest, then y, then x) and the payload's (y fastest, then z, then x).
TEST(SubChunkCodec, IndexOrdersPinned) {
    // For x 1, y 2, z 3 the frame has 2 * 256 + 3 * 16 + 1 = 561, the library 1 * 256 + 2 * 16 + 3
    // = 291 and the payload 1 * 256 + 3 * 16 + 2 = 306.
    EXPECT_EQ(korvel::frame_layer_index(1, 2, 3), 561u);
    EXPECT_EQ(korvel::native_layer_index(1, 2, 3), 291u);
    EXPECT_EQ(libraryIndexOfPayloadPosition(1 * 256 + 3 * 16 + 2), 291u);
    EXPECT_EQ(Delvane::detail::payloadPositionOfLibraryIndex(291), 306u);
    EXPECT_EQ(libraryIndexOfPayloadPosition(16), 1u);
    EXPECT_EQ(libraryIndexOfPayloadPosition(1), 16u);
    // Going between payload and library order swaps the two low groups of four bits, y and z.
    // Doing it twice gives the start again, so one function serves both ways.
    for (std::uint32_t p = 0; p < 4096; ++p) EXPECT_EQ(libraryIndexOfPayloadPosition(libraryIndexOfPayloadPosition(p)), p);
}

TEST(SubChunkCodec, BlockPositionsLandAtTheirPayloadBits) {
    FakeRegistry registry;
    const std::uint32_t stone = registry.idOfName("minecraft:stone");
    // Library index 1 is z 1, which the payload puts at 16; index 16 is y 1, which it puts at 1.
    for (const auto& [libraryIndex, payloadBit] : std::vector<std::pair<int, int>>{{1, 16}, {16, 1}, {291, 306}}) {
        BlockLayer layer = filled(FakeRegistry::kAirId);
        layer[libraryIndex] = stone;
        const Bytes payload = encode(subChunkWith({layer}));
        ASSERT_EQ(payload[3], 2);  // 1 bit
        // One bit for each of 4096 blocks fills 128 words, or 512 bytes, after the four header
        // bytes.
        const Bytes words(payload.begin() + 4, payload.begin() + 4 + 512);
        for (int bit = 0; bit < 4096; ++bit) {
            // Words are little-endian, so bit n of the storage is bit n % 8 of byte n / 8. Air
            // comes first in the palette as entry 0, which leaves the single stone as the only set
            // bit.
            const bool set = (words[bit / 8] >> (bit % 8)) & 1;
            EXPECT_EQ(set, bit == payloadBit) << libraryIndex << " bit " << bit;
        }
    }
}

TEST(SubChunkCodec, PaletteInOrderOfFirstOccurrenceInLibraryOrder) {
    FakeRegistry registry;
    const std::uint32_t a = registry.idOfName("minecraft:a");
    const std::uint32_t b = registry.idOfName("minecraft:b");
    const std::uint32_t c = registry.idOfName("minecraft:c");
    // Index 0 meets b, index 1 the filling c and index 5 a, so the palette is b, c, a, neither
    // sorted by id nor by how often a state occurs.
    BlockLayer layer = filled(c);
    layer[0] = b;
    layer[5] = a;
    const Bytes payload = encode(subChunkWith({layer}));
    const auto form = Delvane::detail::decodeSubChunkPalette(payload);
    ASSERT_EQ(form.palette.size(), 3u);
    EXPECT_EQ(form.palette[0].name, "minecraft:b");
    EXPECT_EQ(form.palette[1].name, "minecraft:c");
    EXPECT_EQ(form.palette[2].name, "minecraft:a");
    EXPECT_EQ(form.indices[0], 0);
    EXPECT_EQ(form.indices[5], 2);
    EXPECT_EQ(form.indices[4095], 1);
}

TEST(SubChunkCodec, EmptyStorageHeadersLeaveTheLayer) {
    FakeRegistry registry;
    const std::uint32_t stone = registry.idOfName("minecraft:stone");
    // Both headers carry the width 127, with the lowest bit clear or set. Such a storage has no
    // words and no palette: the next header follows directly, and the layer keeps its air and its
    // place.
    for (std::uint8_t empty : {0xFE, 0xFF}) {
        // Version 8 has no y byte, so the first storage starts right after the count.
        const Bytes payload = concat({{0x08, 0x02, empty}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:stone")})});
        const auto layers = decodeLayers(payload);
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0], filled(FakeRegistry::kAirId));
        EXPECT_EQ(layers[1], filled(stone));
    }
}

TEST(SubChunkCodec, StorageFailures) {
    FakeRegistry registry;
    const Bytes stone = entryOf("minecraft:stone");
    struct Case {
        const char* what;
        Bytes storage;
        const char* failure;
    };
    const std::vector<std::uint32_t> words1(128, 0);
    // Header bytes are twice the width: 0x0E means 7 bits and 0x22 means 17. The count is judged
    // as a signed number, so 0x80000000 is negative and reported as empty, while 4097 is one more
    // than a subchunk has blocks.
    const Case cases[] = {
        {"7 bits", storageOf(0x0E, {}, std::nullopt, {}), "invalid palette bit width"},
        {"17 bits", storageOf(0x22, {}, std::nullopt, {}), "invalid palette bit width"},
        {"count 0", storageOf(0x02, words1, 0, {stone}), "empty palette"},
        {"count 0x80000000", storageOf(0x02, words1, 0x80000000u, {stone}), "empty palette"},
        {"count 4097", storageOf(0x02, words1, 4097, {stone}), "invalid palette size"},
        {"short words", storageOf(0x02, std::vector<std::uint32_t>(127, 0), std::nullopt, {}), "unexpected end of buffer"},
        {"no count", storageOf(0x02, words1, std::nullopt, {}), "unexpected end of buffer"},
        {"missing entry", storageOf(0x02, words1, 2, {stone}), "unexpected end of buffer"},
        {"no header", {}, "unexpected end of buffer"},
        {"string entry", storageOf(0x00, {}, std::nullopt, {{0x08, 0, 0, 0, 0}}), "block state root is not compound"},
    };
    for (const Case& c : cases) {
        const Bytes payload = concat({{0x09, 0x01, 0x00}, c.storage});
        // Both decoders must find the same cause. The layer decoder returns it inside its longer
        // text; the palette decoder throws it bare.
        EXPECT_EQ(decodeFailure(payload), described(c.failure, payload)) << c.what;
        EXPECT_EQ(failureOf([&] { Delvane::detail::decodeSubChunkPalette(payload); }), c.failure) << c.what;
    }
}

TEST(SubChunkCodec, VersionsAndHeaders) {
    FakeRegistry registry;
    // Versions 1, 8 and 9 are the ones the other tests decode.
    for (std::uint8_t version : {0, 2, 3, 4, 5, 6, 7, 10, 255}) {
        const Bytes payload{version, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(decodeFailure(payload), described("unsupported subchunk version", payload)) << int(version);
    }
    const Bytes seven{7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decodeFailure(seven),
              "decodeSubChunkPayload failed: unsupported subchunk version (encoding=disk range=-64..319 size=10 "
              "version=7)");
    // Version 8 ends here before its storage count, and version 9 below before its y byte.
    EXPECT_EQ(decodeFailure(Bytes{8}), described("unexpected end of buffer", Bytes{8}));
    EXPECT_EQ(decodeFailure(Bytes{9, 1}), described("unexpected end of buffer", Bytes{9, 1}));
    // Without a first byte there is no version to report, hence the different text.
    EXPECT_EQ(decodeFailure(Bytes{}), "decodeSubChunkPayload: empty payload");
    // The range in the text is the one the caller passed. A single byte is enough for this
    // failure, as the version is checked before more is read.
    auto ranged = Delvane::decodeSubChunkPayload(Bytes{3}, SubChunkEncoding::disk, 0, 127);
    EXPECT_EQ(ranged.error,
              "decodeSubChunkPayload failed: unsupported subchunk version (encoding=disk range=0..127 size=1 version=3)");
}

TEST(SubChunkCodec, VersionOneAndTrailingBytes) {
    FakeRegistry registry;
    const std::uint32_t stone = registry.idOfName("minecraft:stone");
    // Version 1 has neither count nor y byte: its one storage follows the version directly. Bytes
    // left over after the last storage are ignored.
    const Bytes v1 = concat({{0x01}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:stone")}), {1, 2, 3}});
    EXPECT_EQ(decodeLayers(v1), std::vector<BlockLayer>{filled(stone)});
}

TEST(SubChunkCodec, NoStoragesDecodeToOneAirLayer) {
    FakeRegistry registry;
    const Bytes payload{0x09, 0x00, 0xFC};
    EXPECT_EQ(decodeLayers(payload), std::vector<BlockLayer>{filled(FakeRegistry::kAirId)});
    const auto form = Delvane::detail::decodeSubChunkPalette(payload);
    ASSERT_EQ(form.palette.size(), 1u);
    // No entry was read here, so the palette decoder supplies an air entry with version 0 and no
    // states, and indices that all point to it.
    EXPECT_EQ(form.palette[0].name, kAirName);
    EXPECT_EQ(form.palette[0].version, 0);
    EXPECT_TRUE(form.palette[0].states.empty());
    EXPECT_EQ(form.indices, std::vector<std::uint16_t>(4096, 0));
}

TEST(SubChunkCodec, IndicesBeyondThePaletteTakeEntryZero) {
    FakeRegistry registry;
    const std::uint32_t a = registry.idOfName("minecraft:a");
    const std::uint32_t b = registry.idOfName("minecraft:b");
    std::vector<std::uint32_t> words(256, 0);
    // At 2 bits a word holds 16 positions, the first in the lowest bits.
    words[0] = 0b11'01;  // positions 0 -> 1 (b), 1 -> 3 (beyond a palette of 3)
    const Bytes payload = concat(
        {{0x09, 0x01, 0x00},
         storageOf(0x04, words, 3, {entryOf("minecraft:a"), entryOf("minecraft:b"), entryOf("minecraft:c")})});
    const auto layers = decodeLayers(payload);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0][libraryIndexOfPayloadPosition(0)], b);
    // The index 3 falls back to entry 0, which is a, and does not fail the payload.
    EXPECT_EQ(layers[0][libraryIndexOfPayloadPosition(1)], a);
    const auto form = Delvane::detail::decodeSubChunkPalette(payload);
    EXPECT_EQ(form.indices[libraryIndexOfPayloadPosition(0)], 1);
    // The fallback is already applied in the returned indices, so callers can use them on the
    // palette directly.
    EXPECT_EQ(form.indices[libraryIndexOfPayloadPosition(1)], 0);
}

TEST(SubChunkCodec, PaletteFormReadsStorageZeroAndSkipsTheRest) {
    FakeRegistry registry;
    // Storage 0 is an empty one, so the result is air: the decoder does not move on to the first
    // storage that has blocks.
    const Bytes payload = concat({{0x08, 0x03},
                                  storageOf(0xFF, {}, std::nullopt, {}),
                                  storageOf(0x02, std::vector<std::uint32_t>(128, 1), 2,
                                            {entryOf("minecraft:a"), entryOf("minecraft:b")}),
                                  storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:c")})});
    const auto form = Delvane::detail::decodeSubChunkPalette(payload);
    ASSERT_EQ(form.palette.size(), 1u);
    EXPECT_EQ(form.palette[0].name, kAirName);
    const auto layers = decodeLayers(payload);
    ASSERT_EQ(layers.size(), 3u);
    // The storage behind the first is not returned but is still parsed, so its bad width fails the
    // whole call.
    const Bytes broken = concat({{0x08, 0x02}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:a")}), {0x0E}});
    EXPECT_EQ(failureOf([&] { Delvane::detail::decodeSubChunkPalette(broken); }), "invalid palette bit width");
}

TEST(SubChunkCodec, RandomRoundTrips) {
    FakeRegistry registry;
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(12345);
    std::vector<std::uint32_t> ids{FakeRegistry::kAirId};
    for (int i = 0; i < 600; ++i) {
        Delvane::BlockState state{"minecraft:block_" + std::to_string(i % 200), {}, 0};
        // From 200 on the names repeat and only the level differs, so ids must be told apart by
        // their states, not just by name.
        if (i >= 200) state.states.push_back({"level", i % 3 == 0 ? 4 : 2, std::to_string(i), i});
        ids.push_back(registry.idOf(state));
    }
    for (int round = 0; round < 60; ++round) {
        // Goes from 1 to 1024 states per layer, which covers narrow and wide indices; the draw
        // below is capped at the 601 ids there are.
        const std::size_t distinct = std::size_t{1} << (round % 11);
        const int layerCount = 1 + round % 3;
        std::vector<BlockLayer> layers;
        for (int l = 0; l < layerCount; ++l) {
            const std::size_t offset = random() % ids.size();
            layers.push_back(layerOf([&](int, int, int) {
                return ids[(offset + random() % std::min(distinct, ids.size())) % ids.size()];
            }));
        }
        // In round 5 this makes the last of three layers air, which must be dropped. In round 0
        // the only layer turns to air and must stay.
        if (round % 5 == 0) layers.back() = filled(FakeRegistry::kAirId);
        const std::int32_t index = static_cast<std::int32_t>(random() % 24);
        const Bytes payload = encode(subChunkWith(layers), index);
        EXPECT_EQ(static_cast<std::int8_t>(payload[2]), index - 4);
        std::vector<BlockLayer> expected = layers;
        while (expected.size() > 1 && expected.back() == filled(FakeRegistry::kAirId)) expected.pop_back();
        EXPECT_EQ(decodeLayers(payload), expected) << "round " << round;
        const auto form = Delvane::detail::decodeSubChunkPalette(payload);
        // A step of 97, which shares no factor with 16, visits varied x, y and z without checking
        // all 4096 blocks.
        for (std::size_t i = 0; i < 4096; i += 97) {
            const auto state = registry.stateOf(expected[0][i]);
            ASSERT_TRUE(state);
            EXPECT_EQ(form.palette.at(form.indices[i]).name, state->name);
        }
    }
}

TEST(SubChunkCodec, UnknownIdsFailToEncodeAndUnknownEntriesDecodeAsAir) {
    {
        // The block ends this registry's life before another resolver is bound below.
        FakeRegistry registry;
        BlockLayer layer = filled(FakeRegistry::kAirId);
        layer[3] = 99999;
        const auto encoded = Delvane::encodeSubChunkPayload(subChunkWith({layer}), SubChunkEncoding::disk, 4);
        EXPECT_FALSE(encoded.ok);
        // Encoding an unknown id must fail and name it, since writing air in its place would lose
        // the block.
        EXPECT_NE(encoded.error.find("未知的方块 runtime id: 99999"), std::string::npos) << encoded.error;
    }
    Delvane::BlockResolverCache onlyAirCache;
    Delvane::BlockResolver onlyAir;
    // With no function to look up states, stone cannot be found, and decoding puts the resolver's
    // air id 3 in its place.
    onlyAir.airRuntimeId = [] { return 3u; };
    onlyAirCache.install(onlyAir);
    Delvane::BoundBlockResolver bound(onlyAirCache);
    const Bytes stone = concat({{0x09, 0x01, 0x00}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:stone")})});
    EXPECT_EQ(decodeLayers(stone), std::vector<BlockLayer>{filled(3)});
}

TEST(SubChunkCodec, AThreadWithoutAResolverNamesNoBlock) {
    {
        // Creating and destroying a registry leaves the thread without a resolver, whatever ran
        // before on it.
        FakeRegistry gone;
    }
    SubChunk subChunk;
    // Without a resolver the air id is 0, and decoding below turns an entry it cannot look up into
    // 0 as well.
    EXPECT_EQ(subChunk.layers()[0], filled(0));
    const auto encoded = Delvane::encodeSubChunkPayload(subChunkWith({filled(0)}), SubChunkEncoding::disk, 4);
    EXPECT_FALSE(encoded.ok) << "no block may be written as air for want of a resolver";
    const Bytes stone = concat({{0x09, 0x01, 0x00}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:stone")})});
    EXPECT_EQ(decodeLayers(stone), std::vector<BlockLayer>{filled(0)});
}

TEST(SubChunkCodec, EntryBytesFollowAResolverChange) {
    auto first = std::make_unique<FakeRegistry>();
    const std::uint32_t id = first->idOfName("minecraft:stone");
    const Bytes stonePayload = encode(subChunkWith({filled(id)}));
    EXPECT_EQ(Bytes(stonePayload.begin() + 4, stonePayload.end()), entryOf("minecraft:stone"));
    // The first registry has to be gone before the second is created, so that only one is in force
    // at a time.
    first.reset();
    FakeRegistry second;
    // The same id now means another block. Entry bytes cached by id alone would still write stone,
    // so this precondition is what gives the test its point.
    ASSERT_EQ(second.idOfName("minecraft:dirt"), id);
    const Bytes dirtPayload = encode(subChunkWith({filled(id)}));
    EXPECT_EQ(Bytes(dirtPayload.begin() + 4, dirtPayload.end()), entryOf("minecraft:dirt"));
}

// Identifiers on both sides of the encoder's direct tables (entry bytes and
// palette indices), each under two resolvers in turn: the second install must
// replace the cached entries of both kinds.
TEST(SubChunkCodec, EntryBytesOfHighIdsAreCachedAndFollowAResolverChange) {
    const std::uint32_t direct = Delvane::detail::kDirectEntryIds;
    // Takes the ids next to the limit of the direct tables on both sides, and one near the top of
    // the 32-bit range that no table indexed by id could reasonably hold.
    const std::vector<std::uint32_t> ids{1, direct - 1, direct, direct + 1, 0xFFFFFFFEu};
    Delvane::BlockResolverCache cache;
    Delvane::BoundBlockResolver bound(cache);
    for (const std::string prefix : {"minecraft:s", "minecraft:t"}) {
        Delvane::BlockResolver numbered;
        numbered.airRuntimeId = [] { return 0u; };
        numbered.stateForRuntimeId = [prefix](std::uint32_t id) -> std::optional<Delvane::BlockState> {
            if (id == 0) return Delvane::BlockState{kAirName, {}, 0};
            return Delvane::BlockState{prefix + std::to_string(id), {}, 0};
        };
        // The cache stays bound during both rounds; only its resolver is replaced, and that alone
        // must make old entries invalid.
        cache.install(numbered);
        BlockLayer layer = filled(0);
        // The ids land at 1, 17, 33 and so on, after the air at 0, so the palette must list air
        // and then the ids in their given order.
        for (std::size_t i = 0; i < ids.size(); ++i) layer[i * 16 + 1] = ids[i];
        // A second use of the same id far from the first must find the existing palette entry and
        // not add another.
        layer[4095] = direct;
        const SubChunk subChunk = subChunkWith({layer});
        const Bytes first = encode(subChunk);
        // The second run can take its entries from the cache and must give the same bytes as the
        // run that filled it.
        EXPECT_EQ(encode(subChunk), first) << prefix;
        const auto form = Delvane::detail::decodeSubChunkPalette(first);
        std::vector<std::string> names;
        for (const auto& state : form.palette) names.push_back(state.name);
        std::vector<std::string> expected{kAirName};
        for (const std::uint32_t id : ids) expected.push_back(prefix + std::to_string(id));
        EXPECT_EQ(names, expected);
    }
}

TEST(SubChunkCodec, LayerViewsEncodeLikeTheSubChunkAndAppend) {
    FakeRegistry registry;
    const BlockLayer first = layerOf([&](int x, int y, int z) {
        // Forty names need 6-bit indices, so the layer has words, a count and many entries, while
        // the water layer has a single entry at width 0.
        return registry.idOfName("minecraft:b" + std::to_string((x + 3 * y + 7 * z) % 40));
    });
    const BlockLayer second = filled(registry.idOfName("minecraft:water"));
    const Bytes expected = encode(subChunkWith({first, second}), 6);
    const std::array<Delvane::LayerView, 2> views{Delvane::LayerView(first.data(), 4096),
                                                  Delvane::LayerView(second.data(), 4096)};
    const auto encoded = Delvane::encodeSubChunkPayload(views, SubChunkEncoding::disk, 6);
    ASSERT_TRUE(encoded.ok) << encoded.error;
    EXPECT_EQ(encoded.value, expected);

    const Bytes earlier{1, 2, 3};
    Bytes out = earlier;
    ASSERT_TRUE(Delvane::appendSubChunkPayload(views, SubChunkEncoding::disk, 6, out).ok);
    // Appending starts behind the bytes already in the buffer and leaves them as they are.
    EXPECT_EQ(out, concat({earlier, expected}));

    BlockLayer unknown = first;
    unknown[100] = 99999;
    const std::array<Delvane::LayerView, 1> failing{Delvane::LayerView(unknown.data(), 4096)};
    Bytes kept = earlier;
    const auto appended = Delvane::appendSubChunkPayload(failing, SubChunkEncoding::disk, 6, kept);
    // A failed append must give back the buffer as it was, with no half-written payload at its
    // end, so a caller can go on using it.
    EXPECT_EQ(kept, earlier);
    // Views and subchunks report the same failure with the same text.
    EXPECT_EQ(appended.error, Delvane::encodeSubChunkPayload(subChunkWith({unknown}), SubChunkEncoding::disk, 6).error);
    EXPECT_NE(appended.error.find("未知的方块 runtime id: 99999"), std::string::npos) << appended.error;
}

TEST(SubChunkCodec, ResolverExceptionsBecomeFailureTexts) {
    Delvane::BlockResolver throwing;
    throwing.airRuntimeId = [] { return 1u; };
    throwing.stateForRuntimeId = [](std::uint32_t) -> std::optional<Delvane::BlockState> {
        // Encoding asks for the state of an id and decoding for the id of a state, so each
        // direction meets its own exception. Neither may leave the codec; its message becomes the
        // cause in the returned text.
        throw std::invalid_argument("invalid stoll argument");
    };
    throwing.runtimeIdForState = [](const Delvane::BlockState&) -> std::optional<std::uint32_t> {
        throw std::out_of_range("stoll argument out of range");
    };
    Delvane::BlockResolverCache throwingCache;
    throwingCache.install(throwing);
    Delvane::BoundBlockResolver bound(throwingCache);
    auto encoded = Delvane::encodeSubChunkPayload(subChunkWith({filled(1)}), SubChunkEncoding::disk, 4);
    // The size is 0 because an encode has no payload to measure when it fails.
    EXPECT_EQ(encoded.error, "encodeSubChunkPayload failed: invalid stoll argument (encoding=disk range=-64..319 size=0)");
    const Bytes stone = concat({{0x09, 0x01, 0x00}, storageOf(0x00, {}, std::nullopt, {entryOf("minecraft:stone")})});
    EXPECT_EQ(decodeFailure(stone), described("stoll argument out of range", stone));
}

TEST(SubChunkHandle, SetBlocksRules) {
    FakeRegistry registry;
    SubChunk subChunk;
    EXPECT_EQ(subChunk.setBlocks(std::vector<std::uint32_t>(4095, 1), 0).error,
              "SubChunk::setBlocks: expected 4096 block runtime ids");
    // Setting layer 3 of a new subchunk creates the layers below it too, filled with air.
    ASSERT_TRUE(subChunk.setBlocks(filled(5), 3).ok);
    ASSERT_EQ(subChunk.layers().size(), 4u);
    EXPECT_EQ(subChunk.layers()[1], filled(FakeRegistry::kAirId));
    EXPECT_EQ(subChunk.layers()[2], filled(FakeRegistry::kAirId));
    EXPECT_EQ(subChunk.layers()[3], filled(5));
    // A negative layer number is accepted and adds no layer.
    EXPECT_TRUE(subChunk.setBlocks(filled(6), -1).ok);
    EXPECT_EQ(subChunk.layers().size(), 4u);
    SubChunk copy = subChunk;
    ASSERT_TRUE(copy.setBlocks(filled(8), 0).ok);
    // Copies share their blocks: what is written through the copy shows in the original. Code that
    // needs an independent subchunk cannot get it by plain copying.
    EXPECT_EQ(subChunk.layers()[0], filled(8));

    SubChunk invalid;
    // A handle without its shared part has no layers and cannot be encoded, but it can still be
    // written to.
    invalid.impl.reset();
    EXPECT_TRUE(invalid.layers().empty());
    EXPECT_EQ(Delvane::encodeSubChunkPayload(invalid, SubChunkEncoding::disk, 0).error,
              "encodeSubChunkPayload: subchunk is not valid");
    // Setting blocks gives the handle new contents, with air in the layer below the one that was
    // set.
    ASSERT_TRUE(invalid.setBlocks(filled(9), 1).ok);
    ASSERT_EQ(invalid.layers().size(), 2u);
    EXPECT_EQ(invalid.layers()[0], filled(FakeRegistry::kAirId));
}

}  // namespace
