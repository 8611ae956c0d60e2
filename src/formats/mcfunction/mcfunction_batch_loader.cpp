/*
 * Loads one span of chunk columns as a batch, in palette form if that works and in chunk form
 * otherwise. load_chunk_batch sets the bounds and the position list, build_palette_batch visits
 * the source's palettes, and the helpers below it turn each palette entry into a handle, an index
 * into the batch's list of state texts. Handles mean something only within their own batch, while
 * key_cache_ keeps finished texts for the life of the loader.
 */
#include "formats/mcfunction/mcfunction_batch_loader.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "formats/common/palette_entry_key.hpp"
#include "formats/common/string_state_read_back.hpp"
#include "formats/mcfunction/mcfunction_state_text.hpp"
#include "platform/diagnostics.hpp"

namespace korvel {
namespace {

constexpr const char* kAirText = "minecraft:air";

}  // namespace

ChunkBatchLoader::ChunkBatchLoader(const IStructure& structure, const RuntimeRegistry& registry, Size size)
    : structure_(structure),
      registry_(registry),
      size_(size),
      palette_enabled_(!platform::mcfunction_palette_disabled()),
      profiling_(platform::profile_enabled()) {}

Result<ChunkBatch> ChunkBatchLoader::load_chunk_batch(const ColumnSpan& span) {
    ChunkBatch batch;
    const std::int32_t z = span.row, xs = span.begin;
    const std::int64_t xe = span.end;
    batch.chunk_z = z;
    batch.chunk_x_begin = xs;
    batch.chunk_x_end = static_cast<std::int32_t>(xe);
    // Widened before the multiplication, since chunk 134217728 times 16 is 2^31, one past int32.
    batch.block_x_begin = std::int64_t{xs} * 16;
    // The end is exclusive and cut to the structure's size: chunk 1 of a structure 20 blocks wide
    // covers x from 16 up to but not including 20, not 32.
    batch.block_x_end = std::min<std::int64_t>(xe * 16, size_.x);
    batch.block_z_begin = std::int64_t{z} * 16;
    batch.block_z_end = std::min<std::int64_t>(std::int64_t{z} * 16 + 16, size_.z);
    positions_.clear();
    for (std::int64_t x = xs; x < xe; ++x) positions_.push_back(ChunkPos{static_cast<std::int32_t>(x), z});

    // The first batch tries palettes, and later ones do so only while the last attempt succeeded.
    // One failure of any kind therefore moves this loader to chunk form for good; its error text
    // is dropped and the same span is loaded as chunks below.
    if (palette_enabled_ && (!palette_tried_ || palette_works_)) {
        palette_tried_ = true;
        Result<std::shared_ptr<const PaletteBatchData>> palette = build_palette_batch(positions_);
        palette_works_ = palette.ok;
        if (palette.ok) {
            batch.palette = std::move(palette.value);
            return make_value(std::move(batch));
        }
    }
    Result<ChunkDataMap> chunks = structure_.get_chunks_primary_layer(positions_);
    // Called before the result is tested, so the caches are released on failure too.
    structure_.release_caches();
    if (!chunks.ok) return forward_error<ChunkBatch>(chunks, "MCFunction writer 获取 chunks 失败: ");
    batch.chunks = std::move(chunks.value);
    return make_value(std::move(batch));
}

Result<std::shared_ptr<const PaletteBatchData>> ChunkBatchLoader::build_palette_batch(std::span<const ChunkPos> positions) {
    auto data = std::make_shared<PaletteBatchData>();
    // Handle 0 is reserved for air in both the list and the map; the test that drops air subchunks
    // relies on it.
    data->states.emplace_back(kAirText);
    std::unordered_map<std::string, std::uint32_t> handles{{kAirText, 0}};
    SharedPaletteHandles shared;
    const auto start = std::chrono::steady_clock::now();
    Result<void> visited = structure_.visit_chunk_palettes(
        positions, [&](ChunkPos, std::span<const SubChunkPaletteData> subchunks) {
            return collect_chunk_palettes(subchunks, *data, handles, shared);
        });
    if (!visited.ok) return forward_error<std::shared_ptr<const PaletteBatchData>>(visited);
    if (profiling_) {
        std::ostringstream line;
        line << "mcfunction_palette_batch_profile format_seconds="
             << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
             << " states=" << data->states.size() << " chunks=" << data->chunks.size();
        platform::diagnostic_line(line.str());
    }
    return make_value(std::shared_ptr<const PaletteBatchData>(std::move(data)));
}

// One visited column; the entry takes the place of the next requested position.
Result<void> ChunkBatchLoader::collect_chunk_palettes(std::span<const SubChunkPaletteData> subchunks,
                                                      PaletteBatchData& data,
                                                      std::unordered_map<std::string, std::uint32_t>& handles,
                                                      SharedPaletteHandles& shared) {
    PaletteChunkEntry entry;
    for (const SubChunkPaletteData& sub : subchunks) {
        const std::vector<BlockState>& palette = sub.shared_palette ? *sub.shared_palette : sub.palette;
        // Indices are read unchecked later: a short list or one past the palette fails the visit here.
        if (sub.indices.size() != kSubChunkVolume ||
            std::any_of(sub.indices.begin(), sub.indices.end(), [&](std::uint16_t i) { return i >= palette.size(); })) {
            return make_error("MCFunction writer: subchunk palette 索引无效");
        }
        PaletteSubchunk stored;
        // Consecutive subchunks with the same shared palette are mapped once, recognised by
        // pointer. The null test is needed because shared.palette starts out null: a subchunk with
        // its own palette would otherwise match it and get the wrong handles.
        if (sub.shared_palette && sub.shared_palette == shared.palette) {
            stored.handles = shared.handles;
        } else {
            Result<std::vector<std::uint32_t>> mapped = palette_handles(palette, data, handles);
            if (!mapped.ok) return forward_error<void>(mapped);
            stored.handles = std::move(mapped.value);
            if (sub.shared_palette) shared = SharedPaletteHandles{sub.shared_palette, stored.handles};
        }
        // With a single handle every index has passed the check as 0, so the whole subchunk is air
        // and can be left out. A palette with several entries is kept even if each of them maps to
        // air.
        if (stored.handles.size() == 1 && stored.handles[0] == 0) continue;
        stored.indices = sub.indices;
        // If a column brings the same y twice, the first subchunk stays.
        entry.try_emplace(sub.y, std::move(stored));
    }
    // Added even when the entry is empty, because entries are matched to the requested positions
    // by order alone.
    data.chunks.push_back(std::move(entry));
    return make_ok();
}

// The batch handle of each palette entry, adding new texts to the batch.
Result<std::vector<std::uint32_t>> ChunkBatchLoader::palette_handles(
    const std::vector<BlockState>& palette, PaletteBatchData& data, std::unordered_map<std::string, std::uint32_t>& handles) {
    std::vector<std::uint32_t> mapped;
    mapped.reserve(palette.size());
    for (const BlockState& state : palette) {
        Result<std::string> text = palette_text(state);
        if (!text.ok) return forward_error<std::vector<std::uint32_t>>(text);
        // The proposed handle is the list's size before the push, which is the index the new text
        // will get: with two texts present it is 2. Entries whose texts are equal share one
        // handle. The map copies the text as its key, so the text can be moved into the list
        // afterwards.
        const auto [found, added] = handles.try_emplace(text.value, static_cast<std::uint32_t>(data.states.size()));
        if (added) data.states.push_back(std::move(text.value));
        mapped.push_back(found->second);
    }
    return make_value(std::move(mapped));
}

// The cache is keyed by the entry as the source gave it, before the upgrade, so a hit skips the
// upgrade, both checks and the formatting. Failures are not cached; one of them ends the palette
// build, and with it the palette form.
Result<std::string> ChunkBatchLoader::palette_text(const BlockState& entry) {
    std::string key = palette_entry_key(entry);
    if (const auto found = key_cache_.find(key); found != key_cache_.end()) return make_value(found->second);
    const BlockState upgraded = registry_.upgrade_block_state(entry);
    if (!command_safe_state(upgraded)) {
        return make_failure<std::string>("MCFunction writer: 方块状态含有命令中不安全的字符: " + upgraded.name);
    }
    if (const BlockStateProperty* changed = string_state_read_otherwise(upgraded)) {
        return make_failure<std::string>("MCFunction writer: " + string_state_change_reason(*changed) + ": " +
                                         upgraded.name);
    }
    std::string text = state_command_text(upgraded);
    key_cache_.emplace(std::move(key), text);
    return make_value(std::move(text));
}

}  // namespace korvel
