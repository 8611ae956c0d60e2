#include "formats/nbt_structures/axiombp_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "core/bounds_growth.hpp"
#include "formats/nbt_structures/axiombp_container.hpp"
#include "formats/nbt_structures/axiombp_packing.hpp"
#include "formats/nbt_structures/axiombp_palette.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/io/stream_reader.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/value.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

struct Region {
    BlockPos index;  // in units of 16 blocks
    const nbt::tag_list* palette = nullptr;
    // Null for a one-entry palette stored without "data": the whole region is that entry.
    const nbt::tag_long_array* data = nullptr;
};

std::runtime_error region_error(std::size_t index, const char* what) {
    return std::runtime_error("AxiomBP region #" + std::to_string(index) + what);
}

Region region_at(const nbt::value& element, std::size_t index) {
    if (!element || element.get_type() != nbt::tag_type::Compound) throw region_error(index, " is not a compound");
    const auto& compound = element.as<nbt::tag_compound>();
    const auto x = tag_as_int32(find_child_tag(compound, "X"));
    const auto y = tag_as_int32(find_child_tag(compound, "Y"));
    const auto z = tag_as_int32(find_child_tag(compound, "Z"));
    const nbt::value* states = find_child_tag(compound, "BlockStates");
    if (!x || !y || !z || !has_type(states, nbt::tag_type::Compound)) {
        throw region_error(index, " lacks X/Y/Z/BlockStates");
    }
    const auto& block_states = states->as<nbt::tag_compound>();
    const nbt::value* palette = find_child_tag(block_states, "palette");
    const nbt::value* data = find_child_tag(block_states, "data");
    const bool has_palette = has_type(palette, nbt::tag_type::List);
    const bool has_data = has_type(data, nbt::tag_type::Long_Array);
    const bool uniform = has_palette && data == nullptr && palette->as<nbt::tag_list>().size() == 1;
    if (!has_palette || (!has_data && !uniform)) throw region_error(index, " lacks BlockStates palette/data");
    return Region{BlockPos{*x, *y, *z}, &palette->as<nbt::tag_list>(),
                  has_data ? &data->as<nbt::tag_long_array>() : nullptr};
}

constexpr std::string_view kRegionListName = "BlockRegion";

// The regions of the block data's root compound: each of its first
// BlockRegion list (a repeated name keeps its first member) goes to on_region
// as its own tag tree, bounded by the budget; every other member is read and
// dropped. Returns the count of regions, or none without a BlockRegion list.
template <typename OnRegion>
std::optional<std::size_t> walk_root(std::istream& in, std::uint64_t budget, OnRegion& on_region) {
    nbt::io::stream_reader reader(in, endian::big, budget);
    if (reader.read_type() != nbt::tag_type::Compound) throw nbt::io::input_error("Tag is not a compound");
    (void)reader.read_string();
    bool named = false, listed = false;
    std::size_t regions = 0;
    for (nbt::tag_type type; (type = reader.read_type(true)) != nbt::tag_type::End;) {
        const std::string name = reader.read_string();
        const bool first_named = !named && name == kRegionListName;
        named = named || first_named;
        if (!first_named || type != nbt::tag_type::List) {
            (void)reader.read_payload(type);
            continue;
        }
        listed = true;
        const nbt::tag_type element_type = reader.read_type(true);
        std::int32_t count = 0;
        reader.read_num(count);
        if (count < 0 || !in) throw nbt::io::input_error("Error reading length of tag_list");
        if (element_type == nbt::tag_type::End) continue;
        for (std::int32_t i = 0; i < count; ++i, ++regions) {
            const nbt::value element(reader.read_payload(element_type));
            on_region(region_at(element, regions));
        }
    }
    return listed ? std::optional<std::size_t>(regions) : std::nullopt;
}

// One pass over the inflated block data, read straight from the file. The
// checking pass reads the member to its end even when the tags fail first,
// so that a damaged or oversized member fails as such.
template <typename OnRegion>
void walk_regions(std::istream& file, const AxiomBpBlockData& range, std::uint64_t budget, bool checking,
                  OnRegion&& on_region) {
    AxiomBpBlockDataStreamBuf inflated(file, range);
    std::istream in(&inflated);
    in.exceptions(std::ios::badbit);
    std::optional<std::size_t> regions;
    try {
        regions = walk_root(in, budget, on_region);
    } catch (...) {
        if (checking) inflated.finish_after_failure();
        throw;
    }
    inflated.finish();
    if (!regions) throw std::runtime_error("AxiomBP BlockRegion list is missing");
    if (*regions == 0) throw std::runtime_error("AxiomBP has no regions");
}

struct RegionBounds {
    BlockPos min;
    Size extent;  // in blocks
};

RegionBounds region_bounds(BlockPos min, BlockPos max) {
    const auto axis_extent = [](std::int32_t low, std::int32_t high) {
        const std::int64_t blocks = (std::int64_t{high} - low + 1) * 16;
        if (blocks <= 0 || blocks > std::numeric_limits<std::int32_t>::max()) {
            throw std::runtime_error("AxiomBP region bounds exceed int32");
        }
        return static_cast<std::int32_t>(blocks);
    };
    return RegionBounds{min, Size{axis_extent(min.x, max.x), axis_extent(min.y, max.y), axis_extent(min.z, max.z)}};
}

std::vector<AxiomPaletteBlock> region_palette(RuntimeRegistry& registry, const nbt::tag_list& palette) {
    std::vector<AxiomPaletteBlock> blocks;
    blocks.reserve(palette.size());
    for (const nbt::value& entry : palette) {
        const bool block = entry && entry.get_type() == nbt::tag_type::Compound;
        blocks.push_back(block ? resolve_axiom_palette_entry(registry, entry.as<nbt::tag_compound>())
                               : AxiomPaletteBlock{registry.air_runtime_id, false, std::nullopt});
    }
    return blocks;
}

// Palette index of entry k, or none once "data" has no long for it.
class PackedIndices {
public:
    PackedIndices(const Region& region)
        : data_(region.data),
          width_(axiom_index_width(region.palette->size())),
          per_long_(axiom_indices_per_long(width_)),
          mask_((std::uint64_t{1} << width_) - 1) {}

    bool available(std::size_t k) const { return data_ == nullptr || k / per_long_ < data_->size(); }
    std::uint64_t at(std::size_t k) const {
        if (data_ == nullptr) return 0;
        const auto packed = static_cast<std::uint64_t>((*data_)[k / per_long_]);
        return (packed >> (width_ * (k % per_long_))) & mask_;
    }

private:
    const nbt::tag_long_array* data_;
    std::uint32_t width_;
    std::uint32_t per_long_;
    std::uint64_t mask_;
};

bool places_nothing(const std::vector<AxiomPaletteBlock>& palette, std::uint32_t air) {
    return std::all_of(palette.begin(), palette.end(), [air](const AxiomPaletteBlock& b) { return b.runtime_id == air; });
}

// Calls place(k, block) for every cell k of the region that holds a block other than air.
template <typename Place>
void for_each_placed_cell(const Region& region, const std::vector<AxiomPaletteBlock>& palette, std::uint32_t air,
                          Place&& place) {
    const PackedIndices indices(region);
    for (std::size_t k = 0; k < kAxiomRegionVolume && indices.available(k); ++k) {
        const std::uint64_t entry = indices.at(k);
        if (entry < palette.size() && palette[entry].runtime_id != air) place(k, palette[entry]);
    }
}

std::uint64_t placement_cost(const AxiomPaletteBlock& block) {
    return block.entity ? kAxiomBpPlacementsPerEntityBlock : 1;
}

// The placements a region costs, its blocks with an entity weighing more; a
// region of one entry without "data" counts at once.
std::uint64_t placed_cells(const Region& region, const std::vector<AxiomPaletteBlock>& palette, std::uint32_t air) {
    if (places_nothing(palette, air)) return 0;
    if (region.data == nullptr) return kAxiomRegionVolume * placement_cost(palette.front());
    std::uint64_t cells = 0;
    for_each_placed_cell(region, palette, air,
                         [&cells](std::size_t, const AxiomPaletteBlock& block) { cells += placement_cost(block); });
    return cells;
}

// Counts the placements of every region in the checking pass, so that a file
// of one region repeated is refused before its blocks are placed.
struct PlacementCensus {
    RuntimeRegistry& registry;
    std::uint64_t stored_block_limit;
    std::uint64_t placed = 0;

    std::uint64_t placement_limit() const {
        return stored_block_limit > UINT64_MAX / kAxiomBpPlacementsPerStoredBlock
                   ? UINT64_MAX
                   : stored_block_limit * kAxiomBpPlacementsPerStoredBlock;
    }

    void add(const Region& region) {
        const std::uint64_t cells = placed_cells(region, region_palette(registry, *region.palette), registry.air_runtime_id);
        if (cells > placement_limit() - placed) {
            throw std::runtime_error("AxiomBP regions place more than " + std::to_string(placement_limit()) + " blocks");
        }
        placed += cells;
    }
};

// Places regions' blocks relative to the regions' least corner and widens
// `reached` to cover them.
struct RegionPlacement {
    RuntimeRegistry& registry;
    SparseBlockStore& store;
    std::uint64_t stored_block_limit;
    BlockPos min;
    std::optional<std::uint32_t> water;  // looked up once some region stands in water
    Size reached;

    void place(const Region& region) {
        const std::uint32_t air = registry.air_runtime_id;
        const std::vector<AxiomPaletteBlock> palette = region_palette(registry, *region.palette);
        // A region of air places nothing: skip its 4,096 positions.
        if (places_nothing(palette, air)) return;
        const bool wet = std::any_of(palette.begin(), palette.end(), [](const AxiomPaletteBlock& b) { return b.waterlogged; });
        if (wet && !water) water = still_water_runtime_id(registry);
        const BlockPos corner{16 * (region.index.x - min.x), 16 * (region.index.y - min.y), 16 * (region.index.z - min.z)};
        for_each_placed_cell(region, palette, air, [&](std::size_t k, const AxiomPaletteBlock& block) {
            const BlockPos pos{corner.x + static_cast<std::int32_t>(k % 16), corner.y + static_cast<std::int32_t>(k / 256),
                               corner.z + static_cast<std::int32_t>((k / 16) % 16)};
            store.set_block(pos, block.runtime_id);
            if (block.waterlogged && water) store.set_second_layer_block(pos, *water);
            place_entity(pos, block);
            if (store.non_air_count() + store.second_layer_count() > stored_block_limit) {
                throw std::runtime_error("AxiomBP non-air block count exceeds limit");
            }
            reached = Size{std::max(reached.x, pos.x + 1), std::max(reached.y, pos.y + 1), std::max(reached.z, pos.z + 1)};
        });
    }

    // The entity the block's Java state gives; a block placed over another's
    // cell by a repeated region takes that block's entity away.
    void place_entity(const BlockPos& pos, const AxiomPaletteBlock& block) {
        if (block.entity) {
            store.set_block_entity(pos, *block.entity);
        } else if (!store.block_entities().empty()) {
            store.set_block_entity(pos, {});
        }
    }
};

}  // namespace

void AxiomBpReader::reset() {
    store_.clear();
    sections_.clear();
    non_air_count_ = 0;
}

Result<void> AxiomBpReader::visit_placed_chunks(std::span<const ChunkPos> positions,
                                                const ChunkVisitor& visitor) const {
    for (const ChunkPos& pos : positions) {
        Result<ChunkDataMap> chunks = store_.materialize(std::span<const ChunkPos>(&pos, 1), true);
        if (!chunks.ok) return forward_error<void>(chunks);
        ChunkData& chunk = chunks.value[pos];
        mark_cells_of_no_part(chunk, pos, sections_.parts_in_column(pos, store_.offset()), store_.size,
                              registry.air_runtime_id);
        if (chunk.subchunks.empty()) continue;
        if (auto visited = visitor(pos, chunk); !visited.ok) return visited;
    }
    return make_ok();
}

Result<void> AxiomBpReader::read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        reset();
        return make_error("parse AxiomBP failed: cannot open AxiomBP file: " + platform::narrow_path_text(path));
    }
    return read_stream(file);
}

Result<void> AxiomBpReader::read_stream(std::istream& in) {
    return result_of_throwing("parse AxiomBP failed: ", [&] {
        reset();
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        if (end < 0) throw std::runtime_error("cannot determine AxiomBP input size");
        in.seekg(0, std::ios::beg);
        const AxiomBpBlockData range = locate_axiombp_block_data(in, static_cast<std::uint64_t>(end));
        // The first pass checks every region, finds their box and counts
        // their placements; the second places them. Neither holds more than
        // one region's tags at a time.
        std::optional<BlockPos> min, max;
        PlacementCensus census{registry, stored_block_limit};
        sections_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget) / kAxiomBpSectionsBudgetShare);
        walk_regions(in, range, soft_memory_budget, true, [&](const Region& region) {
            if (!min) min = max = region.index;
            grow_bounds(*min, *max, region.index);
            census.add(region);
            sections_.add(region.index);
        });
        const RegionBounds bounds = region_bounds(*min, *max);
        sections_.finish(bounds.min);
        store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget));
        // Every placement lies inside the regions' extent until the size is trimmed below.
        store_.base_size = bounds.extent;
        store_.size = bounds.extent;
        RegionPlacement placement{registry, store_, stored_block_limit, bounds.min, std::nullopt, Size{}};
        walk_regions(in, range, soft_memory_budget, false, [&](const Region& region) { placement.place(region); });
        store_.base_size = placement.reached;
        store_.size = placement.reached;
        // A region repeated over another replaces its blocks: the store counts cells, not placements.
        non_air_count_ = store_.non_air_count();
    });
}

}  // namespace korvel
