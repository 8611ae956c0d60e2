/*
 * Places a BDX file into a Bedrock world by replaying its commands and writing the placements into
 * a bounded cache of chunks. The replay calls two hooks, one for single blocks and one for runs
 * along z; both shift the position to the world, check its range and find the subchunk through a
 * cursor, then the cache. When the cache is full its oldest chunks go to the save pipeline, and a
 * saved subchunk that is touched again is loaded back before it is changed. After the replay the
 * remaining chunks are drained, and the block entities follow last. The hooks report failure by
 * throwing inside the replay's read, while the later steps return results.
 */
#include "formats/bdx/bdx_world_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "core/byte_units.hpp"
#include "core/elapsed_time.hpp"
#include "core/int32_range.hpp"
#include "core/options.hpp"
#include "core/waterlogged_cells.hpp"
#include "formats/bdx/bdx_structure.hpp"
#include "platform/diagnostics.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/world_pipeline.hpp"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

// The memory reckoned for one chunk when a budget is turned into numbers of chunks, workers and
// batches.
constexpr std::uint64_t kChunkBudget = 4 * kMiB;
// Smaller budgets are raised to this, which keeps the chunk share at 2 or more.
constexpr std::uint64_t kSmallestBudget = 8 * kMiB;

std::string position_text(std::int64_t x, std::int64_t y, std::int64_t z) {
    return "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
}

// An upper bound on the cached chunks: 64 when unset, else held between 64 and 512, so 10 becomes
// 64 and 1000 becomes 512. The budget can still lower the final number.
std::uint64_t chunk_cache_limit() {
    const std::optional<std::uint64_t> value = platform::bdx_chunk_cache_chunks();
    if (!value) return 64;
    return std::clamp<std::uint64_t>(*value, 64, 512);
}

// The megabytes are capped before the multiplication, so a huge setting cannot overflow. Zero is
// kept and gives a cold capacity of zero.
std::uint64_t cold_cache_limit() {
    const std::optional<std::uint64_t> value = platform::bdx_cold_cache_megabytes();
    if (!value) return 64 * kMiB;
    return std::min<std::uint64_t>(*value, 1024) * kMiB;
}

// Adds the time a hook spends to the block-writing time, also when it throws.
class HookTimer {
public:
    // The total is held by reference and must outlive the timer.
    explicit HookTimer(std::uint64_t& total) : total_(total), start_(Clock::now()) {}
    ~HookTimer() { total_ += nanoseconds_since(start_); }
    HookTimer(const HookTimer&) = delete;
    HookTimer& operator=(const HookTimer&) = delete;

private:
    std::uint64_t& total_;
    Clock::time_point start_;
};

// z varies fastest, so a run along +z lies in consecutive cells, which the memcpy in write_z_run
// relies on. Local (1,2,3) gives (1*16+2)*16+3 = 291.
std::uint64_t layer_index(std::int64_t lx, std::int64_t ly, std::int64_t lz) {
    return static_cast<std::uint64_t>((lx * 16 + ly) * 16 + lz);
}

// Whether any identifier of the run carries the waterlogged mark; no early
// exit, so the loop stays a vector OR.
bool holds_waterlogged(std::span<const std::uint32_t> ids) {
    std::uint32_t marks = 0;
    // The OR of several identifiers is no real identifier; nothing but the mark may be read from
    // it.
    for (const std::uint32_t id : ids) marks |= id;
    return is_waterlogged_id(marks);
}

}  // namespace

// Splits one budget into workers, cache, batch and cold capacity. With 256 MiB, 8 threads and no
// platform settings, the chunk share is 64, which gives 8 workers, 64 cached chunks, batches of
// 256/(8*4) = 8 chunks and a cold capacity of 32 MiB.
BdxStreamSettings bdx_stream_settings(const WorldWriteOptions& callbacks) {
    BdxStreamSettings s;
    s.budget = std::max(callbacks.limits.soft_memory_budget, kSmallestBudget);
    const std::uint64_t chunk_share = s.budget / kChunkBudget;
    // Zero threads means no number was given and counts as 2.
    const std::uint64_t threads = callbacks.limits.threads == 0 ? 2 : callbacks.limits.threads;
    s.save_workers = std::clamp<std::uint64_t>(std::min(chunk_share, threads), 1, 16);
    s.cache_chunks = std::max<std::uint64_t>(1, std::min(chunk_share, chunk_cache_limit()));
    // Workers never exceed the chunk share, so the quotient is at least 1, and one full batch per
    // worker stays within the budget at 4 MiB a chunk.
    s.flush_batch = std::clamp<std::uint64_t>(s.budget / (s.save_workers * kChunkBudget), 1, 16);
    s.cold_capacity = std::min(std::max<std::uint64_t>(1, s.budget / 8), cold_cache_limit());
    return s;
}

Result<void> BdxStructure::write_to_world(WorldTarget& target, SubChunkPos origin, WorldWriteOptions callbacks) const {
    auto* adapter = dynamic_cast<BedrockWorldAdapter*>(&target);
    // The stream writes a chunk's blocks as they leave its cache and the
    // entities last; into an existing folder the generic road writes each
    // chunk whole, with its entities, so a killed run leaves none half placed.
    // It reads the chunks from a placement spool, so only where one may be made.
    const bool whole_chunks =
        adapter != nullptr && adapter->writes_existing_folder() && callbacks.limits.allow_temporary_spool;
    // A structure read from a stream has no path to replay. An existing folder still takes the
    // stream when no temporary spool is allowed.
    if (adapter == nullptr || source_path.empty() || whole_chunks) {
        return write_structure_to_world(*this, target, origin, std::move(callbacks));
    }
    return BdxWorldStream(*this, *adapter, origin, std::move(callbacks)).run();
}

// The settings are computed from the member callbacks, since the parameter has been moved from.
// Members initialise in the order the class declares them, so callbacks must be declared before
// settings, and settings before the cache and the pipeline.
BdxWorldStream::BdxWorldStream(const BdxStructure& bdx, BedrockWorldAdapter& world, SubChunkPos place_origin,
                               WorldWriteOptions call_callbacks)
    : structure(bdx),
      adapter(world),
      origin(place_origin),
      callbacks(std::move(call_callbacks)),
      settings(bdx_stream_settings(callbacks)),
      cache(settings.cache_chunks),
      pipeline(world, {settings.save_workers, settings.flush_batch, settings.cold_capacity}, counters),
      air(bdx.runtime_registry().air_runtime_id),
      cells(cell_blocks_of(bdx.runtime_registry())) {
    const BlockPos offset = bdx.offset();
    const BlockPos min = bdx.min_corner();
    // One 64-bit shift takes a file position to the world. With origin.x 2, offset.x 5 and min.x
    // -10 it is 32+5+10 = 47, so the lowest file x, -10, lands at 37.
    shift_x = std::int64_t{origin.x} * 16 + offset.x - min.x;
    shift_y = std::int64_t{origin.y} * 16 + offset.y - min.y;
    shift_z = std::int64_t{origin.z} * 16 + offset.z - min.z;
}

Result<void> BdxWorldStream::run() {
    profile_lines = platform::profile_enabled();
    start = Clock::now();
    detail_mode = platform::profile_detail_enabled();
    if (detail_mode) reset_subchunk_codec_profile();
    // Must precede the replay, whose hooks already save and load through the adapter.
    adapter.apply_call_limits(callbacks.limits);
    return replay_and_save();
}

Result<void> BdxWorldStream::replay_and_save() {
    // A separate structure does the replay, so the const original keeps its state. Its hooks get
    // raw file positions; the original's offset and minimum corner are already in the shifts.
    BdxStructure replay(structure.runtime_registry());
    // Block entities are kept during this same read, so they need no second pass over the file.
    replay.set_keep_block_entities(true);
    replay.set_soft_memory_budget(effective_soft_memory_budget(callbacks.limits.soft_memory_budget));
    auto block_hook = [this](BlockPos p, std::uint32_t id) {
        HookTimer timer(counters.block_write_ns);
        write_block(p, id);
    };
    auto run_hook = [this](BlockPos s, std::span<const std::uint32_t> ids, bool with_air) {
        HookTimer timer(counters.block_write_ns);
        write_z_run(s, ids, with_air);
    };
    // The run sink stores only the address of run_hook, so that lambda must stay alive until read
    // returns; a temporary would leave it dangling.
    replay.set_world_sinks(block_hook, BdxRunSink(run_hook));
    const Clock::time_point parse_start = Clock::now();
    Result<void> read = replay.read(structure.source());
    const std::uint64_t parse_ns = nanoseconds_since(parse_start);
    // The replay is a full read, so this returns the stored count at once and its value can be
    // used unchecked. After a failed read it is whatever count was reached.
    replayed_blocks = replay.count_non_air_blocks().value;
    read_ns = parse_ns;
    if (!read.ok) return finish_stream(std::move(read), "parse/decompress");
    if (profile_lines) {
        report_line("BDX stream parse: blocks=", true);
        if (detail_mode) report_bdx_world_detail(detail);
    }
    // Columns are known only once the replay has ended, so on_total comes after the parsing. A
    // column reached only by air in a run counts too, because the chunk is acquired before the
    // identifiers are looked at.
    const std::uint64_t chunk_columns = written_columns.size();
    if (callbacks.on_total) callbacks.on_total(chunk_columns);
    // Saves what is still cached or in flight; the entities below wait until all blocks are
    // written.
    BdxDrainResult drained = pipeline.drain_saves(cache);
    if (!drained.result.ok) return finish_stream(std::move(drained.result), drained.stage);
    if (Result<void> entities = write_block_entities(replay.take_kept_block_entities()); !entities.ok) {
        return finish_stream(std::move(entities), "block entity leveldb write");
    }
    // Progress comes in one burst at the end, with as many calls as on_total announced, and none
    // if a step failed.
    if (callbacks.on_chunk) {
        for (std::uint64_t i = 0; i < chunk_columns; ++i) callbacks.on_chunk();
    }
    if (profile_lines) report_line("BDX stream: blocks=", false);
    return finish_stream(make_ok(), "");
}

// The sums are 64-bit and do not wrap, so callers must check the range before narrowing.
BdxWorldStream::Target BdxWorldStream::target_of(BlockPos p) const {
    return {p.x + shift_x, p.y + shift_y, p.z + shift_z};
}

void BdxWorldStream::write_block(BlockPos source, std::uint32_t runtime_id) {
    const Target t = target_of(source);
    // Checked before the casts below, which would otherwise fold a far position into a valid
    // chunk.
    if (!fits_int32(t.x) || !fits_int32(t.z) || t.y < kLowestBlockY || t.y > kHighestBlockY) {
        throw std::runtime_error("BDX 流式目标坐标超出 Overworld 范围: " + position_text(t.x, t.y, t.z));
    }
    const SubChunkPos key{static_cast<std::int32_t>(floor_div16(t.x)), static_cast<std::int32_t>(floor_div16(t.y)),
                          static_cast<std::int32_t>(floor_div16(t.z))};
    // Target (-1,5,18) gives subchunk (-1,0,1) and local (15,5,2), hence index (15*16+5)*16+2 =
    // 3922. Single blocks are never timed.
    place_in_cell(*blocks_for(key, false),
                  layer_index(t.x - 16 * std::int64_t{key.x}, t.y - 16 * std::int64_t{key.y}, t.z - 16 * std::int64_t{key.z}),
                  runtime_id);
}

// Layer 0 takes the block without its mark and layer 1 the water. Once any water was placed, wet
// stays true, and a later unmarked block clears water left in its cell; other contents of layer 1
// stay.
void BdxWorldStream::place_in_cell(SubChunkBlocks& blocks, std::uint64_t index, std::uint32_t runtime_id) {
    blocks.layers[0][index] = unmarked_block_id(runtime_id);
    if (is_waterlogged_id(runtime_id)) {
        blocks.layers[1][index] = cells.water;
        wet = true;
    } else if (wet && blocks.layers[1][index] == cells.water) {
        blocks.layers[1][index] = cells.air;
    }
}

// The cursor keeps the last subchunk, as neighbouring placements mostly share it. Its pointer
// stays usable because chunks leave the cache during the replay only inside acquire_subchunk,
// whose result then replaces the cursor. Code that flushes the cache elsewhere between placements
// must invalidate it.
SubChunkBlocks* BdxWorldStream::blocks_for(const SubChunkPos& key, bool timed) {
    if (cursor.valid && cursor.key == key) return cursor.blocks;
    SubChunkBlocks* blocks = acquire_subchunk(key, timed);
    cursor = {true, key, blocks};
    return blocks;
}

// Writes a run of identifiers along +z, cut at subchunk borders. Air in a run leaves the cell as
// it was, so it does not erase an earlier block.
void BdxWorldStream::write_z_run(BlockPos s, std::span<const std::uint32_t> ids, bool run_contains_air) {
    const std::size_t n = ids.size();
    if (n == 0) return;
    // Tested before the count is raised, so the first run is among the timed ones.
    const bool timed = detail_mode && detail.z_runs % kSampledZRunInterval == 0;
    if (detail_mode) ++detail.z_runs;
    DetailLap lap(timed);
    Target t;
    // A run that starts where the previous one ended takes over its target end. The shifts are
    // constant, so this equals what target_of would give.
    if (continuation.valid && s.x == continuation.source_x && s.y == continuation.source_y &&
        s.z == continuation.source_z_end) {
        t = {continuation.target_x, continuation.target_y, continuation.target_z_end};
    } else {
        t = target_of(s);
    }
    // Both ends in z are checked before anything is written, so a run that leaves the range places
    // no part of itself.
    if (!fits_int32(t.x) || t.z < std::numeric_limits<std::int32_t>::min() ||
        t.z + static_cast<std::int64_t>(n) - 1 > std::numeric_limits<std::int32_t>::max() || t.y < kLowestBlockY ||
        t.y > kHighestBlockY) {
        throw std::runtime_error("BDX 流式 Z run 目标坐标超出 Overworld 范围: " + position_text(t.x, t.y, t.z));
    }
    const std::int32_t cx = static_cast<std::int32_t>(floor_div16(t.x));
    const std::int32_t sy = static_cast<std::int32_t>(floor_div16(t.y));
    const std::int64_t lx = t.x - 16 * std::int64_t{cx};
    const std::int64_t ly = t.y - 16 * std::int64_t{sy};
    // Without water anywhere so far, a run of unmarked blocks writes layer 0 alone.
    const bool dry = !wet && !holds_waterlogged(ids);
    lap.lap(detail.route_ns);
    std::int64_t z = t.z;
    std::size_t done = 0;
    while (done < n) {
        // A run of 20 from z 14 is cut into 2, 16 and 2 cells, at z 14, 16 and 32.
        const std::int32_t cz = static_cast<std::int32_t>(floor_div16(z));
        const std::int64_t lz = z - 16 * std::int64_t{cz};
        const std::size_t segment = std::min<std::size_t>(static_cast<std::size_t>(16 - lz), n - done);
        SubChunkBlocks& blocks = *blocks_for({cx, sy, cz}, timed);
        const std::uint64_t first = layer_index(lx, ly, lz);
        std::uint32_t* cell = blocks.layers[0].data() + first;
        lap.lap(detail.acquire_ns);
        if (!dry) {
            for (std::size_t i = 0; i < segment; ++i) {
                if (ids[done + i] != air) place_in_cell(blocks, first + i, ids[done + i]);
            }
        } else if (!run_contains_air) {
            // Copies all identifiers unseen, so run_contains_air must be true whenever the run
            // holds air; otherwise that air would overwrite earlier blocks.
            std::memcpy(cell, ids.data() + done, segment * sizeof(std::uint32_t));
        } else {
            for (std::size_t i = 0; i < segment; ++i) {
                if (ids[done + i] != air) cell[i] = ids[done + i];
            }
        }
        lap.lap(detail.write_ns);
        if (timed) ++detail.sampled_segments;
        done += segment;
        z += static_cast<std::int64_t>(segment);
    }
    if (timed) detail.sampled_blocks += n;
    // Keeps the end in file and in world coordinates, both 64-bit, so a run ending at the int32
    // limit does not wrap.
    continuation = {true, s.x, s.y, std::int64_t{s.z} + static_cast<std::int64_t>(n), t.x, t.y, z};
}

// Looks in the fast lookup, then in the chunk's own slots, and creates the subchunk last. The
// returned pointer is good only while its chunk stays cached.
SubChunkBlocks* BdxWorldStream::acquire_subchunk(const SubChunkPos& key, bool timed) {
    if (timed) ++detail.hot_calls;
    DetailLap lookup(timed);
    if (SubChunkBlocks* found = cache.find_subchunk_fast(key)) {
        if (detail_mode) {
            ++detail.subchunk_hits;
            ++detail.subchunk_lookaside_hits;
        }
        lookup.lap(detail.subchunk_lookup_ns);
        return found;
    }
    HotChunk& chunk = acquire_chunk({key.x, key.z}, timed);
    // Slot 0 belongs to subchunk y -4. The height checks of the callers keep the sum from going
    // negative, which the cast would turn into a huge index.
    if (SubChunkBlocks* held = chunk.subchunk_blocks[static_cast<std::size_t>(key.y + 4)]) {
        if (detail_mode) ++detail.subchunk_hits;
        // Puts the subchunk back into the fast lookup, so the next call for it ends at the first
        // test.
        cache.refresh_subchunk_slot(chunk, key, held);
        lookup.lap(detail.subchunk_lookup_ns);
        return held;
    }
    if (detail_mode) ++detail.subchunk_misses;
    // Finer timing also on every 64th miss.
    DetailLap lap(timed || (detail_mode && detail.subchunk_misses % 64 == 1));
    SubChunkBlocks blocks;
    // Both layers start as air, so cells that no placement reaches hold a defined value.
    blocks.layers[0].fill(air);
    blocks.layers[1].fill(air);
    lap.lap(detail.subchunk_init_ns);
    // A subchunk this call already saved comes back with its blocks; a fresh
    // one starts as air (the adapter keeps the world outside the box).
    const bool flushed = pipeline.was_flushed(key);
    lap.lap(detail.flushed_lookup_ns);
    if (flushed) {
        if (detail_mode) ++detail.reload_subchunks;
        if (timed) ++detail.reload_calls;
        reload_flushed(key, blocks, lap);
    } else {
        if (detail_mode) ++detail.fresh_subchunks;
        if (timed) ++detail.fresh_calls;
    }
    auto [entry, inserted] = chunk.data.subchunks.insert_or_assign(key.y, std::move(blocks));
    // Takes the address of the stored entry, not of the local blocks, which have been moved from.
    cache.remember_subchunk(chunk, key, entry->second);
    lap.lap(flushed ? detail.reload_emplace_ns : detail.fresh_emplace_ns);
    return &entry->second;
}

// Brings back a subchunk saved earlier in this call, from the cold cache if it is there, else from
// the database. Starting from air instead would lose its earlier placements at the next save.
void BdxWorldStream::reload_flushed(const SubChunkPos& key, SubChunkBlocks& blocks, DetailLap& lap) {
    const Clock::time_point reload_start = Clock::now();
    ++counters.reloads;
    std::optional<std::vector<std::uint8_t>> payload = pipeline.take_cold_payload(key);
    lap.lap(detail.cold_extract_ns);
    const std::string where =
        std::to_string(key.x) + "," + std::to_string(key.z) + ", subY=" + std::to_string(key.y) + ") 失败: ";
    if (payload) {
        ++counters.cold_hits;
    } else {
        ++counters.cold_misses;
        const Clock::time_point load_start = Clock::now();
        // acquire_chunk has run before this and collected a pending save of the chunk, so the load
        // does not race with it.
        auto loaded = adapter.load_subchunk_payload(key);
        counters.db_load_ns += nanoseconds_since(load_start);
        if (!loaded.ok) throw std::runtime_error("BDX 流式重载 subchunk (" + where + loaded.error);
        payload = std::move(loaded.value);
    }
    // Without a payload, or with an empty one, the blocks keep the air the caller filled in.
    if (payload && !payload->empty()) {
        const Clock::time_point decode_start = Clock::now();
        auto decoded = adapter.decode_subchunk(key, *payload);
        counters.decode_ns += nanoseconds_since(decode_start);
        if (!decoded.ok) throw std::runtime_error(decoded.error);
        // Leaves loading and decoding out of the assignment's timing; they have counters of their
        // own.
        lap.restart();
        blocks = std::move(decoded.value);
        lap.lap(detail.decoded_assignment_ns);
    }
    counters.reload_ns += nanoseconds_since(reload_start);
}

// Returns the cached chunk or makes room for a new one. Order matters on a miss: pending saves are
// collected first, then old chunks flushed, then the new one inserted.
HotChunk& BdxWorldStream::acquire_chunk(ChunkPos pos, bool timed) {
    if (detail_mode) ++detail.acquire_calls;
    DetailLap lookup(timed);
    if (HotChunk* hot = cache.find(pos)) {
        if (detail_mode) {
            ++detail.chunk_hits;
            ++detail.lru_splices;
            ++(cache.last_find_from_lookaside ? detail.chunk_lookaside_hits : detail.chunk_map_hits);
        }
        lookup.lap(detail.chunk_lookup_ns);
        return *hot;
    }
    lookup.lap(detail.chunk_lookup_ns);
    if (detail_mode) ++detail.chunk_misses;
    // A chunk in flight is never recreated before its save is collected.
    if (const std::ptrdiff_t pending = pipeline.pending_save_of(pos); pending >= 0) {
        if (detail_mode) ++detail.pending_waits;
        // Saves are collected oldest first, so reaching index 2 takes three collections.
        for (std::ptrdiff_t i = 0; i <= pending; ++i) {
            if (Result<void> collected = pipeline.collect_oldest_save(); !collected.ok) {
                throw std::runtime_error(collected.error);
            }
        }
    }
    // Flushing before the insert keeps the cache within its limit; flush_batch is at least 1.
    if (cache.size() >= settings.cache_chunks) {
        if (detail_mode) ++detail.capacity_flushes;
        if (Result<void> flushed = pipeline.flush_oldest_chunks(cache, settings.flush_batch); !flushed.ok) {
            throw std::runtime_error(flushed.error);
        }
    }
    // A chunk that returns after a flush is already in the set, so each column is counted once.
    written_columns.insert(pos);
    return cache.insert(pos);
}

// Sorts the kept entities by world chunk. Extracting them one by one shrinks the map while the
// result grows, and the bytes are moved, so both never hold them in full.
BdxWorldStream::EntityRecords BdxWorldStream::records_by_chunk(BdxBlockEntityMap kept) const {
    EntityRecords by_chunk;
    const BlockPos offset = structure.offset();
    while (!kept.empty()) {
        auto entity = kept.extract(kept.begin());
        const BlockPos& p = entity.key();
        // The read has already made these positions relative to the minimum corner, so it is not
        // subtracted again as in the shifts.
        const std::int64_t wx = std::int64_t{origin.x} * 16 + offset.x + p.x;
        const std::int64_t wy = std::int64_t{origin.y} * 16 + offset.y + p.y;
        const std::int64_t wz = std::int64_t{origin.z} * 16 + offset.z + p.z;
        // An entity outside the range is left out, whereas a block there fails the placement.
        if (!fits_int32(wx) || !fits_int32(wz) || wy < kLowestBlockY || wy > kHighestBlockY) continue;
        const BlockPos w{static_cast<std::int32_t>(wx), static_cast<std::int32_t>(wy), static_cast<std::int32_t>(wz)};
        by_chunk[chunk_pos_of_block(w)].push_back({w, std::move(entity.mapped())});
    }
    return by_chunk;
}

// Saves one chunk's entities per call and stops at the first failure; chunks saved before it stay
// written. The failed call counts in db_writes too.
Result<void> BdxWorldStream::write_block_entities(BdxBlockEntityMap kept) {
    const EntityRecords by_chunk = records_by_chunk(std::move(kept));
    for (const auto& [chunk, entities] : by_chunk) {
        const Clock::time_point save_start = Clock::now();
        Result<void> saved = adapter.save_block_entities(chunk, entities);
        counters.db_save_ns += nanoseconds_since(save_start);
        ++counters.db_writes;
        if (!saved.ok) return saved;
    }
    return make_ok();
}

// Ends the stream for success and returned failures alike: marks the adapter on failure, then
// fills the profile if someone asked for one.
Result<void> BdxWorldStream::finish_stream(Result<void> result, const std::string& stage) {
    if (!result.ok) adapter.failed = true;
    if (!callbacks.on_profile) return result;
    ConversionProfile profile;
    profile.source_id = kBdxId;
    profile.target_id = kMcWorldId;
    // The hooks ran inside the read, so their time is taken out: 500 ms of reading with 180 ms in
    // hooks leaves 320. The test keeps the unsigned difference from wrapping.
    profile.read_ms = whole_milliseconds_of_ns(read_ns > counters.block_write_ns ? read_ns - counters.block_write_ns : 0);
    profile.visit_chunks_ms = whole_milliseconds_of_ns(counters.block_write_ns);
    profile.encode_ms = whole_milliseconds_of_ns(counters.encode_ns);
    profile.leveldb_ms = whole_milliseconds_of_ns(counters.db_save_ns);
    profile.elapsed_ms = whole_milliseconds_of_ns(nanoseconds_since(start));
    profile.payload_bytes = counters.payload_bytes;
    profile.save_batches = counters.db_writes;
    profile.blocks = replayed_blocks;
    profile.non_air_blocks = replayed_blocks;
    profile.total_chunks = written_columns.size();
    // All or nothing: a failed stream reports no completed chunk, even if some were saved.
    profile.completed_chunks = result.ok ? written_columns.size() : 0;
    profile.success = result.ok;
    if (!result.ok) {
        profile.failed_stage = stage;
        profile.error_detail = result.error;
    }
    take_adapter_counters(adapter, profile);
    // On success the adapter takes over the profile and its callback; a failure is reported here
    // at once.
    if (result.ok) {
        adapter.start_profile(std::move(profile), callbacks.on_profile);
        return result;
    }
    try {
        callbacks.on_profile(profile);
    } catch (...) {
        // A report's consumer cannot change the placement's outcome.
    }
    return result;
}

// Serves both summary lines; parse_line picks the fields that differ.
void BdxWorldStream::report_line(const char* head, bool parse_line) const {
    const BdxColdCache& cold = pipeline.cold_cache();
    std::ostringstream line;
    line << head << replayed_blocks;
    if (parse_line) line << " parse_and_write_ms=" << whole_milliseconds_of_ns(nanoseconds_since(start));
    line << " save_batches=" << counters.save_batches << " reloads=" << counters.reloads
         << " save_ms=" << whole_milliseconds_of_ns(counters.save_ns);
    // Left out of the parse line, since the drain has yet to add to these times.
    if (!parse_line) line << " encode_ms=" << whole_milliseconds_of_ns(counters.encode_ns) << " db_save_ms=" << whole_milliseconds_of_ns(counters.db_save_ns);
    line << " save_wait_ms=" << whole_milliseconds_of_ns(counters.save_wait_ns) << " reload_ms=" << whole_milliseconds_of_ns(counters.reload_ns)
         << " db_load_ms=" << whole_milliseconds_of_ns(counters.db_load_ns) << " decode_ms=" << whole_milliseconds_of_ns(counters.decode_ns)
         << " cold_hits=" << counters.cold_hits << " cold_misses=" << counters.cold_misses
         << " cold_evictions=" << cold.evictions() << " cold_peak_mb=" << cold.peak_bytes() / kMiB
         << " cache_chunks=" << settings.cache_chunks;
    platform::diagnostic_line(line.str());
}

}  // namespace korvel
