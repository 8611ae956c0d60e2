#pragma once
// A structure of the given size whose every chunk request fails with the
// given message: the writers' tests use it to show that a failed write keeps
// an existing output.
#include <string>
#include <utility>

#include "core/structure.hpp"

namespace korvel::testkit {

class FailingStructure final : public IStructure {
public:
    FailingStructure(Size size, std::string message) : size_(size), message_(std::move(message)) {}

    StructureId id() const override { return 0; }
    std::string_view name() const override { return "Failing"; }
    Size size() const override { return size_; }
    BlockPos offset() const override { return {}; }
    void set_offset(BlockPos) override {}
    Result<void> read(const std::filesystem::path&) override { return make_ok(); }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos>) const override {
        return make_failure<ChunkDataMap>(message_);
    }
    Result<std::size_t> count_non_air_blocks() const override { return make_value(std::size_t{0}); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override { return make_ok(); }

private:
    Size size_;
    std::string message_;
};

}  // namespace korvel::testkit
