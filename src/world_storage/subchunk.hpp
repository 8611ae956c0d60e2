#pragma once
// The library's in-memory subchunk: an ordered list of block layers of 4096
// runtime identifiers each, in library order x*256 + y*16 + z, behind a
// handle whose copies share the layers.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "world_storage/outcome.hpp"

namespace Delvane {

inline constexpr std::size_t kSubChunkBlockCount = 4096;

using BlockLayer = std::vector<std::uint32_t>;

namespace detail {

// Layer 0 holds the blocks, layer 1 the second block layer; further layers
// stay when a payload carries them. Every layer holds exactly 4096 entries.
class NativeSubChunk {
public:
    // One layer filled with the air runtime identifier of the moment.
    NativeSubChunk();

    const std::vector<BlockLayer>& layers() const { return layers_; }
    // Appends air layers until layer k exists; existing layers stay.
    void growToLayer(int k);
    // Grows as above, sizes the given layer to 4096 (air fill) and puts it in
    // place of layer k. A negative k changes nothing.
    void setLayer(int k, BlockLayer layer);

private:
    std::vector<BlockLayer> layers_;
};

// Payload position x*256 + z*16 + y and library index x*256 + y*16 + z swap
// their two low hexadecimal digits; the mapping is its own inverse.
constexpr std::uint32_t libraryIndexOfPayloadPosition(std::uint32_t p) {
    return (p & 0xF00u) | ((p & 0xFu) << 4) | ((p >> 4) & 0xFu);
}
constexpr std::uint32_t payloadPositionOfLibraryIndex(std::uint32_t i) { return libraryIndexOfPayloadPosition(i); }

}  // namespace detail

class SubChunk {
public:
    struct Impl {
        std::shared_ptr<detail::NativeSubChunk> native;
    };

    // A new subchunk with one air layer and y 0.
    SubChunk();
    explicit SubChunk(std::shared_ptr<detail::NativeSubChunk> native, std::int32_t subChunkY = 0);

    bool isValid() const { return impl && impl->native; }
    // The shared layer list; empty for a handle that is not valid.
    const std::vector<BlockLayer>& layers() const;
    // Needs exactly 4096 identifiers; layers below `layer` are added as air.
    Outcome<void> setBlocks(std::span<const std::uint32_t> runtimeIds, int layer);

    std::shared_ptr<Impl> impl;
    std::int32_t y = 0;
};

}  // namespace Delvane
