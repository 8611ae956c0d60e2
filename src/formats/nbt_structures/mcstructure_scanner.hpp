#pragma once
// The one-pass walk of an MCStructure document (little-endian NBT): the block
// index layers go from the stream into compact arrays, palette entries and
// block entities are built as small tag trees, everything else is skipped by
// its byte counts.
#include <cstdint>
#include <istream>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"
#include "core/value_types.hpp"
#include "formats/nbt_structures/mcstructure_block_index_layer.hpp"
#include "platform/result.hpp"

namespace korvel {

struct McStructureContent {
    Size base_size;
    BlockIndexLayer primary_indices;
    BlockIndexLayer secondary_indices;
    std::vector<std::uint32_t> palette_runtime_ids;
    // Keyed by block index; one compound as little-endian NBT with an empty name.
    std::unordered_map<std::int32_t, std::vector<std::uint8_t>> block_entity_bytes;
};

// Empties the content (the layers keep their form), walks the document and
// checks that its parts fit together. Structural faults come back as
// messages; malformed bytes and a tag tree past `max_tree_bytes` raise
// nbt::io::input_error.
Result<void> scan_mcstructure(std::istream& in, RuntimeRegistry& registry, McStructureContent& content,
                              std::uint64_t max_tree_bytes);

}  // namespace korvel
