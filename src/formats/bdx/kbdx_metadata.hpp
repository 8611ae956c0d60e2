#pragma once
// The JSON metadata of a KBDX file: its palette (block names by number) and
// its block entities (NBT bytes by position in the records' coordinates).
#include <cstdint>
#include <map>
#include <string>

#include "formats/bdx/bdx_block_entity_store.hpp"
#include "platform/default_memory_budget.hpp"
#include "platform/result.hpp"

namespace korvel {

struct KbdxMetadata {
    std::map<std::uint32_t, std::string> palette;
    BdxBlockEntityMap block_entities;
};

// Parses text, which is released before returning. A root that is no object
// and a palette without entries are failed results; the nesting limit and the
// JSON library's syntax errors are thrown.
// The text, its document, each block entity's tree while it is made and the
// entities kept count together against max_bytes (the call's budget); past it
// the tree refusal is thrown.
Result<KbdxMetadata> parse_kbdx_metadata(std::string text, std::uint64_t max_bytes = kDefaultSoftMemoryBudget);

}  // namespace korvel
