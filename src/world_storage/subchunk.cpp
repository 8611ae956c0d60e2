/*
 * Stores layers by number and fills gaps with air, asking the current resolver for the air id each
 * time it has to fill. The handle reaches the layers through shared pointers, so a write through
 * one valid handle shows in its copies.
 */
#include "world_storage/subchunk.hpp"

#include <new>
#include <stdexcept>

#include "world_storage/block_resolver.hpp"

namespace Delvane {

namespace detail {

namespace {

std::uint32_t currentAirRuntimeId() { return BlockResolverCache::current().resolveAirRuntimeId(); }

}  // namespace

NativeSubChunk::NativeSubChunk() { layers_.emplace_back(kSubChunkBlockCount, currentAirRuntimeId()); }

void NativeSubChunk::growToLayer(int k) {
    if (k < 0 || static_cast<std::size_t>(k) < layers_.size()) return;
    const std::uint32_t air = currentAirRuntimeId();
    while (layers_.size() <= static_cast<std::size_t>(k)) layers_.emplace_back(kSubChunkBlockCount, air);
}

void NativeSubChunk::setLayer(int k, BlockLayer layer) {
    if (k < 0) return;
    if (layer.size() != kSubChunkBlockCount) layer.resize(kSubChunkBlockCount, currentAirRuntimeId());
    const auto index = static_cast<std::size_t>(k);
    // With one layer present, k = 1 is appended here, while k = 3 goes on to growToLayer, which
    // adds layers 1 to 3 as air before layer 3 is replaced.
    if (index == layers_.size()) {
        layers_.push_back(std::move(layer));  // the next layer: no air layer to build and replace
        return;
    }
    growToLayer(k);
    layers_[index] = std::move(layer);
}

}  // namespace detail

SubChunk::SubChunk() : impl(std::make_shared<Impl>(Impl{std::make_shared<detail::NativeSubChunk>()})) {}

SubChunk::SubChunk(std::shared_ptr<detail::NativeSubChunk> native, std::int32_t subChunkY)
    : impl(std::make_shared<Impl>(Impl{std::move(native)})), y(subChunkY) {}

const std::vector<BlockLayer>& SubChunk::layers() const {
    // Gives an invalid handle something that outlives the call to return a reference to.
    static const std::vector<BlockLayer> none;
    return isValid() ? impl->native->layers() : none;
}

Outcome<void> SubChunk::setBlocks(std::span<const std::uint32_t> runtimeIds, int layer) {
    if (runtimeIds.size() != kSubChunkBlockCount) return "SubChunk::setBlocks: expected 4096 block runtime ids";
    try {
        // An invalid handle gets layers of its own and its y goes back to 0; copies made earlier
        // stay invalid.
        if (!isValid()) *this = SubChunk();
        impl->native->setLayer(layer, BlockLayer(runtimeIds.begin(), runtimeIds.end()));
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on, not turned into an error text.
        throw;
    } catch (const std::exception& error) {
        return std::string("SubChunk::setBlocks: ") + error.what();
    }
    return Outcome<void>::success();
}

}  // namespace Delvane
