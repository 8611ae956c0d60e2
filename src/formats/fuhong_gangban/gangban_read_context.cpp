/*
 * Holds the checks and placement steps that the passes of one read share. A pass parses the
 * document and feeds each entry to a callback; the blocks' box is then adopted as size and origin,
 * and after that blocks are placed relative to that origin. Adopting must come before placing,
 * since place() subtracts whatever origin the context holds at that moment.
 */
#include "formats/fuhong_gangban/gangban_read_context.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "core/format_ids.hpp"

namespace korvel {
namespace {

std::int32_t box_span(std::int32_t minimum, std::int32_t maximum) {
    const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
    // Both corners belong to the box, so the size is span + 1, and the limit stops one short of
    // the int32 maximum to leave room for it. From -3 to 4 the span is 7 and the size 8.
    if (span < 0 || span > std::numeric_limits<std::int32_t>::max() - 1) {
        throw std::runtime_error("structure bounds exceed int32 dimensions");
    }
    return static_cast<std::int32_t>(span + 1);
}

std::int32_t local_axis(std::int32_t world, std::int32_t origin) {
    const std::int64_t local = static_cast<std::int64_t>(world) - origin;
    if (local < std::numeric_limits<std::int32_t>::min() || local > std::numeric_limits<std::int32_t>::max()) {
        throw std::runtime_error("local block coordinate exceeds int32");
    }
    return static_cast<std::int32_t>(local);
}

}  // namespace

Size gangban_bounds_size(const BlockBounds& box) {
    if (!box.has_any) throw std::runtime_error("structure has no blocks");
    return Size{box_span(box.min.x, box.max.x), box_span(box.min.y, box.max.y), box_span(box.min.z, box.max.z)};
}

void check_palette_index(std::int32_t index, std::uint64_t palette_length, std::uint64_t block_number) {
    // The sign is tested first, because a negative index cast to uint64 would become a huge
    // number.
    if (index < 0 || static_cast<std::uint64_t>(index) >= palette_length) {
        throw std::runtime_error("block index " + std::to_string(block_number) + " palette index " +
                                 std::to_string(index) + " is out of range");
    }
}

BlockPos local_block_position(BlockPos world, BlockPos origin) {
    return BlockPos{local_axis(world.x, origin.x), local_axis(world.y, origin.y), local_axis(world.z, origin.z)};
}

LastTwoEntries keep_last_two_entries(const GangBanReadContext& context) {
    LastTwoEntries kept;
    context.parse([&](std::uint64_t, nlohmann::json&& entry) {
        // Swapped, not moved: the entry dropped goes back to the parser for reuse.
        std::swap(kept.previous, kept.last);
        std::swap(kept.last, entry);
        ++kept.count;
    });
    return kept;
}

void GangBanReadContext::parse(const RootEntryCallback& callback) const {
    parse_gangban_file(input, id == kGangBanV7Id, callback, element_limit);
}

void GangBanReadContext::adopt_box(const BlockBounds& box) {
    set_size(gangban_bounds_size(box));
    origin = box.min;
}

void GangBanReadContext::set_size(Size size) {
    store.base_size = size;
    store.size = size;
}

void GangBanReadContext::place(GangBanBlock block, BlockEntityRule rule) {
    const BlockPos local = local_block_position(block.position, origin);
    store.set_block(local, block.runtime_id);
    if (!block.block_entity) return;
    // Blocks without an entity have already returned, so they do not claim the position. The rule
    // governs the block entity alone: set_block has run by now for every block.
    if (rule == BlockEntityRule::first_wins && !block_entity_positions.insert(local).second) return;
    store.set_block_entity(local, std::move(*block.block_entity));
}

}  // namespace korvel
