#pragma once
// A structure of fixed size whose chunks come from a function of the
// position, for writer tests that need any block pattern.
#include <cstdint>
#include <functional>
#include <utility>

#include "core/structure.hpp"

namespace korvel::testkit {

class GeneratedStructure final : public IStructure {
public:
    GeneratedStructure(Size size, std::function<std::uint32_t(int, int, int)> block, std::uint32_t air)
        : size_(size), block_(std::move(block)), air_(air) {}
    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Generated"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    // Every requested column inside the size, air-filled subchunks included.
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }

private:
    Size size_;
    std::function<std::uint32_t(int, int, int)> block_;
    std::uint32_t air_;
};

}  // namespace korvel::testkit
