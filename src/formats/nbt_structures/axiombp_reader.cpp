#include "formats/nbt_structures/axiombp_reader.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "core/bounds_growth.hpp"
#include "formats/nbt_structures/axiombp_container.hpp"
#include "formats/nbt_structures/axiombp_packing.hpp"
#include "formats/nbt_structures/axiombp_palette.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "formats/nbt_structures/nbt_compound_bytes.hpp"
#include "nbt/tag_array.hpp"
#include "nbt/tag_list.hpp"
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

std::vector<Region> validated_regions(const nbt::tag_compound& root) {
    const nbt::value* list = find_child_tag(root, "BlockRegion");
    if (!has_type(list, nbt::tag_type::List)) throw std::runtime_error("AxiomBP BlockRegion list is missing");
    const auto& elements = list->as<nbt::tag_list>();
    if (elements.empty()) throw std::runtime_error("AxiomBP has no regions");
    std::vector<Region> regions;
    regions.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) regions.push_back(region_at(elements[i], i));
    return regions;
}

struct RegionBounds {
    BlockPos min;
    Size extent;  // in blocks
};

RegionBounds region_bounds(const std::vector<Region>& regions) {
    BlockPos min = regions.front().index, max = min;
    for (const Region& r : regions) {
        grow_bounds(min, max, r.index);
    }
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
                               : AxiomPaletteBlock{registry.air_runtime_id, false});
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

}  // namespace

void AxiomBpReader::reset() {
    store_.clear();
    non_air_count_ = 0;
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
        std::vector<std::uint8_t> inflated =
            inflate_gzip_bytes(read_axiombp_block_data(in, static_cast<std::uint64_t>(end)), soft_memory_budget);
        const nbt::tag_compound root = parse_nbt_compound_bytes(inflated, soft_memory_budget);
        inflated = {};
        store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget));
        place_regions(root);
    });
}

void AxiomBpReader::place_regions(const nbt::tag_compound& root) {
    const std::vector<Region> regions = validated_regions(root);
    const RegionBounds bounds = region_bounds(regions);
    // Every placement lies inside the regions' extent until the size is trimmed below.
    store_.base_size = bounds.extent;
    store_.size = bounds.extent;
    const std::uint32_t air = registry.air_runtime_id;
    std::optional<std::uint32_t> water;  // looked up once some region stands in water
    Size reached;
    for (const Region& region : regions) {
        const std::vector<AxiomPaletteBlock> palette = region_palette(registry, *region.palette);
        // A region of air places nothing: skip its 4,096 positions.
        if (std::all_of(palette.begin(), palette.end(), [air](const AxiomPaletteBlock& b) { return b.runtime_id == air; }))
            continue;
        const bool wet = std::any_of(palette.begin(), palette.end(), [](const AxiomPaletteBlock& b) { return b.waterlogged; });
        if (wet && !water) water = still_water_runtime_id(registry);
        const PackedIndices indices(region);
        const BlockPos corner{16 * (region.index.x - bounds.min.x), 16 * (region.index.y - bounds.min.y),
                              16 * (region.index.z - bounds.min.z)};
        for (std::size_t k = 0; k < kAxiomRegionVolume && indices.available(k); ++k) {
            const std::uint64_t entry = indices.at(k);
            if (entry >= palette.size() || palette[entry].runtime_id == air) continue;
            const BlockPos pos{corner.x + static_cast<std::int32_t>(k % 16), corner.y + static_cast<std::int32_t>(k / 256),
                               corner.z + static_cast<std::int32_t>((k / 16) % 16)};
            store_.set_block(pos, palette[entry].runtime_id);
            if (palette[entry].waterlogged && water) store_.set_second_layer_block(pos, *water);
            if (store_.non_air_count() + store_.second_layer_count() > stored_block_limit) {
                throw std::runtime_error("AxiomBP non-air block count exceeds limit");
            }
            reached = Size{std::max(reached.x, pos.x + 1), std::max(reached.y, pos.y + 1), std::max(reached.z, pos.z + 1)};
        }
    }
    store_.base_size = reached;
    store_.size = reached;
    // A region repeated over another replaces its blocks: the store counts cells, not placements.
    non_air_count_ = store_.non_air_count();
}

}  // namespace korvel
