/*
 * Turns a scanned document into regions placed in one structure whose lowest corner is the origin,
 * with palettes resolved to runtime ids. The document is checked first, then each region's box and
 * their union are computed, and each distinct text is resolved once for all regions. After that
 * every region is filled by place_region, which must run before translate_tile_entities because
 * that step looks up cells in the placed words. The first failure ends the work and is returned as
 * the result.
 */
#include "formats/nbt_structures/litematic_regions.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "world_storage/java_block_state_entity.hpp"

namespace korvel {
namespace {

// Wider than int32, since a position plus a size can pass that range. extent counts cells, so low
// + extent is the first coordinate outside.
struct RegionBox {
    WideCorner low;
    WideCorner extent;
};

// The corner just past the box on every axis.
WideCorner region_far_corner(const RegionBox& box) {
    return {box.low[0] + box.extent[0], box.low[1] + box.extent[1], box.low[2] + box.extent[2]};
}

// From the position over |size| cells; a negative size reaches towards lower coordinates.
RegionBox region_box(const LitematicRegion& region) {
    // Widened before any arithmetic, so neither the absolute value nor the sum below can overflow.
    const std::int64_t position[3] = {region.position.x, region.position.y, region.position.z};
    const std::int64_t size[3] = {region.size.x, region.size.y, region.size.z};
    RegionBox box{};
    for (int axis = 0; axis < 3; ++axis) {
        box.extent[axis] = std::llabs(size[axis]);
        // The position's own cell belongs to the box, hence the + 1: position 10 with size -4
        // covers 7 to 10, so low is 7 and extent 4; with size 4 it covers 10 to 13.
        box.low[axis] = size[axis] < 0 ? position[axis] + size[axis] + 1 : position[axis];
    }
    return box;
}

Result<void> check_region(const LitematicRegion& region) {
    if (!region.is_compound) return make_error("Litematic 没有有效 Region");
    // TileEntities are not asked for: a region without them is still complete.
    const bool complete = region.position_state == LitematicField::read && region.size_state == LitematicField::read &&
                          region.palette_state == LitematicField::read && region.words_state == LitematicField::read;
    if (!complete) return make_error("Litematic Region 缺少 Position/Size/Palette/BlockStates");
    // Zero would leave the region without cells, and the absolute value of the lowest int32,
    // 2147483648, does not fit the int32 size that place_region stores.
    for (const std::int32_t axis : {region.size.x, region.size.y, region.size.z})
        if (axis == 0 || axis == kInt32Min) return make_error("Litematic Region 尺寸无效");
    return make_ok();
}

// One bad region fails the whole document. The test for an empty list is also what lets union_box
// start from the first box.
Result<void> check_regions(const LitematicDocument& document) {
    if (!document.regions_found || !document.regions_is_compound) return make_error("Litematic 缺少 Regions");
    if (document.regions.empty()) return make_error("Litematic 没有有效 Region");
    for (const LitematicRegion& region : document.regions) {
        Result<void> checked = check_region(region);
        if (!checked.ok) return checked;
    }
    return make_ok();
}

// The union of the boxes; fails when it is wider than the int32 range.
Result<RegionBox> union_box(const std::vector<RegionBox>& boxes) {
    RegionBox all = boxes.front();
    WideCorner high = region_far_corner(all);
    for (const RegionBox& box : boxes) grow_bounds(all.low, high, box.low, region_far_corner(box));
    for (std::size_t axis = 0; axis < 3; ++axis) {
        all.extent[axis] = high[axis] - all.low[axis];
        // Each box may fit while the union does not: single cells at -2000000000 and 2000000000
        // span 4000000001. Within the limit, every region's offset from the lowest corner fits
        // int32 as well.
        if (all.extent[axis] > kInt32Max) return make_failure<RegionBox>("Litematic Region 尺寸无效");
    }
    return make_value(all);
}

// An id already registered under this name is reused; otherwise the call adds the block to the
// registry.
std::uint32_t unknown_runtime_id(RuntimeRegistry& registry) {
    if (auto known = registry.find_runtime_id_by_name("minecraft:unknown", {})) return *known;
    return registry.get_or_assign_runtime_id(BlockState{"minecraft:unknown", {}, 0});
}

// Both vectors run parallel to the document's palette_texts, so an index stored in a region's
// palette works for either.
struct ResolvedTexts {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> waterlogged;  // 1 where the text stands in water
};

// Each distinct text resolved once.
ResolvedTexts resolve_texts(const std::vector<std::string>& texts, RuntimeRegistry& registry) {
    // Fetched before any text is tried, so the unknown block may be registered even when every
    // text resolves.
    const std::uint32_t fallback = unknown_runtime_id(registry);
    ResolvedTexts resolved;
    resolved.ids.reserve(texts.size());
    resolved.waterlogged.reserve(texts.size());
    for (const std::string& text : texts) {
        const JavaTextCell cell = resolve_java_text_cell(registry, text);
        resolved.ids.push_back(cell.runtime_id.value_or(fallback));
        resolved.waterlogged.push_back(cell.waterlogged ? 1 : 0);
    }
    return resolved;
}

// Fills `placed`, which holds the region's tile entities already.
Result<void> place_region(LitematicRegion& region, const RegionBox& box, const RegionBox& all,
                          const std::vector<std::uint32_t>& text_ids, const std::vector<std::uint8_t>& text_waterlogged,
                          PlacedLitematicRegion& placed) {
    if (region.palette.empty()) return make_error("Litematic palette 为空");
    placed.size = Size{static_cast<std::int32_t>(box.extent[0]), static_cast<std::int32_t>(box.extent[1]),
                       static_cast<std::int32_t>(box.extent[2])};
    // Never negative, as the union's low corner is at or below each region's: low 7 against a
    // union low of -3 gives 10.
    placed.origin = BlockPos{static_cast<std::int32_t>(box.low[0] - all.low[0]),
                             static_cast<std::int32_t>(box.low[1] - all.low[1]),
                             static_cast<std::int32_t>(box.low[2] - all.low[2])};
    // A palette of 5 takes 3 bits an entry; 16 x 16 x 16 cells are then 12288 bits, or 192 words.
    placed.bits_per_entry = litematic_bits_per_entry(region.palette.size());
    const auto volume = static_cast<std::uint64_t>(saturating_volume(placed.size));
    const std::optional<std::uint64_t> needed = litematic_word_count(placed.bits_per_entry, volume);
    // No count at all means the number of bits overflowed. Words beyond the needed ones are
    // accepted.
    if (!needed || region.words.size() < *needed) return make_error("Litematic BlockStates 长度不足");
    placed.palette_runtime_ids.reserve(region.palette.size());
    placed.palette_waterlogged.reserve(region.palette.size());
    for (const std::uint32_t text : region.palette) {
        // Two steps: the palette position gives a text index, and that gives the runtime id. The
        // results keep palette order, which the packed indices rely on.
        placed.palette_runtime_ids.push_back(text_ids[text]);
        placed.palette_waterlogged.push_back(text_waterlogged[text]);
        // Tells that the palette has a waterlogged entry, not that a cell uses it.
        placed.has_waterlogged = placed.has_waterlogged || text_waterlogged[text] != 0;
    }
    // Moved last, after the length check; from here on the words are found in placed only, while
    // region.palette stays for the two steps that follow.
    placed.words = std::move(region.words);
    return make_ok();
}

bool inside_region(const BlockPos& at, const PlacedLitematicRegion& placed) {
    return at.x >= 0 && at.y >= 0 && at.z >= 0 && at.x < placed.size.x && at.y < placed.size.y && at.z < placed.size.z;
}

// Litematica saves tile entities without their id, and a Java block keeps in
// its text what Bedrock keeps in the entity (a bed's colour, a pot's plant):
// each entity takes the Bedrock form of the block in its cell. One outside
// its region, or of a kind with no Bedrock form, keeps its Java form.
void translate_tile_entities(const LitematicRegion& region, PlacedLitematicRegion& placed,
                             const std::vector<std::string>& texts) {
    placed.tile_entities.replace_each(
        [&](const BlockPos& at, const std::vector<std::uint8_t>& nbt) -> std::optional<std::vector<std::uint8_t>> {
            // Tested before entry_of, which would turn a position outside the region into the
            // index of some other cell.
            if (!inside_region(at, placed)) return std::nullopt;
            const std::uint32_t index =
                unpack_litematic_entry(placed.words, placed.bits_per_entry, placed.entry_of(at.x, at.y, at.z));
            // The bits can express more than the palette holds: with 5 entries of 3 bits, 5 to 7
            // name no text.
            if (index >= region.palette.size()) return std::nullopt;
            // The saved bytes go along with the text, so the result can draw on both.
            return bedrock_entity_bytes_of_java_block(texts[region.palette[index]], &nbt);
        });
}

// Beds, banners, skulls and potted plants saved without a tile entity get the
// Bedrock one their block text gives.
void note_state_entities(const LitematicRegion& region, PlacedLitematicRegion& placed,
                         const std::vector<std::string>& texts) {
    // One slot for each palette entry, not for each cell, empty where the block needs no entity.
    placed.state_entities.resize(region.palette.size());
    for (std::size_t i = 0; i < region.palette.size(); ++i) {
        if (!java_block_needs_bedrock_entity(texts[region.palette[i]])) continue;
        // The null pointer stands for the missing saved entity; the text is the only source here.
        placed.state_entities[i] = bedrock_entity_bytes_of_java_block(texts[region.palette[i]], nullptr);
        placed.has_state_entities = placed.has_state_entities || placed.state_entities[i].has_value();
    }
}

}  // namespace

Result<PlacedLitematicRegions> place_litematic_regions(LitematicDocument document, RuntimeRegistry& registry) {
    Result<void> checked = check_regions(document);
    if (!checked.ok) return forward_error<PlacedLitematicRegions>(checked);
    std::vector<RegionBox> boxes;
    // Kept in the order of document.regions, as the loop below pairs the two by index.
    for (const LitematicRegion& region : document.regions) boxes.push_back(region_box(region));
    Result<RegionBox> all = union_box(boxes);
    if (!all.ok) return forward_error<PlacedLitematicRegions>(all);
    // Comes after the checks on fields and union, so a document they refuse leaves the registry as
    // it was. A failure in place_region comes later, when ids may already have been assigned.
    const ResolvedTexts texts = resolve_texts(document.palette_texts, registry);
    PlacedLitematicRegions placed;
    placed.size = Size{static_cast<std::int32_t>(all.value.extent[0]), static_cast<std::int32_t>(all.value.extent[1]),
                       static_cast<std::int32_t>(all.value.extent[2])};
    for (std::size_t r = 0; r < document.regions.size(); ++r) {
        // The tile entities move in at construction. The reference holds until the next
        // emplace_back, which may move the vector's elements, so it is not used past this turn.
        PlacedLitematicRegion& region = placed.regions.emplace_back(std::move(document.regions[r].tile_entities));
        Result<void> filled =
            place_region(document.regions[r], boxes[r], all.value, texts.ids, texts.waterlogged, region);
        if (!filled.ok) return forward_error<PlacedLitematicRegions>(filled);
        translate_tile_entities(document.regions[r], region, document.palette_texts);
        note_state_entities(document.regions[r], region, document.palette_texts);
        // Looked up once, for the first region that needs it; with no waterlogged entries the id
        // stays unset.
        if (region.has_waterlogged && !placed.water_runtime_id) {
            placed.water_runtime_id = still_water_runtime_id(registry);
        }
    }
    return make_value(std::move(placed));
}

}  // namespace korvel
