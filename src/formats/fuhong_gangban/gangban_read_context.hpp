#pragma once
// What the passes of one GangBan read share: the document, the store being
// filled, the origin of the local grid, and the rules every layout follows
// for box sizes, palette indices and placing a block.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/palette_block_ids.hpp"
#include "core/sparse_block_store.hpp"
#include "core/value_types.hpp"
#include "formats/fuhong_gangban/gangban_block_entities.hpp"
#include "formats/fuhong_gangban/gangban_input_stream.hpp"
#include "formats/common/json_value_helpers.hpp"

namespace korvel {

class RuntimeRegistry;

// One parsed block at its world position.
struct GangBanBlock {
    BlockPos position;
    std::uint32_t runtime_id = 0;
    std::optional<BlockEntityBytes> block_entity;
};

// Which block entity a position keeps when several blocks there carry one.
enum class BlockEntityRule { last_wins, first_wins };

struct GangBanReadContext {
    RuntimeRegistry& registry;
    SparseBlockStore& store;
    GangBanInput input;
    StructureId id;
    // Bytes one root entry (or block array) may weigh while it is built.
    std::uint64_t element_limit;
    // Bytes the tag tree of one block-entity text may take: the call's budget.
    std::uint64_t max_tree_bytes;
    // World position of local (0, 0, 0).
    BlockPos origin{};
    std::set<BlockPos, BlockPosLess> block_entity_positions{};
    // Palette texts resolved so far, for every pass.
    PaletteBlockIds palette_ids{};

    // One pass over a root-array document (inflated for V7).
    void parse(const RootEntryCallback& callback) const;
    // The box becomes the store's size and its low corner the origin.
    void adopt_box(const BlockBounds& box);
    void set_size(Size size);
    // Stores the block at its world position minus the origin.
    void place(GangBanBlock block, BlockEntityRule rule);
};

// The count of root entries and the last two of them, from one pass.
struct LastTwoEntries {
    std::uint64_t count = 0;
    nlohmann::json previous;
    nlohmann::json last;
};
LastTwoEntries keep_last_two_entries(const GangBanReadContext& context);

// The size of a box; throws "structure has no blocks" or "structure bounds exceed int32 dimensions".
Size gangban_bounds_size(const BlockBounds& box);
void check_palette_index(std::int32_t index, std::uint64_t palette_length, std::uint64_t block_number);
// world − origin per axis; throws "local block coordinate exceeds int32".
BlockPos local_block_position(BlockPos world, BlockPos origin);

// Runs body and puts the prefix describe() makes + ": " in front of the text
// of anything it throws. The prefix is made only then: most bodies run once a
// block, and a text a block would cost more than the block.
template <typename Describe, typename Body>
void with_prefix(Describe&& describe, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        throw std::runtime_error(describe() + ": " + error.what());
    }
}

// A prefix naming an element by its index: "block index 7".
inline auto indexed(const char* label, std::uint64_t index) {
    return [label, index] { return std::string(label) + " " + std::to_string(index); };
}

// The passes of each layout; each throws std::exception on failure.
void read_gangban_objects(GangBanReadContext& context);
void read_gangban_chunked(GangBanReadContext& context);
void read_gangban_stream(GangBanReadContext& context);

}  // namespace korvel
