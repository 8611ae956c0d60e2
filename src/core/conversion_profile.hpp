#pragma once
// The timing and counting record of one conversion or world placement, handed
// to the profile callback when one is set.
#include <cstdint>
#include <string>

#include "core/value_types.hpp"

namespace korvel {

struct ConversionProfile {
    StructureId source_id = 0;
    StructureId target_id = 0;
    std::uint64_t read_ms = 0;
    std::uint64_t visit_chunks_ms = 0;
    std::uint64_t block_entities_ms = 0;
    std::uint64_t encode_ms = 0;
    std::uint64_t leveldb_ms = 0;
    std::uint64_t close_ms = 0;
    std::uint64_t extract_ms = 0;
    std::uint64_t pack_ms = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t save_batches = 0;
    std::uint64_t blocks = 0;
    std::uint64_t batch_chunks = 0;
    std::uint64_t spool_bytes = 0;
    std::uint64_t total_chunks = 0;
    std::uint64_t completed_chunks = 0;
    std::uint64_t non_air_blocks = 0;
    // Blocks the target format has no name for, written as air.
    std::uint64_t unnamed_blocks = 0;
    // Pieces of item data the game has no form for, left out of block
    // entities: items it lacks, enchantments and potions without its ids,
    // contents nested too deep.
    std::uint64_t left_out_item_data = 0;
    // Block entities of the source the target does not keep (conversions).
    std::uint64_t left_out_block_entities = 0;
    ChunkPos failed_chunk;
    bool has_failed_chunk = false;
    bool success = false;
    std::string failed_stage;
    std::string error_detail;
};

}  // namespace korvel
