#pragma once
// The Litematic writer's palette and packed words from a structure's
// materialised chunks. The blocks are walked in file order (y, then z, x
// fastest) in units of whole words, on a worker pool when there is one: a
// first walk lists each unit's runtime ids in order of first appearance, which
// gives the palette in the order a single walk would; a second packs each
// unit's entries into its own words.
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"
#include "core/output_progress.hpp"
#include "core/thread_pool.hpp"
#include "core/value_types.hpp"
#include "formats/common/java_entity_overrides.hpp"

namespace korvel {

// Java-edition states in order of first appearance, air first; each runtime
// id is turned into a state once and then found in a flat table. A runtime id
// with no Java-edition state (a block the Java edition has no name for) is air.
class LitematicPalette {
public:
    explicit LitematicPalette(const RuntimeRegistry& registry);

    // Adds the state of a runtime id unless its palette key is in already.
    void add(std::uint32_t runtime_id);
    // The index of a state, added unless its palette key is in already.
    std::uint32_t add_state(BlockState state);
    // The index of a runtime id that was added.
    std::uint32_t index_of(std::uint32_t runtime_id) const {
        return runtime_id < by_runtime_id_.size() ? by_runtime_id_[runtime_id] : large_ids_.at(runtime_id);
    }
    const std::vector<BlockState>& states() const { return states_; }
    // The added runtime ids that have no Java-edition state, in order of addition.
    const std::vector<std::uint32_t>& unnamed_ids() const { return unnamed_ids_; }

private:
    static constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    // Registry ids are dense; a stray larger id goes to a map.
    static constexpr std::uint32_t kFlatLimit = 1u << 22;

    const RuntimeRegistry& registry_;
    std::vector<std::uint32_t> by_runtime_id_;
    std::unordered_map<std::uint32_t, std::uint32_t> large_ids_;
    std::unordered_map<std::string, std::uint32_t> by_key_;
    std::vector<BlockState> states_;
    std::vector<std::uint32_t> unnamed_ids_;
};

struct PackedLitematicBlocks {
    LitematicPalette palette;
    std::vector<std::uint64_t> words;
    // Blocks of the palette's unnamed ids, written as air.
    std::uint64_t unnamed_blocks = 0;
};

// Layer 0 of `chunks` over the structure of `size`; absent subchunks are air.
// The places of `overrides` take their state instead of their runtime id's.
// Without a pool every unit is walked on the calling thread. Each unit of each
// of the two walks is reported to `progress` when done.
PackedLitematicBlocks pack_litematic_blocks(const ChunkDataMap& chunks, const RuntimeRegistry& registry,
                                            const Size& size, detail::BoundedThreadPool* pool,
                                            const JavaEntityOverrides& overrides, OutputProgress& progress);

// Entries a unit of the walks holds: a multiple of 64, so every unit but the
// last ends on a word border whatever the bit width.
inline constexpr std::uint64_t kLitematicUnitEntries = std::uint64_t{1} << 18;

// The units of the walks over a structure of `size`.
inline std::uint64_t litematic_unit_count(const Size& size) {
    return (static_cast<std::uint64_t>(saturating_volume(size)) + kLitematicUnitEntries - 1) / kLitematicUnitEntries;
}

}  // namespace korvel
