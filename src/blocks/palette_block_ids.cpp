#include "blocks/palette_block_ids.hpp"

#include "blocks/unknown_block.hpp"

namespace korvel {

std::uint32_t PaletteBlockIds::resolve(RuntimeRegistry& registry, std::uint64_t entry, std::string_view text,
                                       std::uint16_t data) {
    // A palette cannot reach 2^48 entries, so entry and data share one key.
    const std::uint64_t key = (entry << 16) | data;
    if (const auto found = ids_.find(key); found != ids_.end()) return found->second;
    const std::uint32_t id = resolve_block_or_unknown(registry, text, data);
    if (ids_.size() < kMaxCachedPaletteBlocks) ids_.emplace(key, id);
    return id;
}

}  // namespace korvel
