#pragma once
// BDS and NexusNP files: MessagePack arrays of block entries, read in a
// counting pass that finds the bounds and a placing pass that stores one
// record per block. The catalogue id selects the layout.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <span>
#include <string_view>

#include "blocks/runtime_registry.hpp"
#include "core/format_ids.hpp"
#include "core/structure.hpp"
#include "formats/common/block_record_list.hpp"

namespace korvel {

class MsgpackReader;

class MsgpackStructure final : public IStructure {
public:
    // The largest input accepted, in bytes.
    static constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 31;

    MsgpackStructure(RuntimeRegistry& registry, StructureId id) : registry_(registry), id_(id) {}

    StructureId id() const override { return id_; }
    std::string_view name() const override { return id_ == kBdsId ? "BDS" : "NexusNP"; }
    Size size() const override { return blocks_.size(); }
    BlockPos offset() const override { return blocks_.offset(); }
    void set_offset(BlockPos offset) override { blocks_.set_offset(offset); }
    Result<void> read(const std::filesystem::path& path) override;
    // The same from a seekable stream that holds the whole file from offset 0.
    Result<void> read_stream(std::istream& input);

    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override;
    Result<ChunkDataMap> get_chunks_primary_layer(std::span<const ChunkPos> positions) const override;
    Result<std::size_t> count_non_air_blocks() const override;

    // Runs between the counting and the placing pass: the seam through which
    // tests change the file under the reader.
    void set_between_passes(std::function<void()> hook) { between_passes_ = std::move(hook); }

private:
    struct Bounds {
        BlockPos min;
        BlockPos max;
        std::uint64_t count = 0;
    };
    struct ReadState;
    enum class Pass { counting, placing };

    bool is_bds() const { return id_ == kBdsId; }
    Result<void> read_guarded(const std::function<void()>& read_input);
    void read_input(std::istream& input);
    void parse_blocks(std::istream& input, std::uint64_t size, Pass pass, ReadState& state);
    void read_entry(MsgpackReader& reader, ReadState& state);
    void use_entry(Pass pass, ReadState& state);
    std::uint32_t resolve_entry(ReadState& state);
    Result<ChunkDataMap> materialize(std::span<const ChunkPos> positions, bool fill_second_layer) const;

    RuntimeRegistry& registry_;
    StructureId id_;
    BlockRecordList blocks_;
    std::uint64_t non_air_count_ = 0;
    std::function<void()> between_passes_;
};

}  // namespace korvel
