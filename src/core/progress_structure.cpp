/*
 * Reads chunks and block entities through the wrapped structure while timing each read and ticking
 * the progress callback. A timed read brackets the inner call with two clock readings and adds the
 * difference to the chunk or the entity counter; the visiting forms first take off the time spent
 * in the caller's visitor. Chunk reads also tick: visits tick as each chunk is accepted, map reads
 * tick in one run after they succeed. Block entity reads add time but no ticks, so a chunk read
 * once for blocks and once for entities is counted once.
 */
#include "core/progress_structure.hpp"

#include <chrono>
#include <utility>

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// A difference that is not positive becomes 0, because casting a negative count to unsigned would
// add an enormous time to the counter.
std::uint64_t elapsed_ns(Clock::time_point start, Clock::time_point end) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Visitor times are summed, so calls that overlap on several threads can add up to more than the
// wall time. With 100 ns elapsed and 150 ns in visitors this gives 0, where a plain unsigned
// subtraction would wrap.
std::uint64_t minus_floor_zero(std::uint64_t total, std::uint64_t part) { return total > part ? total - part : 0; }

// Runs the writer's visitor, adding its time to `visitor_ns`.
template <typename Visitor, typename... Args>
Result<void> timed_visit(const Visitor& visitor, std::atomic<std::uint64_t>& visitor_ns, Args&&... args) {
    const auto start = Clock::now();
    // The result is held until the time has been added, so a visitor call that returns a failure
    // is still taken off the source's time.
    auto result = visitor(std::forward<Args>(args)...);
    visitor_ns.fetch_add(elapsed_ns(start, Clock::now()));
    return result;
}

}  // namespace

void ProgressStructure::tick() const {
    if (callbacks_.on_chunk) callbacks_.on_chunk();
}

// Calls on_chunk once per count, since the callback takes no number; the early return spares the
// loop when nothing listens.
void ProgressStructure::tick_unvisited(std::uint64_t count) const {
    if (!callbacks_.on_chunk) return;
    for (std::uint64_t i = 0; i < count; ++i) callbacks_.on_chunk();
}

Result<ChunkDataMap> ProgressStructure::get_chunks(std::span<const ChunkPos> positions) const {
    const auto start = Clock::now();
    auto result = inner_.get_chunks(positions);
    chunk_read_ns_.fetch_add(elapsed_ns(start, Clock::now()));
    // Ticks follow the number of positions asked for, not the entries in the returned map, so a
    // repeated position counts again. A failed read ticks nothing, though its time has been added
    // above.
    if (result.ok) tick_unvisited(positions.size());
    return result;
}

Result<ChunkDataMap> ProgressStructure::get_chunks_primary_layer(std::span<const ChunkPos> positions) const {
    const auto start = Clock::now();
    auto result = inner_.get_chunks_primary_layer(positions);
    chunk_read_ns_.fetch_add(elapsed_ns(start, Clock::now()));
    if (result.ok) tick_unvisited(positions.size());
    return result;
}

// Shared body of the two chunk visits: `visit` starts the inner read with the wrapped visitor. The
// wrapper refers to locals of this call, so the source has to be done with it by the time `visit`
// returns.
template <typename Visitor, typename Visit>
Result<void> ProgressStructure::visit_with_ticks(std::size_t requested, const Visitor& visitor, Visit&& visit) const {
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> visitor_ns{0};
    // An empty visitor stays empty so the source reports it as such.
    Visitor wrapper;
    if (visitor) {
        wrapper = [&](ChunkPos pos, auto&& data) -> Result<void> {
            auto result = timed_visit(visitor, visitor_ns, pos, std::forward<decltype(data)>(data));
            // A chunk the visitor refuses is neither counted nor ticked; its failure goes back to
            // the source unchanged.
            if (result.ok) {
                delivered.fetch_add(1);
                tick();
            }
            return result;
        };
    }
    const auto start = Clock::now();
    auto result = visit(wrapper);
    chunk_read_ns_.fetch_add(minus_floor_zero(elapsed_ns(start, Clock::now()), visitor_ns.load()));
    // Makes up for positions the source passed over: 10 requested and 7 delivered gives 3 more
    // ticks, so a successful visit reaches the requested count. The comparison also keeps the
    // unsigned difference from wrapping when more were delivered than requested.
    if (result.ok && delivered.load() < requested) tick_unvisited(requested - delivered.load());
    return result;
}

Result<void> ProgressStructure::visit_chunks(std::span<const ChunkPos> positions, const ChunkVisitor& visitor) const {
    return visit_with_ticks(positions.size(), visitor,
                            [&](const ChunkVisitor& wrapper) { return inner_.visit_chunks(positions, wrapper); });
}

Result<void> ProgressStructure::visit_chunk_palettes(std::span<const ChunkPos> positions,
                                                     const ChunkPaletteVisitor& visitor) const {
    return visit_with_ticks(positions.size(), visitor, [&](const ChunkPaletteVisitor& wrapper) {
        return inner_.visit_chunk_palettes(positions, wrapper);
    });
}

Result<void> ProgressStructure::visit_chunk_nbt(std::span<const ChunkPos> positions,
                                                const ChunkNbtVisitor& visitor) const {
    std::atomic<std::uint64_t> visitor_ns{0};
    ChunkNbtVisitor wrapper;
    // As in visit_with_ticks, an empty visitor is handed on empty; wrapping it would hide that
    // from the source and end in a call of an empty function.
    if (visitor) {
        wrapper = [&](ChunkPos pos, std::span<const BlockEntity> entities) {
            return timed_visit(visitor, visitor_ns, pos, entities);
        };
    }
    const auto start = Clock::now();
    auto result = inner_.visit_chunk_nbt(positions, wrapper);
    // Charged to the entity counter, with the writer's own work taken off, so chunk and entity
    // waiting stay separate.
    entity_read_ns_.fetch_add(minus_floor_zero(elapsed_ns(start, Clock::now()), visitor_ns.load()));
    return result;
}

Result<BlockEntityMap> ProgressStructure::get_block_entities(std::span<const ChunkPos> positions) const {
    const auto start = Clock::now();
    auto result = inner_.get_block_entities(positions);
    entity_read_ns_.fetch_add(elapsed_ns(start, Clock::now()));
    return result;
}

Result<BlockEntityMap> ProgressStructure::get_block_entities_at(std::span<const ChunkPos> positions,
                                                               const EntityCellTest& wanted) const {
    const auto start = Clock::now();
    auto result = inner_.get_block_entities_at(positions, wanted);
    entity_read_ns_.fetch_add(elapsed_ns(start, Clock::now()));
    return result;
}

Result<BlockEntityMap> ProgressStructure::get_block_entities_charged(std::span<const ChunkPos> positions,
                                                                    const EntityCellTest& wanted,
                                                                    BlockEntityAccount& account) const {
    const auto start = Clock::now();
    auto result = inner_.get_block_entities_charged(positions, wanted, account);
    entity_read_ns_.fetch_add(elapsed_ns(start, Clock::now()));
    return result;
}

}  // namespace korvel
