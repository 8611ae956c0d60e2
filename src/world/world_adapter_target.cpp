// The adapter as world target: parallel subchunk encoding, batched payload
// writes and per-chunk block-entity records.
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "core/elapsed_time.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"
#include "platform/diagnostics.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_encoder.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_entity_placement.hpp"
#include "world_storage/stored_subchunk_failure.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace korvel {

namespace {

using Encoded = std::vector<EncodedSubChunkData>;
using Clock = std::chrono::steady_clock;

// Waits for every task, so no worker touches the batch after the call
// returns; the lowest failed slice's message wins. The payloads are then
// copied out of the buffers by the calling thread.
Result<Encoded> join_slices(std::vector<std::future<Result<void>>>& futures,
                            const std::vector<std::unique_ptr<SliceBuffer>>& buffers) {
    // One outcome per future, in submission order, so the index of an outcome is the index of its
    // slice.
    std::vector<Result<void>> outcomes;
    outcomes.reserve(futures.size());
    for (auto& future : futures) {
        try {
            // get() rethrows what the task threw. Catching it for each future, not around the
            // loop, lets the loop go on and wait for the remaining tasks.
            outcomes.push_back(future.get());
        } catch (const std::exception& failure) {
            outcomes.push_back(make_error(std::string("并行编码 subchunk 失败: ") + failure.what()));
        }
    }
    // Checked only after every future has been collected. Outcomes follow the slices' order, so if
    // slices 1 and 3 both failed, slice 1's error is returned.
    for (const auto& outcome : outcomes) {
        if (!outcome.ok) return forward_error<Encoded>(outcome);
    }
    try {
        // The total is summed first so that the joined list is allocated once. Walking the buffers
        // in order puts slice 0's payloads before slice 1's, whichever task finished first.
        std::size_t total = 0;
        for (const auto& buffer : buffers) total += buffer->entries.size();
        Encoded joined;
        joined.reserve(total);
        for (const auto& buffer : buffers) append_slice(*buffer, joined);
        return make_value(std::move(joined));
    } catch (const std::exception& failure) {
        return make_failure<Encoded>(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
}

// A missing child is added as int; an existing int, long, float or double
// keeps its type; any other type makes the NBT library throw std::bad_cast.
void set_position_tag(nbt::tag_compound& compound, const std::string& key, std::int32_t value) {
    compound[key] = value;
}

// Room in the record for `more` bytes, its storage counted as it grows: a
// full record moves into a block twice its size or the size needed.
void make_room(std::vector<std::uint8_t>& record, std::uint64_t more, nbt::TreeAllowance& allowance) {
    // A record of 100 bytes in a block of 100 that needs 10 more grows to max(110, 200) = 200
    // bytes; needing 300 more it grows to max(400, 200) = 400. Doubling keeps many small entities
    // from moving the record each time.
    const std::size_t needed = record.size() + static_cast<std::size_t>(more);
    if (needed <= record.capacity()) return;
    const std::size_t grown = std::max(needed, 2 * record.capacity());
    // The new block is taken before the old one is given back, since reserve holds both while it
    // moves the bytes. The allowance therefore sees the true peak and not just the final size.
    allowance.take(nbt::storage_bytes(grown, 1));
    const std::uint64_t former = nbt::storage_bytes(record.capacity(), 1);
    record.reserve(grown);
    allowance.give_back(former);
}

// The entity's bytes join the record's; its tree, within what the allowance
// has left, is gone before the next entity's is read.
void append_block_entity(const BlockEntity& entity, BlockEntitySource source, nbt::TreeAllowance& allowance,
                         std::vector<std::uint8_t>& record) {
    // The tree is owned here and freed on return, so only one entity's tree from this function
    // exists at a time, while the record keeps growing.
    std::unique_ptr<nbt::tag_compound> compound = compound_within(entity.nbt, allowance);
    if (source == BlockEntitySource::structure) {
        // Only entities from a structure pass through this step. When it yields nothing, the
        // entity adds no bytes and the record stays as it was.
        std::optional<nbt::tag_compound> placed = placed_block_entity(std::move(*compound), entity.position);
        if (!placed) return;
        *compound = std::move(*placed);
    }
    // Set last, so the entity's own position overrides whatever coordinates its stored tags
    // carried, for both sources.
    set_position_tag(*compound, "x", entity.position.x);
    set_position_tag(*compound, "y", entity.position.y);
    set_position_tag(*compound, "z", entity.position.z);
    // The size is counted before anything is written, so make_room can charge the allowance and
    // grow the record first. The tree must not change between the count and the append, which
    // relies on the same number.
    const std::uint64_t count = le_byte_count(*compound);
    make_room(record, count, allowance);
    append_le_bytes(*compound, count, record);
}

// Runs `write` for the chunk's block-entity record; what the NBT library
// throws while the record is built becomes the chunk's failure.
template <typename Write>
auto serialising_record(ChunkPos pos, Write&& write) -> decltype(write()) {
    // Covers all of `write`, including errors thrown while stored entities are read. The result
    // type must be default constructible to a failed state, as only its error text is set below.
    try {
        return write();
    } catch (const std::exception& failure) {
        decltype(write()) failed;
        failed.error = "序列化区块方块实体 NBT (" + std::to_string(pos.x) + ", " + std::to_string(pos.z) +
                       ") 失败: " + failure.what();
        return failed;
    }
}

// Binary search, so `columns` must be sorted by x and then z; in any other order a column that is
// present could be missed. The pointer returned points into the caller's span and is null when the
// position has no column.
const WrittenColumn* column_at(std::span<const WrittenColumn> columns, ChunkPos pos) {
    const auto found = std::lower_bound(columns.begin(), columns.end(), pos, [](const WrittenColumn& column, ChunkPos at) {
        return std::tie(column.pos.x, column.pos.z) < std::tie(at.x, at.z);
    });
    return found != columns.end() && found->pos == pos ? &*found : nullptr;
}

// The block entities the chunks bring to the column; none when none does.
std::span<const BlockEntity> entities_brought(std::span<const ChunkWrite> chunks, ChunkPos pos) {
    // Chunks without entities are passed over, so if a position occurs twice the first one that
    // has entities supplies them. The span returned views the caller's data and is not a copy.
    const auto found = std::find_if(chunks.begin(), chunks.end(), [pos](const ChunkWrite& chunk) {
        return chunk.pos == pos && !chunk.block_entities.empty();
    });
    return found != chunks.end() ? found->block_entities : std::span<const BlockEntity>{};
}

}  // namespace

// Hands out the shared worker pool and replaces it when the wanted worker count changes. The lock
// covers the check and the replacement together, so two concurrent calls cannot both swap the pool
// on the same stale count.
std::shared_ptr<detail::BoundedThreadPool> BedrockWorldAdapter::pool_for(std::size_t workers) const {
    std::lock_guard lock(encode_pool_mutex_);
    if (!encode_pool || encode_pool_workers != workers) {
        // A call still using the old pool keeps it alive until it is done.
        encode_pool = std::make_shared<detail::BoundedThreadPool>(workers, workers);
        encode_pool_workers = workers;
    }
    return encode_pool;
}

// Gives the encoder a way to fetch what the world already stores, needed only when a placement box
// limits the write and the world is not new. The callback captures `this`, so the adapter must
// outlive the returned merge.
std::optional<SubChunkMerge> BedrockWorldAdapter::merge_with_world() const {
    if (!placement_box || new_world) return std::nullopt;
    using Stored = std::optional<SubChunkBlocks>;
    return SubChunkMerge{*placement_box, [this](SubChunkPos pos) -> Result<Stored> {
                             auto payload = load_subchunk_payload(pos);
                             if (!payload.ok) return forward_error<Stored>(payload);
                             // A subchunk the world does not store is a success with no value,
                             // kept apart from a failed read or decode, which stops the encoding.
                             if (!payload.value) return make_value(Stored{});
                             auto decoded = decode_subchunk(pos, *payload.value);
                             if (!decoded.ok) return forward_error<Stored>(decoded);
                             return make_value(Stored(std::move(decoded.value)));
                         }};
}

Result<Encoded> BedrockWorldAdapter::encode_chunks(std::span<const ChunkWrite> chunks) const {
    if (!is_world_open()) return make_failure<Encoded>(kWorldNotOpen);
    // The context below points into this local and views `chunks`, and the worker tasks capture
    // the context by reference. All three must stay alive until the last task is done.
    const std::optional<SubChunkMerge> merge = merge_with_world();
    const EncodingContext context{chunks, Delvane::BlockResolverCache::current().resolveAirRuntimeId(),
                                  merge ? &*merge : nullptr};
    // Every chunk is checked before any work starts, so a null one fails the whole call and no
    // task has to deal with it.
    for (const ChunkWrite& record : chunks) {
        if (record.data == nullptr) return make_failure<Encoded>("chunk write is empty");
    }
    if (chunks.empty()) return make_value(Encoded{});
    const std::size_t workers = chunks.size() == 1 ? 1 : encode_worker_count(encode_thread_setting(threads), chunks.size());
    // A single slice is encoded on the calling thread, without the pool or the reusable buffers.
    // One chunk always goes this way, whatever the thread setting.
    if (workers == 1) return encode_chunk(context, 0, chunks.size());

    std::vector<std::unique_ptr<SliceBuffer>> buffers = take_slice_buffers(workers);
    std::vector<std::future<Result<void>>> futures;
    futures.reserve(workers);
    Result<Encoded> result;
    try {
        const std::shared_ptr<detail::BoundedThreadPool> pool = pool_for(workers);
        // Slices are contiguous half-open ranges. Sizes of 3, 3 and 2 for eight chunks give [0,3),
        // [3,6) and [6,8), so joining them in order keeps the chunks' order.
        std::size_t first = 0;
        const std::vector<std::size_t> sizes = encode_slice_sizes(chunks.size(), workers);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::size_t end = first + sizes[i];
            // Each task writes to a buffer of its own, so the workers need no lock among
            // themselves. The raw pointer stays valid because `buffers` owns the object until
            // after the join.
            SliceBuffer* buffer = buffers[i].get();
            futures.push_back(
                pool->submit([&context, first, end, buffer] { return encode_chunk_into(context, first, end, *buffer); }));
            first = end;
        }
        result = join_slices(futures, buffers);
    } catch (const std::exception& failure) {
        // Reached, for example, when a later submit throws while earlier tasks are still running.
        // They use the context and the buffers by address, so they have to finish before either
        // goes away.
        for (auto& future : futures) future.wait();
        result = make_failure<Encoded>(std::string("并行编码 subchunk 失败: ") + failure.what());
    }
    // Runs after success and failure alike, and only once no task can still write to a buffer. The
    // payloads in `result` are already separate from the buffers by now.
    return_slice_buffers(std::move(buffers));
    return result;
}

// Hands out `count` buffers, kept ones first and new ones for the shortfall: asked for 4 with 3
// kept, it takes those 3 and makes 1. A buffer taken leaves the shared list, so two concurrent
// calls never hold the same one.
std::vector<std::unique_ptr<SliceBuffer>> BedrockWorldAdapter::take_slice_buffers(std::size_t count) const {
    std::vector<std::unique_ptr<SliceBuffer>> taken;
    taken.reserve(count);
    std::lock_guard lock(encode_pool_mutex_);
    while (taken.size() < count && !slice_buffers_.empty()) {
        taken.push_back(std::move(slice_buffers_.back()));
        slice_buffers_.pop_back();
    }
    while (taken.size() < count) taken.push_back(std::make_unique<SliceBuffer>());
    return taken;
}

// Takes ownership of the buffers and keeps at most kMaxEncodeWorkers of them for later calls.
// Those beyond the limit are freed with the parameter.
void BedrockWorldAdapter::return_slice_buffers(std::vector<std::unique_ptr<SliceBuffer>> buffers) const noexcept {
    std::lock_guard lock(encode_pool_mutex_);
    try {
        for (auto& buffer : buffers) {
            // Emptied before it can be reused, since join_slices gathers the entries of every
            // buffer it is given; leftovers would end up among the next call's payloads.
            buffer->clear();
            if (slice_buffers_.size() < kMaxEncodeWorkers) slice_buffers_.push_back(std::move(buffer));
        }
    } catch (...) {
        // Out of memory for the list: the buffers are simply freed.
    }
}

Result<void> BedrockWorldAdapter::save_subchunk_payloads(std::vector<EncodedSubChunkData> payloads,
                                                         std::span<const ChunkWrite> chunks) {
    if (!is_world_open()) return make_error(kWorldNotOpen);
    // Derived while `payloads` is still whole, before save_column moves the bytes out. The loop
    // below needs the columns in ascending x, then z, with one column for each position among the
    // payloads.
    const std::vector<WrittenColumn> columns = written_columns(payloads);
    // In the columns' order, so that each column's payloads lie together.
    std::stable_sort(payloads.begin(), payloads.end(), [](const EncodedSubChunkData& a, const EncodedSubChunkData& b) {
        return std::tie(a.x, a.z) < std::tie(b.x, b.z);
    });
    // One forward walk splits the sorted list. Payloads at (0,0), (0,0) and (0,1) give the first
    // column a span of two and the second a span of one, with `first` always at the start of the
    // next column.
    auto first = payloads.begin();
    for (const WrittenColumn& column : columns) {
        const auto end = std::find_if(first, payloads.end(), [&column](const EncodedSubChunkData& payload) {
            return payload.x != column.pos.x || payload.z != column.pos.z;
        });
        // Each column is a write of its own. The first failure ends the call, and columns saved
        // before it stay in the world.
        if (auto saved = save_column(column, std::span(first, end), entities_brought(chunks, column.pos)); !saved.ok) {
            return saved;
        }
        first = end;
    }
    // Chunks that bring entities but produced no payload have no column above, so their entities
    // are saved here with an empty payload span. Without this pass they would be lost.
    for (const ChunkWrite& chunk : chunks) {
        if (chunk.block_entities.empty() || column_at(columns, chunk.pos) != nullptr) continue;
        if (auto saved = save_column(WrittenColumn{chunk.pos, 0}, {}, chunk.block_entities); !saved.ok) return saved;
    }
    return make_ok();
}

// Builds the column's entity record first and then writes it with the payloads in one batch. A
// record that cannot be built therefore fails the column before any of its blocks are written.
Result<void> BedrockWorldAdapter::save_column(const WrittenColumn& column, std::span<EncodedSubChunkData> payloads,
                                              std::span<const BlockEntity> entities) {
    std::vector<Delvane::BlockEntityRecordWrite> records;
    // A column without entities of its own changes its record only where it
    // replaces stored cells, which a new world has none of.
    if (!entities.empty() || keeps_stored_world()) {
        // A fresh allowance for each column, so memory used for one column does not reduce what
        // the next may use.
        nbt::TreeAllowance allowance(soft_memory_budget);
        auto record = placed_record(column, entities, allowance);
        if (!record.ok) return forward_error<void>(record);
        // No value means the stored record is left alone, and nothing is added to the batch. An
        // empty record is still added, because it stands for a deletion.
        if (record.value) records.push_back({column.pos.x, column.pos.z, std::move(*record.value)});
    }
    std::vector<Delvane::SubChunkPayloadWrite> writes;
    writes.reserve(payloads.size());
    // The bytes are moved out, so the caller's payloads are left without their data and cannot be
    // saved a second time.
    for (EncodedSubChunkData& item : payloads) {
        writes.push_back({item.x, item.y, item.z, 0, std::move(item.payload)});
    }
    const auto saved = world->saveSubChunkPayloadsBatch(writes, records);
    if (!saved.ok) return make_error(saved.error);
    return make_ok();
}

// Saves one chunk without entities. The record only borrows `data`, which is enough because the
// save is complete when save_chunks returns.
Result<void> BedrockWorldAdapter::save_chunk(ChunkPos pos, const ChunkData& data) {
    const ChunkWrite record{pos, &data};
    return save_chunks(std::span<const ChunkWrite>(&record, 1));
}

Result<void> BedrockWorldAdapter::save_chunks(std::span<const ChunkWrite> chunks) {
    const auto t0 = Clock::now();
    // A failed encode returns before anything is written and before any of the save counters
    // change.
    Result<Encoded> encoded = encode_chunks(chunks);
    if (!encoded.ok) return forward_error<void>(encoded);
    return save_encoded_chunks(chunks, std::move(encoded.value), milliseconds_between(t0, Clock::now()));
}

// For callers that hold only payloads. The placeholder chunks carry no entities, so they add no
// writes; their number serves just the profile line.
Result<void> BedrockWorldAdapter::save_encoded_chunks(std::size_t chunk_count, Encoded payloads,
                                                      double encode_time_ms) {
    const std::vector<ChunkWrite> without_entities(chunk_count);
    return save_encoded_chunks(std::span<const ChunkWrite>(without_entities), std::move(payloads), encode_time_ms);
}

Result<void> BedrockWorldAdapter::save_encoded_chunks(std::span<const ChunkWrite> chunks, Encoded payloads,
                                                      double encode_time_ms) {
    const std::size_t chunk_count = chunks.size();
    const bool detail_profile = platform::profile_detail_enabled();
    std::uint64_t bytes = 0;
    // Bytes and subchunks are counted before the payloads are moved into the save, after which the
    // list can no longer be read.
    for (const auto& item : payloads) bytes += item.payload.size();
    const std::size_t subchunks = payloads.size();
    const auto t2 = Clock::now();
    Result<void> saved = save_subchunk_payloads(std::move(payloads), chunks);
    const auto t3 = Clock::now();

    const double write_time = milliseconds_between(t2, t3);
    // The counters grow whether or not the save succeeded, so a failed batch still counts its
    // time, its bytes and one batch.
    encode_ms += whole_milliseconds(encode_time_ms);
    leveldb_ms += whole_milliseconds(write_time);
    payload_bytes += bytes;
    save_batches += 1;
    if (detail_profile) {
        std::ostringstream line;
        line << "world_save_chunks_profile chunks=" << chunk_count << " subchunks=" << subchunks
             << " encode_ms=" << encode_time_ms << " leveldb_ms=" << write_time;
        platform::diagnostic_line(line.str());
    }
    return saved;
}

std::vector<std::uint8_t> build_block_entity_record(std::span<const BlockEntity> entities, BlockEntitySource source,
                                                    nbt::TreeAllowance& allowance) {
    // Stays empty for entities that come from the world, and the loop reads empty as nothing
    // superseded. For a structure it holds one flag per entity, by index.
    std::vector<bool> superseded;
    if (source == BlockEntitySource::structure) {
        // Charges one index per entity to the allowance while the superseded ones are worked out,
        // and releases it at the end of this block, before the record starts to grow.
        const nbt::HeldBytes order(allowance, nbt::storage_bytes(entities.size(), sizeof(std::size_t)));
        superseded = superseded_at_their_cells(entities);
    }
    std::vector<std::uint8_t> record;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        // Entities without NBT bytes are skipped, so the record can come out empty even when
        // `entities` is not. The others are appended in their given order, with nothing between
        // them.
        if (entities[i].nbt.empty() || (!superseded.empty() && superseded[i])) continue;
        append_block_entity(entities[i], source, allowance, record);
    }
    return record;
}

std::vector<std::uint8_t> build_block_entity_record(std::span<const BlockEntity> entities, BlockEntitySource source,
                                                    std::uint64_t max_tree_bytes) {
    // The limit covers this one record: the trees read for it and the record's own storage draw on
    // the same allowance.
    nbt::TreeAllowance allowance(max_tree_bytes);
    return build_block_entity_record(entities, source, allowance);
}

// True when a write must respect what the world already holds. merge_with_world tests the same
// condition, so blocks and entities have to change together if the rule does.
bool BedrockWorldAdapter::keeps_stored_world() const { return placement_box.has_value() && !new_world; }

// Marks each subchunk the placement box touches, with bit 0 for kLowestSubChunkY. A box from y = 0
// to y = 20 covers subchunks 0 and 1 and sets bits 0 - kLowestSubChunkY and 1 - kLowestSubChunkY.
std::uint32_t BedrockWorldAdapter::box_subchunks_to_clear() const {
    if (!keeps_stored_world()) return 0;
    // Rounds down, so y = -1 belongs to subchunk -1 and not 0. Clamping to the world's height
    // keeps the shifts in range, and a box wholly outside it leaves `lowest` above `highest` and
    // returns 0.
    const std::int64_t lowest = std::max<std::int64_t>(floor_div16(placement_box->min_y), kLowestSubChunkY);
    const std::int64_t highest = std::min<std::int64_t>(floor_div16(placement_box->max_y), kHighestSubChunkY);
    std::uint32_t bits = 0;
    for (std::int64_t y = lowest; y <= highest; ++y) bits |= std::uint32_t{1} << (y - kLowestSubChunkY);
    return bits;
}

// The chunk's stored entities, one to a cell, within `allowance`; none when
// the world keeps nothing of what it stores.
Result<std::vector<BlockEntity>> BedrockWorldAdapter::stored_block_entities(ChunkPos pos,
                                                                            nbt::TreeAllowance& allowance) const {
    using Entities = std::vector<BlockEntity>;
    if (!keeps_stored_world()) return make_value(Entities{});
    // Starts as a successful empty list, which is what the caller gets if the visitor is never
    // called.
    Result<Entities> read = make_value(Entities{});
    const auto visited = world->visitNbt(pos, [&](std::span<const std::uint8_t> record) {
        read = read_block_entity_record(pos, record, allowance);
    });
    // Two separate failures: the world could not be read, or the record was read but its contents
    // were not accepted. The second comes back through `read`.
    if (!visited.ok) return make_failure<Entities>(visited.error);
    return read;
}

Result<void> BedrockWorldAdapter::save_block_entity_record(ChunkPos pos, std::span<const std::uint8_t> record) {
    const auto saved = world->saveNbt(pos, record);
    if (!saved.ok) return make_error(saved.error);
    return make_ok();
}

// The cells a write replaced lose their stored entities: a placed block
// brings its own entity, or none, whether or not the structure has any
// entity in that chunk. The placed entities join the stored ones the written
// blocks left, each placed one replacing a stored one at its position. The
// stored record, the entities read from it and both records built count in
// `allowance` beside the records it already holds. A record left empty is deleted.
Result<std::optional<std::vector<std::uint8_t>>> BedrockWorldAdapter::placed_record(
    const WrittenColumn& column, std::span<const BlockEntity> entities, nbt::TreeAllowance& allowance) {
    using Record = std::optional<std::vector<std::uint8_t>>;
    // A separate lambda so that its locals, the stored entities and the partial records, are
    // destroyed when it returns, before the accounting below gives their bytes back.
    const auto build = [&]() -> Result<Record> {
        std::vector<std::uint8_t> placed = build_block_entity_record(entities, BlockEntitySource::structure, allowance);
        auto stored = stored_block_entities(column.pos, allowance);
        if (!stored.ok) return forward_error<Record>(stored);
        // Taken now because the list is moved away next. Comparing sizes is enough to detect a
        // change, as the filter is only expected to drop entities: 5 stored and 3 kept means the
        // record must be rebuilt.
        const std::size_t before = stored.value.size();
        std::vector<BlockEntity> kept =
            keeps_stored_world() ? entities_not_replaced(*placement_box, column, std::move(stored.value))
                                 : std::move(stored.value);
        if (placed.empty()) {
            // Nothing placed and nothing replaced keeps the chunk's record as it was.
            if (kept.size() == before) return make_value(Record{});
            // Reached when entities were dropped and none placed. If none are kept either, this
            // builds an empty record, which differs from no value: it removes the stored one.
            return make_value(Record(build_block_entity_record(kept, BlockEntitySource::world, allowance)));
        }
        std::vector<std::uint8_t> record =
            build_block_entity_record(entities_beside(entities, std::move(kept)), BlockEntitySource::world, allowance);
        // With nothing kept beside them the placed bytes are stored as they are, not copied.
        if (record.empty()) return make_value(Record(std::move(placed)));
        // The kept entities come first and the placed bytes follow. Room is made through the
        // allowance, so the insert does not reallocate outside its count.
        make_room(record, placed.size(), allowance);
        record.insert(record.end(), placed.begin(), placed.end());
        return make_value(Record(std::move(record)));
    };
    // The caller may already hold bytes in this allowance, so only what was taken after this point
    // is given back.
    const std::uint64_t held_before = allowance.taken();
    return serialising_record(column.pos, [&]() -> Result<Record> {
        Result<Record> built = build();
        // What the build read and made is gone with it; the record stays held
        // until its column is written.
        allowance.give_back(allowance.taken() - held_before);
        // The record is charged by its capacity, not its size, because that is the memory it
        // really occupies.
        if (built.ok && built.value) allowance.take(nbt::storage_bytes(built.value->capacity(), 1));
        return built;
    });
}

// Saves entities alone, without a block write, through the same merge with stored entities that
// save_column uses. No value from placed_record means there is nothing to change, and the call
// succeeds without touching the world.
Result<void> BedrockWorldAdapter::save_block_entities(ChunkPos pos, std::span<const BlockEntity> entities) {
    if (!is_world_open()) return make_error(kWorldNotOpen);
    nbt::TreeAllowance allowance(soft_memory_budget);
    auto record = placed_record(WrittenColumn{pos, 0}, entities, allowance);
    if (!record.ok) return forward_error<void>(record);
    if (!record.value) return make_ok();
    return save_block_entity_record(pos, *record.value);
}

Result<SubChunkBlocks> BedrockWorldAdapter::decode_subchunk(SubChunkPos pos,
                                                            std::span<const std::uint8_t> payload) const {
    if (!is_world_open()) return make_failure<SubChunkBlocks>(kWorldNotOpen);
    auto decoded = Delvane::decodeSubChunkPayload(payload, Delvane::SubChunkEncoding::disk,
                                                  korvel::kLowestBlockY, korvel::kHighestBlockY);
    if (!decoded.ok) return make_failure<SubChunkBlocks>(Delvane::undecodableSubChunkText(pos, payload, decoded.error));
    const auto& layers = decoded.value.layers();
    // The sizes are checked before copying, because the destination layers have a fixed size and a
    // longer source would write past their end.
    if (layers.empty() || layers[0].size() != kSubChunkVolume) {
        return make_failure<SubChunkBlocks>("解码 subchunk 失败: layer 0 方块数量不是 4096");
    }
    // A second layer that is absent or present but empty is accepted and read as air throughout;
    // one that is partly filled is an error.
    const bool has_second = layers.size() > 1 && !layers[1].empty();
    if (has_second && layers[1].size() != kSubChunkVolume) {
        return make_failure<SubChunkBlocks>("解码 subchunk 失败: layer 1 方块数量不是 4096");
    }
    SubChunkBlocks blocks;
    std::copy(layers[0].begin(), layers[0].end(), blocks.layers[0].begin());
    if (has_second) {
        std::copy(layers[1].begin(), layers[1].end(), blocks.layers[1].begin());
    } else {
        // Filled with the runtime id of air and not left as it is, so callers can read both layers
        // without asking whether the second was stored.
        blocks.layers[1].fill(Delvane::BlockResolverCache::current().resolveAirRuntimeId());
    }
    return make_value(std::move(blocks));
}

Result<std::optional<std::vector<std::uint8_t>>> BedrockWorldAdapter::load_subchunk_payload(SubChunkPos pos) const {
    using Payload = std::optional<std::vector<std::uint8_t>>;
    if (!is_world_open()) return make_failure<Payload>(kWorldNotOpen);
    auto loaded = world->loadSubChunkPayload(pos);
    // A failed read is an error, while a subchunk that is not stored is a success without a value;
    // merge_with_world depends on that difference.
    if (!loaded.ok) return make_failure<Payload>(loaded.error);
    return make_value(std::move(loaded.value));
}

}  // namespace korvel
