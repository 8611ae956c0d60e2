// GangBan V1 and V2: block objects, a range object (always in V1, optional in
// V2) and a palette object, one root entry each.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format_ids.hpp"
#include "formats/fuhong_gangban/gangban_read_context.hpp"
#include "formats/fuhong_gangban/gangban_values.hpp"

namespace korvel {
namespace {

bool has_range_members(const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("start") && entry.contains("end");
}

struct ObjectDocument {
    std::vector<std::string> palette;
    std::uint64_t block_count = 0;
    std::optional<BlockBounds> range;
};

// The last two root entries give the palette and, when there is one, the range.
ObjectDocument read_object_frame(const GangBanReadContext& context) {
    auto [count, previous, last] = keep_last_two_entries(context);
    // A lone entry leaves previous as null, hence the count test before looking for range members.
    // In V1 the range is assumed here and its members are checked below.
    const bool with_range = context.id == kGangBanV1Id || (count > 1 && has_range_members(previous));
    // Must precede the subtraction below, which is unsigned and would wrap on a short document.
    // Five entries with a range leave three blocks, at indices 0 to 2.
    if (count < (with_range ? 2U : 1U)) throw std::runtime_error("root array is too short");
    if (!last.is_object() || !last.contains("list")) throw std::runtime_error("palette object is missing list");
    ObjectDocument document;
    document.palette = gangban_string_array(last["list"], "palette.list");
    document.block_count = count - (with_range ? 2 : 1);
    if (with_range) {
        if (!has_range_members(previous)) throw std::runtime_error("range object is missing start/end");
        const BlockPos start = json_xyz_triple(previous["start"], "range.start");
        const BlockPos end = json_xyz_triple(previous["end"], "range.end");
        BlockBounds box;
        include_in_bounds(box, start.x, start.y, start.z);
        include_in_bounds(box, end.x, end.y, end.z);
        document.range = box;
    }
    return document;
}

GangBanBlock parse_block_object(GangBanReadContext& context, const std::vector<std::string>& palette,
                                const nlohmann::json& entry, std::uint64_t index) {
    GangBanBlock block;
    with_prefix(indexed("block index", index), [&] {
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("p")) {
            throw std::runtime_error("entry is missing id/p");
        }
        const std::int32_t id = gangban_json_int32(entry["id"], "id");
        // Guards the palette lookup below, which indexes the vector unchecked.
        check_palette_index(id, palette.size(), index);
        const auto aux = entry.find("aux");
        // A missing aux means data 0, while one that is present has to convert to uint16.
        const std::uint16_t data = aux == entry.end() ? 0 : gangban_json_uint16(*aux, "aux");
        block.position = json_xyz_triple(entry["p"], "p");
        block.runtime_id = context.palette_ids.resolve(context.registry, static_cast<std::uint64_t>(id),
                                                       palette[static_cast<std::size_t>(id)], data);
        // An explicit null counts as no command data, the same as a missing member.
        if (const auto cmds = entry.find("cmds"); cmds != entry.end() && !cmds->is_null()) {
            block.block_entity = build_gangban_command_block(*cmds, context.max_tree_bytes);
        }
    });
    return block;
}

// Upper bounds are exclusive because local positions start at 0: with a width of 3, x may be 0, 1
// or 2.
bool inside(const BlockPos& local, const Size& size) {
    return local.x >= 0 && local.y >= 0 && local.z >= 0 && local.x < size.x && local.y < size.y && local.z < size.z;
}

}  // namespace

// Parses the document three times: for the palette and range, for checking and measuring the
// blocks, and for placing them. The middle pass runs even when a range is declared, so a malformed
// block throws before any block is placed. Blocks are parsed anew in the last pass instead of
// being held in memory between the two.
void read_gangban_objects(GangBanReadContext& context) {
    const ObjectDocument document = read_object_frame(context);
    if (document.range) context.adopt_box(*document.range);

    BlockBounds blocks_box;
    context.parse([&](std::uint64_t index, nlohmann::json&& entry) {
        // Entries from block_count on are the range, if there is one, and the palette, which were
        // read already.
        if (index >= document.block_count) return;
        const GangBanBlock block = parse_block_object(context, document.palette, entry, index);
        include_in_bounds(blocks_box, block.position.x, block.position.y, block.position.z);
    });
    // Without a range, a document with no blocks leaves this box empty and adopt_box throws. With
    // a declared range, zero blocks are accepted.
    if (!document.range) context.adopt_box(blocks_box);

    context.parse([&](std::uint64_t index, nlohmann::json&& entry) {
        if (index >= document.block_count) return;
        GangBanBlock block = parse_block_object(context, document.palette, entry, index);
        const BlockPos local = local_block_position(block.position, context.origin);
        // A range from x 10 to 12 gives origin 10 and width 3, so a block at x 13 becomes local 3
        // and is refused. A box measured from the blocks themselves needs no such test.
        if (document.range && !inside(local, context.store.size)) {
            throw std::runtime_error("block index " + std::to_string(index) + " is outside declared range");
        }
        // When positions repeat, the block entity met last in document order is the one kept.
        context.place(std::move(block), BlockEntityRule::last_wins);
    });
}

}  // namespace korvel
