#pragma once
// RunAway files: a JSON array of block objects {name, x, y, z, aux}. Each
// element becomes a block record as soon as it is parsed; the records are then
// sorted, merged (the last element at a position wins) and moved to the
// minimum corner.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/structure.hpp"
#include "formats/common/block_record_list.hpp"

namespace korvel {

class RunAwayStructure final : public IStructure {
public:
    explicit RunAwayStructure(RuntimeRegistry& registry) : registry_(registry) {}

    StructureId id() const override { return kRunAwayId; }
    std::string_view name() const override { return "RunAway"; }
    Size size() const override { return blocks_.size(); }
    BlockPos offset() const override { return blocks_.offset(); }
    void set_offset(BlockPos offset) override { blocks_.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;

private:
    RuntimeRegistry& registry_;
    BlockRecordList blocks_;
    std::uint64_t non_air_count_ = 0;
};

}  // namespace korvel
