#pragma once
// The Schem structure's own road into a world: the block data is read once,
// sixteen layers (a slab) at a time, each slab turned into one subchunk per
// chunk column on a worker pool and saved chunk row by chunk row.
#include <cstdint>
#include <string>
#include <vector>

#include "core/kept_bytes.hpp"
#include "core/options.hpp"
#include "platform/result.hpp"
#include "core/value_types.hpp"
#include "formats/schem/schem_block_entities.hpp"
#include "formats/schem/schem_encoded_reader.hpp"
#include "formats/schem/schem_row_index.hpp"
#include "core/world_target.hpp"

namespace korvel {

class SchemStructure;

// Workers of the materialise pool for task_count chunk columns: the request
// when non-zero, else KORVEL_SCHEM_MATERIALIZE_THREADS (a whole decimal
// number), else 2; 0 means 1; never more than the tasks or 8.
std::uint64_t schem_materialize_thread_count(std::uint64_t task_count, std::uint64_t requested);

class SchemWorldStream {
public:
    SchemWorldStream(const SchemStructure& structure, WorldTarget& target, SubChunkPos origin,
                     WorldWriteOptions callbacks);

    // Chooses the road (direct from the source, direct from the spool, or the
    // generic pipeline after a fallback spool when needed) and runs it.
    Result<void> run();

private:
    Result<void> run_direct();
    Result<void> stream_blocks();
    Result<void> save_block_entities();
    // Rewrites deferred block data into a spool file with a row index, so the
    // generic pipeline can read it by rows; the structure becomes spooled.
    Result<void> write_fallback_spool();
    Result<void> spool_deferred_block_data(schem::LimitedEncodedReader& reader, std::ostream& out,
                                           std::uint64_t& written, schem::RowIndex& index);
    // The slab streaming over either reader; source names it in the profile
    // line. Notes the cells of blocks that keep part of themselves in their
    // Bedrock entity as it goes.
    Result<void> stream_schem_slabs(schem::VarintSource& reader, const char* source);

    const SchemStructure& structure_;
    WorldTarget& target_;
    SubChunkPos origin_;
    WorldWriteOptions callbacks_;
    // Found while the blocks stream, so their entities need no second read;
    // they share what the structure's block entities leave of the budget.
    KeptBytes kept_cells_{"Schem block entities"};
    schem::EntityBlockCells entity_cells_{kept_cells_};
};

}  // namespace korvel
