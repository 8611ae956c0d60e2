#pragma once
// Fetches the MCFunction writer's batches from the source structure: in
// palette form while the source streams palettes (state texts resolved once
// per distinct entry), else in chunk form. One thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/column_walk.hpp"
#include "core/structure.hpp"
#include "formats/mcfunction/mcfunction_emission.hpp"
#include "platform/result.hpp"

namespace korvel {

class ChunkBatchLoader {
public:
    ChunkBatchLoader(const IStructure& structure, const RuntimeRegistry& registry, Size size);

    // The batch of the columns of one span of a chunk row along x.
    Result<ChunkBatch> load_chunk_batch(const ColumnSpan& span);
    Result<std::shared_ptr<const PaletteBatchData>> build_palette_batch(std::span<const ChunkPos> positions);

private:
    // The handles of the last shared palette of one batch; holding the
    // palette keeps its address from being reused for another.
    struct SharedPaletteHandles {
        std::shared_ptr<const std::vector<BlockState>> palette;
        std::vector<std::uint32_t> handles;
    };

    Result<void> collect_chunk_palettes(std::span<const SubChunkPaletteData> subchunks, PaletteBatchData& data,
                                        std::unordered_map<std::string, std::uint32_t>& handles,
                                        SharedPaletteHandles& shared);
    Result<std::vector<std::uint32_t>> palette_handles(const std::vector<BlockState>& palette, PaletteBatchData& data,
                                                       std::unordered_map<std::string, std::uint32_t>& handles);
    Result<std::string> palette_text(const BlockState& entry);

    const IStructure& structure_;
    const RuntimeRegistry& registry_;
    Size size_;
    bool palette_enabled_;
    bool palette_tried_ = false;
    bool palette_works_ = false;
    bool profiling_;
    std::unordered_map<std::string, std::string> key_cache_;
    std::vector<ChunkPos> positions_;
};

}  // namespace korvel
