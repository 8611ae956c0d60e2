/*
 * Converts subchunks between their stored bytes and block layers. Decoding reads the version
 * header, then for each storage the bit width, the packed index words and the palette, whose
 * entries the current resolver turns into runtime ids; indices move from payload order to library
 * order on the way. Encoding builds a palette per layer in memory the thread reuses, packs the
 * indices at the narrowest permitted width and appends the entry bytes, cached where possible.
 * Functions in detail throw on bad input, and the public ones turn that into an error text, except
 * for std::bad_alloc.
 */
#include "world_storage/subchunk_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "nbt/endian_str.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/entry_bytes_cache.hpp"

namespace Delvane {

namespace detail {

namespace {

constexpr std::uint8_t kPayloadVersion = 9;
constexpr std::uint32_t kMaxPaletteSize = 4096;
// A power of two, so that slotOf can mask instead of divide, and twice the 4096 ids one layer can
// hold, so that a probe always meets a free slot.
constexpr std::size_t kSlotCount = 8192;
// Runtime ids below this (as for the entry bytes) find their palette index in
// a table of their own.
constexpr std::uint32_t kDirectPaletteIds = kDirectEntryIds;
// A direct entry holds the layer stamp above a palette index of 12 bits.
constexpr std::uint32_t kIndexBits = 12;
// Twelve bits hold the indices 0 to 4095, which covers a full palette. The other 20 leave stamps 1
// to 1048575 in use.
constexpr std::uint32_t kStampLimit = 1u << (32 - kIndexBits);

[[noreturn]] void throwEndOfBuffer() { throw std::runtime_error("unexpected end of buffer"); }

std::uint32_t loadU32LE(const std::uint8_t* p) {
    return endian::load<std::uint32_t>(p, endian::little);
}

// Expects the version byte to be consumed already and leaves the reader at the first storage.
// Version 1 has no count byte and means one storage.
std::uint32_t storageCountOf(std::uint8_t version, ByteReader& reader) {
    if (version == 1) return 1;
    if (version != 8 && version != 9) throw std::runtime_error("unsupported subchunk version");
    const std::uint32_t count = reader.readU8();
    if (version == 9) reader.readU8();  // the subchunk Y, not needed to decode
    return count;
}

// A storage's header, index words and palette count, the words left in place.
struct StorageHeader {
    std::uint32_t bits = 0;
    // Points into the payload, which must outlive this header.
    const std::uint8_t* words = nullptr;
    // Stays 1 for width 0, where the payload carries no count.
    std::uint32_t paletteSize = 1;
};

std::optional<StorageHeader> readStorageHeader(ByteReader& reader) {
    const std::uint8_t header = reader.readU8();
    // Headers 254 and 255, width 127, announce no storage: nothing further is consumed and the
    // caller moves on to the next one.
    if (header >= 254) return std::nullopt;
    StorageHeader storage;
    // The low bit is dropped, so headers 8 and 9 both mean width 4.
    storage.bits = header >> 1;
    // Also rejects a width that is not permitted, such as 7, by throwing.
    const std::uint64_t wordBytes = std::uint64_t{paletteWordCount(storage.bits)} * 4;
    // The unpacking loops do no bounds checks of their own and rely on this one.
    if (reader.remaining() < wordBytes) throwEndOfBuffer();
    storage.words = reader.data + reader.position;
    reader.position += wordBytes;
    if (storage.bits == 0) return storage;
    // Read as signed, so a count with its top bit set is negative and is caught by the test below.
    const auto count = static_cast<std::int32_t>(reader.readU32());
    if (count < 1) throw std::runtime_error("empty palette");
    if (count > static_cast<std::int32_t>(kMaxPaletteSize)) throw std::runtime_error("invalid palette size");
    storage.paletteSize = static_cast<std::uint32_t>(count);
    return storage;
}

// Calls f with the bit width as a compile-time constant, so that the packing
// loops know their shifts and trip counts.
template <typename F>
void withBitWidth(std::uint32_t bits, F&& f) {
    // Width 0 has no index words and ends in the default case, so callers deal with it first.
    switch (bits) {
        case 1: f(std::integral_constant<std::uint32_t, 1>{}); break;
        case 2: f(std::integral_constant<std::uint32_t, 2>{}); break;
        case 3: f(std::integral_constant<std::uint32_t, 3>{}); break;
        case 4: f(std::integral_constant<std::uint32_t, 4>{}); break;
        case 5: f(std::integral_constant<std::uint32_t, 5>{}); break;
        case 6: f(std::integral_constant<std::uint32_t, 6>{}); break;
        case 8: f(std::integral_constant<std::uint32_t, 8>{}); break;
        case 16: f(std::integral_constant<std::uint32_t, 16>{}); break;
        default: throw std::runtime_error("invalid palette bit width");
    }
}

// Calls visit(payload position, index) for all 4096 positions of a storage with bits > 0.
template <std::uint32_t Bits, typename Visit>
void forEachPackedIndexOf(const std::uint8_t* words, Visit& visit) {
    // An index does not straddle two words. At width 5 a word holds 6 indices and leaves 2 bits
    // unused; 682 full words cover 4092 positions, and the last 4 come from one more word.
    constexpr std::uint32_t perWord = 32 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1u;
    constexpr std::uint32_t fullWords = kSubChunkBlockCount / perWord;
    std::uint32_t p = 0;
    for (std::uint32_t w = 0; w < fullWords; ++w) {
        std::uint32_t word = loadU32LE(words + std::size_t{w} * 4);
        for (std::uint32_t k = 0; k < perWord; ++k, ++p) {
            visit(p, word & mask);
            word >>= Bits;
        }
    }
    if (p < kSubChunkBlockCount) {
        std::uint32_t word = loadU32LE(words + std::size_t{fullWords} * 4);
        for (; p < kSubChunkBlockCount; ++p) {
            visit(p, word & mask);
            word >>= Bits;
        }
    }
}

template <typename Visit>
void forEachPackedIndex(const StorageHeader& storage, Visit&& visit) {
    withBitWidth(storage.bits, [&](auto bits) { forEachPackedIndexOf<bits()>(storage.words, visit); });
}

// The exact bytes of the palette entry at the reader's position, measured on a copy.
std::span<const std::uint8_t> measureEntry(const ByteReader& reader) {
    ByteReader probe = reader;
    skipRootCompound(probe);
    return probe.consumedSince(reader.position);
}

std::uint32_t resolvePaletteEntry(ByteReader& reader) {
    BlockResolverCache& cache = BlockResolverCache::current();
    const std::span<const std::uint8_t> entry = measureEntry(reader);
    if (const auto known = cache.findRuntimeId(entry)) {
        // The entry was measured on a copy, so a hit has to move the reader past it here.
        reader.position += entry.size();
        return *known;
    }
    const NativeBlockState state = readNativeBlockState(reader);
    if (const auto id = cache.cachedRuntimeIdForState(state.name, state.states, state.version, entry)) return *id;
    // A state the resolver cannot place becomes air and the rest of the subchunk still decodes.
    // The encoder is stricter and throws for an id it cannot name.
    return cache.resolveAirRuntimeId();
}

BlockState decodePaletteEntry(ByteReader& reader) {
    BlockResolverCache& cache = BlockResolverCache::current();
    const std::span<const std::uint8_t> entry = measureEntry(reader);
    if (auto known = cache.findDecodedState(entry)) {
        reader.position += entry.size();
        return std::move(*known);
    }
    BlockState state = toBlockState(readNativeBlockState(reader));
    // Filed under the entry's exact bytes, so that the same bytes can skip parsing next time.
    cache.storeDecodedState(entry, state);
    return state;
}

// Picks the narrowest permitted width whose indices reach n - 1. Widths 7 and 9 to 15 do not
// exist, so 65 entries take 8 bits and 257 take 16.
std::uint32_t bitsForPaletteSize(std::size_t n) {
    if (n <= 1) return 0;
    if (n == 2) return 1;
    if (n <= 4) return 2;
    if (n <= 8) return 3;
    if (n <= 16) return 4;
    if (n <= 32) return 5;
    if (n <= 64) return 6;
    if (n <= 256) return 8;
    return 16;
}

// Mixes the high bits into the low ones before masking to 0 to 8191; the multiplications are meant
// to wrap.
std::uint32_t slotOf(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v & (kSlotCount - 1);
}

// Per-thread working memory of the encoder, so that encoding allocates
// nothing per layer once a thread has warmed up; one thread-local lookup per
// call finds all of it.
struct EncoderScratch {
    struct Slot {
        // Stamp 0 marks a slot as never used, since beginLayer raises the stamp to at least 1
        // before a lookup.
        std::uint32_t stamp = 0;
        std::uint32_t runtimeId = 0;
        std::uint16_t paletteIndex = 0;
    };

    EncoderScratch() : slots(kSlotCount) { palette.reserve(64); }

    // Starts a new palette; entries and slots of earlier stamps count as free.
    void beginLayer() {
        palette.clear();
        // The stamp has to fit in 20 bits. At the limit both tables are cleared and counting
        // restarts at 1; otherwise an entry left from the previous round could pass for one of the
        // current layer.
        if (++stamp == kStampLimit) {
            for (Slot& slot : slots) slot.stamp = 0;
            std::fill(direct.begin(), direct.end(), 0u);
            stamp = 1;
        }
    }

    std::uint16_t paletteIndexOf(std::uint32_t runtimeId) {
        if (runtimeId >= kDirectPaletteIds) return hashedPaletteIndexOf(runtimeId);
        if (runtimeId >= direct.size()) {
            // Grows to the id itself, to double the size or to 1024, whichever is largest, within
            // the cap. From 1024 entries, id 1500 leads to 2048 and id 5000 to 5001 if the cap
            // allows it. New entries are 0 and so count as free.
            const std::size_t grown = std::max<std::size_t>({std::size_t{runtimeId} + 1, 2 * direct.size(), 1024});
            direct.resize(std::min<std::size_t>(grown, kDirectPaletteIds), 0u);
        }
        std::uint32_t& entry = direct[runtimeId];
        if (entry >> kIndexBits == stamp) return static_cast<std::uint16_t>(entry & ((1u << kIndexBits) - 1));
        const auto index = static_cast<std::uint16_t>(palette.size());
        // Stamp 3 with index 5 is stored as 3 * 4096 + 5 = 12293; shifting right by 12 gives the
        // stamp back and the low 12 bits the index.
        entry = stamp << kIndexBits | index;
        palette.push_back(runtimeId);
        return index;
    }

    std::uint16_t hashedPaletteIndexOf(std::uint32_t runtimeId) {
        // Probes slot after slot, wrapping at the end. Slots are not freed within a layer, so the
        // first one with another stamp proves that the id is new.
        for (std::size_t s = slotOf(runtimeId);; s = (s + 1) & (kSlotCount - 1)) {
            Slot& slot = slots[s];
            if (slot.stamp != stamp) {
                slot = {stamp, runtimeId, static_cast<std::uint16_t>(palette.size())};
                palette.push_back(runtimeId);
                return slot.paletteIndex;
            }
            if (slot.runtimeId == runtimeId) return slot.paletteIndex;
        }
    }

    std::vector<std::uint32_t> palette;
    // The layer's palette indices in payload order.
    std::array<std::uint16_t, kSubChunkBlockCount> indices{};
    // Grown up to the highest id below kDirectPaletteIds seen.
    std::vector<std::uint32_t> direct;
    std::vector<Slot> slots;
    std::uint32_t stamp = 0;
    EntryBytesCache entries;
    std::vector<std::uint8_t> output;
};

// Kept on the heap: were the thread_local itself passed down, the compiler
// could fold its address into the callees and pay a TLS lookup at every use.
EncoderScratch& encoderScratch() {
    thread_local const std::unique_ptr<EncoderScratch> scratch = std::make_unique<EncoderScratch>();
    return *scratch;
}

// What every layer of one encode call uses, looked up once per call.
struct EncodeCall {
    EncoderScratch& scratch;
    BlockResolverCache& resolver;
    EncodeCounters& counters;
    SampleTimer& timer;
};

std::vector<std::uint8_t> encodePaletteEntryBytes(BlockResolverCache& resolver, std::uint32_t runtimeId) {
    const std::optional<NativeBlockState> state = resolver.cachedStateForRuntimeId(runtimeId);
    // Writing air for a block the resolver cannot name would lose it silently.
    if (!state) throw std::runtime_error("未知的方块 runtime id: " + std::to_string(runtimeId));
    return writeNativeBlockState(state->name, state->states, state->version);
}

// Entries must follow palette order, because an entry's place is the index the packed words refer
// to.
void appendPaletteEntries(const EncodeCall& call, std::vector<std::uint8_t>& out) {
    EntryBytesCache& cache = call.scratch.entries;
    for (const std::uint32_t runtimeId : call.scratch.palette) {
        // An empty span means the cache does not hold this id.
        if (const std::span<const std::uint8_t> known = cache.find(runtimeId); !known.empty()) {
            out.insert(out.end(), known.begin(), known.end());
            continue;
        }
        const std::vector<std::uint8_t> bytes = encodePaletteEntryBytes(call.resolver, runtimeId);
        out.insert(out.end(), bytes.begin(), bytes.end());
        cache.store(runtimeId, bytes);
    }
}

bool isAllAir(const std::uint32_t* layer, std::uint32_t air) {
    for (std::size_t i = 0; i < kSubChunkBlockCount; ++i) {
        if (layer[i] != air) return false;
    }
    return true;
}

// The direct table as buildPalette reads it, kept in registers: a hit needs
// no call, and a miss refreshes the view once the scratch has filed the id.
struct DirectIndexView {
    const std::uint32_t* entries;
    std::size_t size;
    std::uint32_t stamp;

    explicit DirectIndexView(const EncoderScratch& scratch)
        : entries(scratch.direct.data()), size(scratch.direct.size()), stamp(scratch.stamp) {}

    std::uint16_t indexOf(EncoderScratch& scratch, std::uint32_t runtimeId) {
        // Ids at or above kDirectPaletteIds lie past the table's end, so they miss here and go to
        // the hashed slots.
        if (runtimeId < size && entries[runtimeId] >> kIndexBits == stamp) {
            return static_cast<std::uint16_t>(entries[runtimeId] & ((1u << kIndexBits) - 1));
        }
        // This call may enlarge the table and move it, which is why the view is taken anew before
        // the next lookup.
        const std::uint16_t index = scratch.paletteIndexOf(runtimeId);
        *this = DirectIndexView(scratch);
        return index;
    }
};

// Fills the palette in library order (first occurrence decides an entry's
// place) and files each block's index at its payload position, so that
// packing then reads the indices in sequence.
void buildPalette(EncoderScratch& scratch, const std::uint32_t* layer) {
    // Must come before the view is made, since the view copies the stamp.
    scratch.beginLayer();
    DirectIndexView direct(scratch);
    // Remembering the last block lets a run of equal blocks skip the lookup. Starting from
    // layer[0] gives the first block index 0.
    std::uint32_t previous = layer[0];
    std::uint16_t previousIndex = direct.indexOf(scratch, previous);
    const std::uint32_t* block = layer;
    // Library rows of 16 z for each x and y; z steps 16 payload positions.
    for (std::uint32_t row = 0; row < kSubChunkBlockCount / 16; ++row) {
        // The row number is x * 16 + y. Row 35 is x 2, y 3, so its column starts at 2 * 256 + 3 =
        // 515, and z 1 lands at 531, while the block was read from library index 561.
        std::uint16_t* column = scratch.indices.data() + (row >> 4) * 256 + (row & 15);
        for (std::uint32_t z = 0; z < 16; ++z, ++block) {
            if (*block != previous) {
                previous = *block;
                previousIndex = direct.indexOf(scratch, previous);
            }
            column[z * 16] = previousIndex;
        }
    }
}

// Written byte by byte, so the result does not depend on the machine's byte order.
void storeU32LE(std::uint8_t* p, std::uint32_t word) {
    p[0] = static_cast<std::uint8_t>(word);
    p[1] = static_cast<std::uint8_t>(word >> 8);
    p[2] = static_cast<std::uint8_t>(word >> 16);
    p[3] = static_cast<std::uint8_t>(word >> 24);
}

// The first index goes into the lowest bits: at width 4, indices 1, 2, 3 begin a word as 0x321. An
// index too large for the width would spill into its neighbour, so the width must come from the
// size of the palette.
template <std::uint32_t Bits>
void packIndicesOf(const std::uint16_t* indices, std::uint8_t* out) {
    constexpr std::uint32_t perWord = 32 / Bits;
    constexpr std::uint32_t fullWords = kSubChunkBlockCount / perWord;
    for (std::uint32_t w = 0; w < fullWords; ++w, indices += perWord) {
        std::uint32_t packed = 0;
        for (std::uint32_t k = 0; k < perWord; ++k) packed |= std::uint32_t{indices[k]} << (k * Bits);
        storeU32LE(out + std::size_t{w} * 4, packed);
    }
    // Widths that do not divide the block count evenly leave a remainder: at width 6, 819 words of
    // 5 cover 4095 indices and one is left for a last word.
    constexpr std::uint32_t left = kSubChunkBlockCount - fullWords * perWord;
    if constexpr (left > 0) {
        std::uint32_t packed = 0;
        for (std::uint32_t k = 0; k < left; ++k) packed |= std::uint32_t{indices[k]} << (k * Bits);
        storeU32LE(out + std::size_t{fullWords} * 4, packed);
    }
}

// Appends the index words of the layer.
void packIndices(const EncoderScratch& scratch, std::uint32_t bits, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    // Resized before the data pointer is taken below, as growing may move the buffer.
    out.resize(start + std::size_t{paletteWordCount(bits)} * 4);
    if (bits == 0) return;
    withBitWidth(bits, [&](auto b) { packIndicesOf<b()>(scratch.indices.data(), out.data() + start); });
}

// The bytes must come out in the order readStorageHeader takes them: width, words, count, entries.
// The palette is built first because its size decides the width.
void encodeLayer(const EncodeCall& call, const std::uint32_t* layer, std::vector<std::uint8_t>& out) {
    EncoderScratch& scratch = call.scratch;
    EncodeCounters& counters = call.counters;
    SampleTimer& timer = call.timer;
    timer.add(counters.sampledLayers, 1);
    timer.restart();
    buildPalette(scratch, layer);
    const std::size_t n = scratch.palette.size();
    timer.lap(counters.paletteBuildNs);
    timer.add(counters.sampledPaletteEntries, n);
    const std::uint32_t bits = bitsForPaletteSize(n);
    // The width sits above a low bit of 0: five palette entries need width 3 and give header 6.
    out.push_back(static_cast<std::uint8_t>(bits * 2));
    packIndices(scratch, bits, out);
    timer.lap(counters.indexPackNs);
    // A palette of one entry is written without a count, which the reader then takes to be 1.
    if (bits > 0) writeU32LE(out, static_cast<std::uint32_t>(n));
    timer.lap(counters.packedWriteNs);
    appendPaletteEntries(call, out);
    timer.lap(counters.paletteWriteNs);
}

// Appends the version-9 payload of the layers (each 4096 identifiers in
// library order) to out; trailing all-air layers beyond the first are left out.
template <typename Layers>
void encodeSubChunkLayers(const Layers& layers, std::int32_t subChunkIndex, EncoderScratch& scratch,
                          SampleTimer& timer, std::vector<std::uint8_t>& out) {
    BlockResolverCache& resolver = BlockResolverCache::current();
    // Runtime ids belong to a resolver, so the entry cache is given the resolver's generation
    // before a layer looks up its ids.
    scratch.entries.follow(resolver.generation());
    const EncodeCall call{scratch, resolver, encodeCounters(), timer};
    const std::uint32_t air = resolver.resolveAirRuntimeId();
    // Layers are told apart by position alone, so an air layer below one with blocks is still
    // written.
    std::size_t layerCount = layers.size();
    while (layerCount > 1 && isAllAir(layers[layerCount - 1].data(), air)) --layerCount;
    out.push_back(kPayloadVersion);
    out.push_back(static_cast<std::uint8_t>(layerCount));
    // Turns an index counted from the lowest subchunk into a signed Y: index 0 is stored as 0xFC,
    // which is -4, and index 4 as 0.
    out.push_back(static_cast<std::uint8_t>(subChunkIndex - 4));
    for (std::size_t w = 0; w < layerCount; ++w) encodeLayer(call, layers[w].data(), out);
}

}  // namespace

bool isValidPaletteBitWidth(std::uint32_t bits) {
    switch (bits) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 16: return true;
        default: return false;
    }
}

std::uint32_t paletteWordCount(std::uint32_t bits) {
    if (!isValidPaletteBitWidth(bits)) throw std::runtime_error("invalid palette bit width");
    // Returns before the division below, which width 0 would break.
    if (bits == 0) return 0;
    const std::uint32_t perWord = 32 / bits;
    // Rounds up so that a partly filled last word counts: width 5 gives (4096 + 5) / 6 = 683
    // words.
    return (static_cast<std::uint32_t>(kSubChunkBlockCount) + perWord - 1) / perWord;
}

// The size is passed apart from the payload, so a failed encode, which has no payload to show, can
// pass 0 and an empty span.
std::string describeEncoding(std::int32_t minBlockY, std::int32_t maxBlockY, std::uint64_t size,
                             std::span<const std::uint8_t> payload) {
    std::string text = "encoding=disk range=" + std::to_string(minBlockY) + ".." + std::to_string(maxBlockY) +
                       " size=" + std::to_string(size);
    if (!payload.empty()) text += " version=" + std::to_string(static_cast<unsigned>(payload[0]));
    return text;
}

// The index words come before the palette in the payload but need it to be expanded, so they stay
// in place until the palette is resolved. Null means the header announced no storage.
std::optional<BlockLayer> decodeStorage(ByteReader& reader, SampleTimer& timer) {
    DecodeCounters& counters = decodeCounters();
    timer.restart();
    const std::optional<StorageHeader> storage = readStorageHeader(reader);
    if (!storage) return std::nullopt;
    timer.lap(counters.packedReadNs);
    timer.add(counters.sampledPaletteEntries, storage->paletteSize);

    // Kept per thread so that its capacity is reused from one storage to the next.
    thread_local std::vector<std::uint32_t> palette;
    palette.clear();
    for (std::uint32_t e = 0; e < storage->paletteSize; ++e) palette.push_back(resolvePaletteEntry(reader));
    timer.lap(counters.paletteResolveNs);

    // There is at least one entry here, and filling with the first one already completes a storage
    // of width 0.
    BlockLayer layer(kSubChunkBlockCount, palette[0]);
    if (storage->bits > 0) {
        const std::uint32_t n = storage->paletteSize;
        forEachPackedIndex(*storage, [&](std::uint32_t p, std::uint32_t index) {
            // A width can express more indices than the palette has: three entries use 2 bits, and
            // an index of 3 falls back to entry 0.
            layer[libraryIndexOfPayloadPosition(p)] = index < n ? palette[index] : palette[0];
        });
    }
    timer.lap(counters.blockExpandNs);
    return layer;
}

std::shared_ptr<NativeSubChunk> decodeSubChunkLayers(std::span<const std::uint8_t> payload, SampleTimer& timer) {
    DecodeCounters& counters = decodeCounters();
    ByteReader reader(payload);
    const std::uint8_t version = reader.readU8();
    // Starts with one air layer, which is what remains when the payload has no storages or the
    // first is absent.
    auto native = std::make_shared<NativeSubChunk>();
    timer.lap(counters.nativeInitNs);
    const std::uint32_t storageCount = storageCountOf(version, reader);
    for (std::uint32_t s = 0; s < storageCount; ++s) {
        timer.add(counters.sampledLayers, 1);
        std::optional<BlockLayer> layer = decodeStorage(reader, timer);
        // An absent storage still uses up its layer number. If storage 1 is absent and storage 2
        // present, setLayer fills layer 1 with air.
        if (layer) native->setLayer(static_cast<int>(s), std::move(*layer));
        timer.lap(counters.setBlocksNs);
    }
    return native;
}

SubChunkPaletteForm decodeSubChunkPalette(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint8_t version = reader.readU8();
    const std::uint32_t storageCount = storageCountOf(version, reader);
    SubChunkPaletteForm form;
    form.indices.assign(kSubChunkBlockCount, 0);
    for (std::uint32_t s = 0; s < storageCount; ++s) {
        if (s == 0) {
            decodeStoragePalette(reader, form);
        } else {
            // Later storages add nothing to the form, but walking them makes a truncated one throw
            // here too.
            skipStorage(reader);
        }
    }
    // The indices are all 0 in this case and need an entry to refer to.
    if (form.palette.empty()) form.palette.push_back(BlockState{"minecraft:air", {}, 0});
    return form;
}

// Expects an empty palette and 4096 zeroed indices: entries are appended while indices are stored
// without an offset, and width 0 leaves the indices as they are.
void decodeStoragePalette(ByteReader& reader, SubChunkPaletteForm& form) {
    const std::optional<StorageHeader> storage = readStorageHeader(reader);
    if (!storage) return;
    for (std::uint32_t e = 0; e < storage->paletteSize; ++e) form.palette.push_back(decodePaletteEntry(reader));
    if (storage->bits == 0) return;
    const std::uint32_t n = storage->paletteSize;
    forEachPackedIndex(*storage, [&](std::uint32_t p, std::uint32_t index) {
        form.indices[libraryIndexOfPayloadPosition(p)] = static_cast<std::uint16_t>(index < n ? index : 0);
    });
}

// Palette entries carry no length in front, so each compound has to be walked to find where it
// ends.
void skipStorage(ByteReader& reader) {
    const std::optional<StorageHeader> storage = readStorageHeader(reader);
    if (!storage) return;
    for (std::uint32_t e = 0; e < storage->paletteSize; ++e) skipRootCompound(reader);
}

}  // namespace detail

Outcome<SubChunk> decodeSubChunkPayload(std::span<const std::uint8_t> payload, SubChunkEncoding,
                                        std::int32_t minBlockY, std::int32_t maxBlockY) {
    if (payload.empty()) return std::string("decodeSubChunkPayload: empty payload");
    const auto describe = [&] { return detail::describeEncoding(minBlockY, maxBlockY, payload.size(), payload); };
    try {
        detail::DecodeCounters& counters = detail::decodeCounters();
        detail::SampleTimer timer(detail::sampleCall(counters.calls, counters.sampledCalls));
        const std::vector<std::uint8_t> copy(payload.begin(), payload.end());
        timer.lap(counters.payloadCopyNs);
        std::shared_ptr<detail::NativeSubChunk> native = detail::decodeSubChunkLayers(copy, timer);
        if (!native) return std::string("decodeSubChunkPayload: decoder returned no subchunk");
        // The Y stored in a version 9 payload is not carried over; the handle starts at 0 and the
        // caller has to set it.
        SubChunk subChunk(std::move(native), 0);
        timer.lap(counters.wrapperNs);
        return subChunk;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return "decodeSubChunkPayload failed: " + std::string(error.what()) + " (" + describe() + ")";
    } catch (...) {
        return "decodeSubChunkPayload failed: unknown DLV subchunk decode failure (" + describe() + ")";
    }
}

namespace {

// Encodes the layers after `out`'s bytes; on failure `out` is cut back to them.
template <typename Layers>
Outcome<void> appendLayersPayload(const Layers& layers, std::int32_t subChunkIndex, detail::EncoderScratch& scratch,
                                  std::vector<std::uint8_t>& out) {
    // The buffer may already hold other payloads, and this mark lets a failed encode remove only
    // its own bytes.
    const std::size_t start = out.size();
    try {
        detail::EncodeCounters& counters = detail::encodeCounters();
        detail::SampleTimer timer(detail::sampleCall(counters.calls, counters.sampledCalls));
        detail::encodeSubChunkLayers(layers, subChunkIndex, scratch, timer, out);
        return Outcome<void>::success();
    } catch (const std::bad_alloc&) {
        out.resize(start);
        throw;
    } catch (const std::exception& error) {
        out.resize(start);
        return "encodeSubChunkPayload failed: " + std::string(error.what()) + " (" +
               detail::describeEncoding(korvel::kLowestBlockY, korvel::kHighestBlockY, 0, {}) + ")";
    } catch (...) {
        out.resize(start);
        return std::string("encodeSubChunkPayload failed: unknown DLV subchunk encode failure");
    }
}

// The payload in a vector of its own size, built in the thread's reused buffer.
template <typename Layers>
Outcome<std::vector<std::uint8_t>> encodeLayersPayload(const Layers& layers, std::int32_t subChunkIndex) {
    detail::EncoderScratch& scratch = detail::encoderScratch();
    scratch.output.clear();
    Outcome<void> encoded = appendLayersPayload(layers, subChunkIndex, scratch, scratch.output);
    if (!encoded.ok) return std::move(encoded.error);
    // Copied rather than moved out, so that the scratch buffer keeps its capacity for the next
    // call.
    return std::vector<std::uint8_t>(scratch.output.begin(), scratch.output.end());
}

}  // namespace

Outcome<std::vector<std::uint8_t>> encodeSubChunkPayload(const SubChunk& subChunk, SubChunkEncoding,
                                                         std::int32_t subChunkIndex) {
    // An invalid handle reports no layers, and without this test it would encode as a payload with
    // zero storages.
    if (!subChunk.isValid()) return std::string("encodeSubChunkPayload: subchunk is not valid");
    return encodeLayersPayload(subChunk.layers(), subChunkIndex);
}

// Each view must span 4096 ids in library order, since the loops run over that fixed count.
Outcome<std::vector<std::uint8_t>> encodeSubChunkPayload(std::span<const LayerView> layers, SubChunkEncoding,
                                                         std::int32_t subChunkIndex) {
    return encodeLayersPayload(layers, subChunkIndex);
}

Outcome<void> appendSubChunkPayload(std::span<const LayerView> layers, SubChunkEncoding, std::int32_t subChunkIndex,
                                    std::vector<std::uint8_t>& out) {
    // Writes straight into the caller's buffer behind what it holds, without passing through the
    // scratch output.
    return appendLayersPayload(layers, subChunkIndex, detail::encoderScratch(), out);
}

}  // namespace Delvane
