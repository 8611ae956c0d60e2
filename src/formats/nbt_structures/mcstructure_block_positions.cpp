#include "formats/nbt_structures/mcstructure_block_positions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "formats/common/block_entities_by_chunk.hpp"
#include "formats/common/held_block_entities.hpp"
#include "nbt/tag_compound.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_entity_placement.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// Decimal digits of the largest block index (an int32 volume).
constexpr unsigned kMaxIndexDigits = 10;
// Bits below the padded digits that hold the text's length.
constexpr unsigned kDigitCountBits = 4;
// Trees alive at once while an index is written: the compound kept from an
// earlier entity of the same index, the one just read and its Bedrock form.
constexpr std::uint64_t kTreesHeldAtOnce = 3;

// Decimal texts compare byte by byte as their digits padded on the right to
// the longest length do, a text before any longer one it begins ("1" before
// "10" before "9").
std::uint64_t decimal_key_order(std::uint32_t index) {
    unsigned digits = 1;
    for (std::uint32_t rest = index; rest >= 10; rest /= 10) ++digits;
    std::uint64_t padded = index;
    for (unsigned place = digits; place < kMaxIndexDigits; ++place) padded *= 10;
    return (padded << kDigitCountBits) | digits;
}

BlockPos position_of_index(std::uint32_t index, const Size& size) {
    const std::uint64_t plane = static_cast<std::uint64_t>(size.y) * static_cast<std::uint64_t>(size.z);
    const std::uint64_t in_plane = index % plane;
    return BlockPos{static_cast<std::int32_t>(index / plane), static_cast<std::int32_t>(in_plane / size.z),
                    static_cast<std::int32_t>(in_plane % size.z)};
}

// The entity in Bedrock form at its structure position; empty when its Java
// kind has none.
std::optional<nbt::tag_compound> placed_entity(const KeyedBlockEntity& keyed, const Size& size,
                                               std::uint64_t max_tree_bytes) {
    const BlockPos at = position_of_index(keyed.index, size);
    std::optional<nbt::tag_compound> compound =
        placed_block_entity(std::move(*le_bytes_to_compound(keyed.entity->nbt, max_tree_bytes)), at);
    if (!compound) return compound;
    compound->put("x", at.x);
    compound->put("y", at.y);
    compound->put("z", at.z);
    return compound;
}

// The bytes a compound {block_entity_data: entity} named by the index is written as.
void write_indexed_entity(nbt::io::stream_writer& writer, std::uint32_t index, const nbt::tag_compound& entity) {
    writer.write_type(tag_type::Compound);
    writer.write_string(std::to_string(index));
    writer.write_tag("block_entity_data", entity);
    writer.write_type(tag_type::End);
}

}  // namespace

std::vector<KeyedBlockEntity> block_entities_in_key_order(const BlockEntityMap& entities, const Size& size) {
    std::size_t count = 0;
    for (const auto& [chunk, list] : entities) count += list.size();
    std::vector<KeyedBlockEntity> keyed;
    keyed.reserve(count);
    for (const auto& [chunk, list] : entities) {
        for (const BlockEntity& entity : list) {
            const std::optional<BlockPos> at = structure_position_of(chunk, entity, size);
            if (!at || entity.nbt.empty()) continue;
            const auto index = static_cast<std::uint32_t>(
                (std::int64_t{at->x} * size.y + at->y) * std::int64_t{size.z} + at->z);
            keyed.push_back(KeyedBlockEntity{decimal_key_order(index), index, &entity});
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const KeyedBlockEntity& a, const KeyedBlockEntity& b) {
        return a.key_order < b.key_order;
    });
    return keyed;
}

std::uint64_t held_block_entity_bytes(const BlockEntityMap& entities, std::size_t keyed_count) {
    // A column's own bookkeeping is within the 8 KiB the window estimate gives each.
    std::uint64_t bytes = 0;
    for (const auto& [chunk, list] : entities) bytes += block_entity_list_bytes(list);
    // The sort's buffer takes half as many entries again while it runs.
    const std::uint64_t keyed_entries = std::uint64_t{keyed_count} + (keyed_count + 1) / 2;
    return bytes + keyed_entries * sizeof(KeyedBlockEntity);
}

void write_block_position_data(nbt::io::stream_writer& writer, std::span<const KeyedBlockEntity> keyed,
                               const Size& size, std::uint64_t max_tree_bytes) {
    const std::uint64_t tree_bytes = max_tree_bytes / kTreesHeldAtOnce;
    writer.write_type(tag_type::Compound);
    writer.write_string("block_position_data");
    for (auto group = keyed.begin(); group != keyed.end();) {
        const auto group_end = std::find_if(group, keyed.end(),
                                            [&](const KeyedBlockEntity& next) { return next.index != group->index; });
        // A later entity of the index replaces an earlier one, unless it has no Bedrock form.
        std::optional<nbt::tag_compound> kept;
        for (auto entry = group; entry != group_end; ++entry) {
            std::optional<nbt::tag_compound> placed = placed_entity(*entry, size, tree_bytes);
            if (placed) kept = std::move(placed);
        }
        if (kept) write_indexed_entity(writer, group->index, *kept);
        group = group_end;
    }
    writer.write_type(tag_type::End);
}

}  // namespace korvel
