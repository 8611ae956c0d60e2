#pragma once
// Builders of layers and hand-made payloads for the codec tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_bytes.hpp"
#include "world_storage/block_state_nbt.hpp"
#include "world_storage/le_nbt.hpp"
#include "world_storage/subchunk.hpp"

namespace korvel::testkit {

// A layer in library order from a function of (x, y, z).
inline Delvane::BlockLayer layerOf(const std::function<std::uint32_t(int, int, int)>& blockAt) {
    Delvane::BlockLayer layer(Delvane::kSubChunkBlockCount);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            for (int z = 0; z < 16; ++z) layer[x * 256 + y * 16 + z] = blockAt(x, y, z);
    return layer;
}

inline Bytes entryOf(const std::string& name) { return Delvane::detail::writeNativeBlockState(name, {}, 0); }

inline Bytes u32le(std::uint32_t v) {
    Bytes out;
    Delvane::detail::writeU32LE(out, v);
    return out;
}

// A storage with the given header byte, index words, palette count field and entries.
inline Bytes storageOf(std::uint8_t header, const std::vector<std::uint32_t>& words, std::optional<std::uint32_t> count,
                       const std::vector<Bytes>& entries) {
    Bytes out{header};
    for (std::uint32_t w : words) {
        const Bytes b = u32le(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (count) {
        const Bytes b = u32le(*count);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace korvel::testkit
