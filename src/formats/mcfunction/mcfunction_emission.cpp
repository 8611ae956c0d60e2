/*
 * Sweeps one batch upward level by level, merging equal blocks into boxes and appending their
 * commands to a task buffer. Each level is read row by row into runs, runs with the same span in
 * neighbouring rows become rectangles, and a rectangle with the footprint of a box from the level
 * below extends that box. A box is written when a level fails to extend it, or after the top
 * level. The two entry points differ in how they look up cell values and state texts, which they
 * pass in as callables. The working lists live in the worker's scratch, and the matching steps
 * rely on their order.
 */
#include "formats/mcfunction/mcfunction_emission.hpp"

#include <algorithm>
#include <tuple>

#include "formats/mcfunction/mcfunction_state_text.hpp"

namespace korvel {
namespace {

// A full piece holds 32 * 32 * 32 = 32768 blocks, the default volume limit of one fill command.
constexpr std::int64_t kPieceSide = 32;

// One order for rectangles and boxes, so the two lists can be walked side by side. Heights are
// left out on purpose: equal keys mean same value and same footprint. The tuple holds references,
// so the argument must outlive it.
template <typename T>
auto box_order_key(const T& v) {
    return std::tie(v.value, v.x0, v.x1, v.z0, v.z1);
}

// Local coordinates run from 0 to 15. A view with a plain layer wins over a palette one, and an
// empty view gives `air`, which may still be a value that gets written.
std::uint32_t view_value(const ChunkLayerView& view, std::uint32_t lx, std::uint32_t ly, std::uint32_t lz,
                         std::uint32_t air) {
    if (view.layer != nullptr) return view.layer[view.native_order ? native_layer_index(lx, ly, lz) : frame_layer_index(lx, ly, lz)];
    if (view.handles != nullptr) return view.handles[view.indices[native_layer_index(lx, ly, lz)]];
    return air;
}

// Box bounds are inclusive. An x span of 0..69 becomes 0..31, 32..63 and 64..69. The counters are
// 64-bit so that stepping past a bound near the int32 maximum cannot overflow.
void append_box_commands(TaskBuffer& buffer, const MergedBox& box, std::string_view text) {
    for (std::int64_t py = box.y0; py <= box.y1; py += kPieceSide) {
        const std::int64_t py2 = std::min<std::int64_t>(py + kPieceSide - 1, box.y1);
        for (std::int64_t pz = box.z0; pz <= box.z1; pz += kPieceSide) {
            const std::int64_t pz2 = std::min<std::int64_t>(pz + kPieceSide - 1, box.z1);
            for (std::int64_t px = box.x0; px <= box.x1; px += kPieceSide) {
                const std::int64_t px2 = std::min<std::int64_t>(px + kPieceSide - 1, box.x1);
                if (px == px2 && py == py2 && pz == pz2) {
                    buffer.append_setblock_command(px, py, pz, text);
                } else {
                    buffer.append_fill_command(px, py, pz, px2, py2, pz2, text);
                }
            }
        }
    }
}

// The box merge shared by both forms; `text_of(value, corner)` gives a
// value's state text.
template <typename ViewAt, typename TextOf>
class BoxMerge {
public:
    // Batch, scratch and buffer are held by reference and must outlive the merge.
    BoxMerge(Size size, const ChunkBatch& batch, WorkerScratch& scratch, TaskBuffer& buffer, UnwrittenCells cells,
             ViewAt view_at, TextOf text_of)
        : size_(size), batch_(batch), s_(scratch), buffer_(buffer), cells_(cells), view_at_(view_at), text_of_(text_of) {}

    Result<void> run() {
        clear_scratch();
        for (std::int32_t y = 0; y < size_.y; ++y) {
            load_views(y);
            // Reduces the height to its row inside the subchunk that load_views selected for the
            // same y, so the two must agree on the floor offset. Widening first keeps the
            // subtraction from overflowing.
            collect_level_rects(static_cast<std::uint32_t>(floor_mod16(std::int64_t{y} - kWorldFloorOffset)));
            Result<void> merged = continue_boxes(y);
            if (!merged.ok) return merged;
        }
        // Boxes that reach the top level have no later level to close them.
        for (const MergedBox& box : s_.open_boxes) {
            Result<void> emitted = emit(box);
            if (!emitted.ok) return emitted;
        }
        return make_ok();
    }

private:
    // The scratch may hold leftovers from an earlier task, including one that stopped on an error,
    // so the lists are emptied before use. A row of `width` blocks yields at most `width` runs.
    // The state-text cache is kept.
    void clear_scratch() {
        const auto columns = static_cast<std::size_t>(batch_.chunk_x_end - batch_.chunk_x_begin);
        const auto width = static_cast<std::size_t>(batch_.block_x_end - batch_.block_x_begin);
        s_.views.clear();
        s_.views.reserve(columns);
        for (auto* v : {&s_.previous_rects, &s_.current_rects, &s_.finished_rects}) {
            v->clear();
            v->reserve(width);
        }
        s_.runs.clear();
        s_.runs.reserve(width);
        s_.open_boxes.clear();
        s_.open_boxes.reserve(width);
        s_.next_open_boxes.clear();
    }

    void load_views(std::int32_t y) {
        const auto key = static_cast<std::int32_t>(subchunk_key_of_height(y));
        s_.views.clear();
        // Pushed in column order, so scan_runs can index a view by its distance from
        // chunk_x_begin.
        for (std::int32_t cx = batch_.chunk_x_begin; cx < batch_.chunk_x_end; ++cx) s_.views.push_back(view_at_(cx, key));
    }

    void scan_runs(std::uint32_t ly, std::int64_t z) {
        s_.runs.clear();
        // The mask also holds for negative coordinates: z = -1 gives 15, just as x = -1 shifts
        // down to chunk -1.
        const auto lz = static_cast<std::uint32_t>(z & 15);
        bool open = false;
        BlockRun run;
        for (std::int64_t x = batch_.block_x_begin; x < batch_.block_x_end; ++x) {
            const ChunkLayerView& view = s_.views[static_cast<std::size_t>((x >> 4) - batch_.chunk_x_begin)];
            const std::uint32_t v = view_value(view, static_cast<std::uint32_t>(x & 15), ly, lz, cells_.air);
            // Runs cross chunk borders, since the comparison looks at the value and not at the
            // column. `open` is tested first because `run` holds no real value before the first
            // run starts.
            if (open && v == run.value) {
                run.x1 = static_cast<std::int32_t>(x);
                continue;
            }
            if (open) s_.runs.push_back(run);
            // An unwritten cell closes the run without starting another. With 0 unwritten, the row
            // 5 5 0 7 gives 5 at 0..1 and 7 at 3..3.
            open = v != cells_.unwritten;
            if (open) run = BlockRun{v, static_cast<std::int32_t>(x), static_cast<std::int32_t>(x)};
        }
        if (open) s_.runs.push_back(run);
    }

    // Both lists are ordered by x0 and do not overlap within themselves, so one forward pass pairs
    // them. A rectangle grows only if value, x0 and x1 all match the run.
    void continue_rects(std::int32_t z) {
        s_.current_rects.clear();
        std::size_t p = 0;
        const auto& previous = s_.previous_rects;
        for (const BlockRun& run : s_.runs) {
            // A rectangle sorting before this run cannot match a later one either, so it is
            // finished. One spanning 0..3 is closed by a run spanning 0..5, which then opens its
            // own rectangle.
            while (p < previous.size() &&
                   std::tie(previous[p].x0, previous[p].x1, previous[p].value) < std::tie(run.x0, run.x1, run.value)) {
                s_.finished_rects.push_back(previous[p++]);
            }
            if (p < previous.size() && previous[p].value == run.value && previous[p].x0 == run.x0 &&
                previous[p].x1 == run.x1) {
                BlockRect continued = previous[p++];
                continued.z1 = z;
                s_.current_rects.push_back(continued);
            } else {
                s_.current_rects.push_back(BlockRect{run.value, run.x0, run.x1, z, z});
            }
        }
        for (; p < previous.size(); ++p) s_.finished_rects.push_back(previous[p]);
        // The rectangles still growing become the ones the next row is compared with.
        std::swap(s_.previous_rects, s_.current_rects);
    }

    void collect_level_rects(std::uint32_t ly) {
        s_.previous_rects.clear();
        s_.finished_rects.clear();
        for (std::int64_t z = batch_.block_z_begin; z < batch_.block_z_end; ++z) {
            scan_runs(ly, z);
            continue_rects(static_cast<std::int32_t>(z));
        }
        // Rectangles that reach the last row were never closed by a following one.
        s_.finished_rects.insert(s_.finished_rects.end(), s_.previous_rects.begin(), s_.previous_rects.end());
        // They were collected in the order they ended, while continue_boxes needs them in key
        // order.
        std::sort(s_.finished_rects.begin(), s_.finished_rects.end(),
                  [](const BlockRect& a, const BlockRect& b) { return box_order_key(a) < box_order_key(b); });
    }

    // Walks two lists sorted by the same key. Whichever side has the smaller key has no partner: a
    // box is written, a rectangle opens a new box. Entries reach `next` in key order, so the open
    // boxes stay sorted without another sort. If a footprint lasts through y = 0 and 1 and shrinks
    // at y = 2, the box 0..1 is written during level 2.
    Result<void> continue_boxes(std::int32_t y) {
        const auto& boxes = s_.open_boxes;
        const auto& rects = s_.finished_rects;
        auto& next = s_.next_open_boxes;
        next.clear();
        next.reserve(boxes.size() + rects.size());
        const auto open_box = [&](const BlockRect& r) { next.push_back(MergedBox{r.value, r.x0, r.x1, y, y, r.z0, r.z1}); };
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < boxes.size() && j < rects.size()) {
            if (box_order_key(boxes[i]) < box_order_key(rects[j])) {
                Result<void> emitted = emit(boxes[i++]);
                if (!emitted.ok) return emitted;
            } else if (box_order_key(rects[j]) < box_order_key(boxes[i])) {
                open_box(rects[j++]);
            } else {
                MergedBox continued = boxes[i++];
                continued.y1 = y;
                next.push_back(continued);
                ++j;
            }
        }
        for (; i < boxes.size(); ++i) {
            Result<void> emitted = emit(boxes[i]);
            if (!emitted.ok) return emitted;
        }
        for (; j < rects.size(); ++j) open_box(rects[j]);
        std::swap(s_.open_boxes, s_.next_open_boxes);
        return make_ok();
    }

    // The text is looked up once per box, however many pieces it is cut into. The box's lowest
    // corner goes along for error messages.
    Result<void> emit(const MergedBox& box) {
        Result<std::string_view> text = text_of_(box.value, BlockPos{box.x0, box.y0, box.z0});
        if (!text.ok) return forward_error<void>(text);
        append_box_commands(buffer_, box, text.value);
        if (buffer_.failed()) return make_error(buffer_.failure("MCFunction writer 写入任务输出失败"));
        return make_ok();
    }

    Size size_;
    const ChunkBatch& batch_;
    WorkerScratch& s_;
    TaskBuffer& buffer_;
    UnwrittenCells cells_;
    ViewAt view_at_;
    TextOf text_of_;
};

// Deduces the types of the two lambdas from the arguments.
template <typename ViewAt, typename TextOf>
Result<void> merge_boxes(Size size, const ChunkBatch& batch, WorkerScratch& scratch, TaskBuffer& buffer,
                         UnwrittenCells cells, ViewAt view_at, TextOf text_of) {
    return BoxMerge<ViewAt, TextOf>(size, batch, scratch, buffer, cells, view_at, text_of).run();
}

}  // namespace

// Boxes written before a failure stay in the buffer, so the caller must heed the result. Cached
// texts are keyed by identifier alone, so one scratch must stay with one registry.
Result<void> write_chunk_boxes(UnwrittenCells cells, Size size, const ChunkBatch& batch, WorkerScratch& scratch,
                               TaskBuffer& buffer, const RuntimeRegistry& registry) {
    const auto view_at = [&](std::int32_t cx, std::int32_t key) {
        const auto column = batch.chunks.find(ChunkPos{cx, batch.chunk_z});
        if (column == batch.chunks.end()) return ChunkLayerView{};
        const auto sub = column->second.subchunks.find(key);
        if (sub == column->second.subchunks.end()) return ChunkLayerView{};
        return ChunkLayerView{sub->second.layers[0].data(), column->second.native_layout, nullptr, nullptr};
    };
    // Each identifier is resolved once per worker and write; failures are not kept.
    const auto cached_state_text = [&](std::uint32_t id, BlockPos corner) -> Result<std::string_view> {
        auto found = scratch.state_texts.find(id);
        if (found == scratch.state_texts.end()) {
            Result<std::string> text = bedrock_state_text(registry, id, corner);
            if (!text.ok) return forward_error<std::string_view>(text);
            found = scratch.state_texts.emplace(id, std::move(text.value)).first;
        }
        // The view stays valid as the cache grows, because an unordered_map does not move its
        // elements on rehash.
        return make_value(std::string_view(found->second));
    };
    return merge_boxes(size, batch, scratch, buffer, cells, view_at, cached_state_text);
}

// `batch.palette` must be set, and its chunk entries must follow the batch's columns from
// chunk_x_begin on.
Result<void> write_palette_chunk_boxes(Size size, const ChunkBatch& batch, WorkerScratch& scratch, TaskBuffer& buffer) {
    const PaletteBatchData& data = *batch.palette;
    const auto view_at = [&](std::int32_t cx, std::int32_t key) {
        const auto position = static_cast<std::size_t>(cx - batch.chunk_x_begin);
        if (position >= data.chunks.size()) return ChunkLayerView{};
        const auto sub = data.chunks[position].find(key);
        if (sub == data.chunks[position].end()) return ChunkLayerView{};
        return ChunkLayerView{nullptr, false, sub->second.handles.data(), sub->second.indices.data()};
    };
    const auto state_text = [&](std::uint32_t handle, BlockPos) -> Result<std::string_view> {
        if (handle >= data.states.size()) return make_failure<std::string_view>("MCFunction writer: palette handle 越界");
        return make_value(std::string_view(data.states[handle]));
    };
    // Both fields are 0 by default, so handle 0 and absent subchunks produce no command.
    return merge_boxes(size, batch, scratch, buffer, UnwrittenCells{}, view_at, state_text);
}

}  // namespace korvel
