#pragma once
// One batch of chunk columns as command lines: equal blocks merged into boxes
// (runs along x, rectangles along z, boxes along y), each box cut into pieces
// of at most 32 blocks a side, one "fill" or "setblock" line per piece.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/mcfunction/mcfunction_task_buffer.hpp"
#include "platform/result.hpp"

namespace korvel {

// One subchunk in palette form: the handle of each palette entry and the
// 4,096 indices in x*256 + y*16 + z order.
struct PaletteSubchunk {
    std::vector<std::uint32_t> handles;
    std::vector<std::uint16_t> indices;
};
using PaletteChunkEntry = std::unordered_map<std::int32_t, PaletteSubchunk>;

// A palette batch: state text per handle (handle 0 is air) and one entry per
// visited column, in visit order. Immutable once built.
struct PaletteBatchData {
    std::vector<std::string> states;
    std::vector<PaletteChunkEntry> chunks;
};

// One unit of work: a run of columns of one chunk row, in chunk form
// (`chunks`, first layer only) or palette form (`palette`). Block bounds are
// end-exclusive and kept in 64 bits.
struct ChunkBatch {
    ChunkDataMap chunks;
    std::shared_ptr<const PaletteBatchData> palette;
    std::int32_t chunk_z = 0;
    std::int32_t chunk_x_begin = 0;
    std::int32_t chunk_x_end = 0;
    std::int64_t block_x_begin = 0;
    std::int64_t block_x_end = 0;
    std::int64_t block_z_begin = 0;
    std::int64_t block_z_end = 0;
};

// Equal non-air values: along x (run), stacked along z (rect), stacked along y (box).
struct BlockRun {
    std::uint32_t value = 0;
    std::int32_t x0 = 0, x1 = 0;
};
struct BlockRect {
    std::uint32_t value = 0;
    std::int32_t x0 = 0, x1 = 0, z0 = 0, z1 = 0;
};
struct MergedBox {
    std::uint32_t value = 0;
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
};

// Where one column's values come from at the current height; nothing reads as air.
struct ChunkLayerView {
    const std::uint32_t* layer = nullptr;
    bool native_order = false;  // the layer in world order (x*256 + y*16 + z)
    const std::uint32_t* handles = nullptr;
    const std::uint16_t* indices = nullptr;
};

// Per writer worker, reused by every task it runs: the state-text cache and
// the merge vectors (cleared, never freed, between uses).
struct WorkerScratch {
    std::unordered_map<std::uint32_t, std::string> state_texts;
    std::vector<ChunkLayerView> views;
    std::vector<BlockRect> previous_rects;
    std::vector<BlockRect> current_rects;
    std::vector<BlockRect> finished_rects;
    std::vector<BlockRun> runs;
    std::vector<MergedBox> open_boxes;
    std::vector<MergedBox> next_open_boxes;
};

// The values a batch writes no command for: `unwritten` (air, or
// kKeptCellId when the writer clears the air itself), and air where a
// column has no subchunk when that is air too.
struct UnwrittenCells {
    std::uint32_t air = 0;
    std::uint32_t unwritten = 0;
};

Result<void> write_chunk_boxes(UnwrittenCells cells, Size size, const ChunkBatch& batch, WorkerScratch& scratch,
                               TaskBuffer& buffer, const RuntimeRegistry& registry);
Result<void> write_palette_chunk_boxes(Size size, const ChunkBatch& batch, WorkerScratch& scratch, TaskBuffer& buffer);

}  // namespace korvel
