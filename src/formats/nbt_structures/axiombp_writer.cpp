/*
 * Writes a whole structure as one blueprint file: magic, metadata, an empty thumbnail and the
 * compressed block data, each part after the magic preceded by its length. The block data goes to
 * a temporary spool first, because the metadata in front of it needs the block counts and its own
 * length is known only once compression ends. All chunks are loaded together, entity-dependent
 * states are read from them, and only then are waterlogged blocks marked. Regions are built and
 * written one at a time, taking those states in region order. The output is committed last, and
 * exceptions come back as error results.
 */
#include "formats/nbt_structures/axiombp_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blocks/java_waterlogging.hpp"
#include "core/int32_range.hpp"
#include "core/options.hpp"
#include "core/output_progress.hpp"
#include "formats/nbt_structures/axiombp_container.hpp"
#include "formats/nbt_structures/axiombp_metadata.hpp"
#include "formats/nbt_structures/axiombp_packing.hpp"
#include "formats/common/chunk_block_at.hpp"
#include "formats/common/java_data_version.hpp"
#include "formats/common/java_entity_overrides.hpp"
#include "formats/nbt_structures/java_palette_entry.hpp"
#include "formats/common/whole_structure_chunks.hpp"
#include "nbt/io/ozlibstream.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using nbt::tag_type;

// Shared by the check made up front and the allowance for entity states, so running out of budget
// reads the same in both.
constexpr const char* kAxiomPastBudget = "AxiomBP writer 需要的 chunk 窗口超过 soft_memory_budget；无法安全物化输入";

// Runs before any chunk is loaded, so a refused structure costs no memory. The later code relies
// on it: extents are at least 1 and the volume fits int32.
Result<void> check_axiombp_output(const Size& size, const ConversionOptions& options) {
    if (!options.limits.allow_temporary_spool)
        return make_error("capability error: AxiomBP writer 需要临时压缩块数据，allow_temporary_spool=false");
    if (size.x < 1 || size.y < 1 || size.z < 1 || saturating_volume(size) > kInt32Max)
        return make_error("AxiomBP 输出尺寸无效或体积超过 int32");
    if (options.limits.soft_memory_budget < kMinimumWriterBudget)
        return make_error("AxiomBP writer soft_memory_budget 至少需要 64 KiB");
    // A window of 0 sets no limit; any other value must hold every chunk at once, since the writer
    // does not load them in turns.
    if (options.limits.max_in_flight_chunks != 0 &&
        whole_structure_chunk_count(size) > options.limits.max_in_flight_chunks)
        return make_error("AxiomBP writer 需要读取完整 chunk 集合，超过 max_in_flight_chunks；请增大窗口或使用流式目标");
    // The same figure is later subtracted from the budget to find the entities' share, and this
    // check keeps that difference from going below zero.
    if (whole_structure_chunk_bytes(size, 2) > options.limits.soft_memory_budget) return make_error(kAxiomPastBudget);
    return make_ok();
}

// Rounds up, so a partly filled region counts: 16 blocks give 1 region and 17 give 2.
std::int32_t regions_along(std::int32_t extent) { return (extent + 15) / 16; }

// One region's Java-edition palette, air always entry 0, each state once, and
// its 4,096 indices; a runtime id is turned into a state once per region.
class RegionBlocks {
public:
    // Air is entered first so that it takes index 0, which the zero-filled entries rely on.
    explicit RegionBlocks(const RuntimeRegistry& registry) : registry_(registry) { index_of(registry.air_runtime_id); }

    // The first sight of an id looks up its state and later ones hit the map. Several ids may
    // share one state and then get one index, which is why ids and states have separate maps. An
    // id without a Java-edition state is remembered here once, for the count in region_blocks.
    std::uint16_t index_of(std::uint32_t runtime_id) {
        const auto known = by_runtime_id_.find(runtime_id);
        if (known != by_runtime_id_.end()) return known->second;
        const bool unnamed = runtime_id != registry_.air_runtime_id && !find_java_cell_state(registry_, runtime_id);
        const std::uint16_t index = index_of_state(java_block_state_for(registry_, runtime_id));
        if (unnamed) unnamed_ids_.push_back(runtime_id);
        by_runtime_id_.emplace(runtime_id, index);
        return index;
    }

    std::uint16_t index_of_state(BlockState state) {
        // The current palette size is the index a new state will have; a key already present keeps
        // its old index. The key is built before the state is moved into the palette.
        const auto [slot, added] = by_key_.try_emplace(palette_key(state), static_cast<std::uint16_t>(palette_.size()));
        if (added) palette_.push_back(std::move(state));
        return slot->second;
    }

    // A place that is never assigned keeps 0 and so reads as air.
    std::array<std::uint16_t, kAxiomRegionVolume> entries{};
    const std::vector<BlockState>& palette() const { return palette_; }
    // The region's runtime ids that have no Java-edition state, written as air.
    const std::vector<std::uint32_t>& unnamed_ids() const { return unnamed_ids_; }

private:
    const RuntimeRegistry& registry_;
    std::unordered_map<std::uint32_t, std::uint16_t> by_runtime_id_;
    std::unordered_map<std::string, std::uint16_t> by_key_;
    std::vector<BlockState> palette_;
    std::vector<std::uint32_t> unnamed_ids_;
};

// The inverse of PackedIndices in the reader. A palette of 17 states needs 5 bits, so 12 indices
// fit in a long and 342 longs hold the 4,096; entry 13 then goes into long 1, shifted left by 5.
// The last long may be partly filled.
std::vector<std::int64_t> pack_entries(const RegionBlocks& blocks) {
    const std::uint32_t width = axiom_index_width(blocks.palette().size());
    const std::uint32_t per_long = axiom_indices_per_long(width);
    std::vector<std::int64_t> longs((kAxiomRegionVolume + per_long - 1) / per_long, 0);
    for (std::size_t e = 0; e < kAxiomRegionVolume; ++e) {
        // Shifts reach 60 bits at width 4, so the index is widened first, and the merging is done
        // unsigned because the top bit may be set.
        const auto bits = static_cast<std::uint64_t>(blocks.entries[e]) << (width * (e % per_long));
        longs[e / per_long] = static_cast<std::int64_t>(static_cast<std::uint64_t>(longs[e / per_long]) | bits);
    }
    return longs;
}

// A region's place in units of 16 blocks from the structure's corner; equality is what matches an
// override to the region being written.
struct RegionIndex {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend bool operator==(const RegionIndex&, const RegionIndex&) = default;
};

// What the block data holds besides its blocks: the counts its metadata and the profile need.
struct BlockDataCounts {
    // Raised for each non-air id, then lowered by the unnamed blocks of the region, so the final
    // count leaves those out.
    std::uint64_t non_air = 0;
    std::uint64_t unnamed = 0;  // blocks with no Java-edition name, written as air
};

// Calls visit(e) for the entry of every place of region r inside the structure.
template <class Visit>
void for_each_region_entry(const Size& size, RegionIndex r, Visit&& visit) {
    // Regions at the far edge are cut short: with size.x = 20, region 1 has a width of 4.
    const std::int32_t width = std::min(16, size.x - 16 * r.x);
    const std::int32_t height = std::min(16, size.y - 16 * r.y);
    const std::int32_t length = std::min(16, size.z - 16 * r.z);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t z = 0; z < length; ++z)
            for (std::int32_t x = 0; x < width; ++x)
                visit(frame_layer_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z)));
}

// Region (i, j, k) is exactly subchunk j - 4 of chunk column (i, k): its
// entries y*256 + z*16 + x are that subchunk's frame order. Places past the
// structure's size are air; the places of the region's `inside` take their state.
RegionBlocks region_blocks(const ChunkDataMap& chunks, const RuntimeRegistry& registry, const Size& size, RegionIndex r,
                           const JavaEntityOverrides& overrides, std::span<const JavaEntityOverride> inside,
                           BlockDataCounts& counts) {
    RegionBlocks blocks(registry);
    const std::uint32_t air = registry.air_runtime_id;
    const BlockLayer* layer = chunk_layer_of(chunks, ChunkPos{r.x, r.z}, r.y - 4, 0);
    // A region without a stored layer stays all air but is still written, because the list length
    // counts it.
    if (layer == nullptr) return blocks;
    for_each_region_entry(size, r, [&](std::uint32_t e) {
        const std::uint32_t id = (*layer)[e];
        if (id != air) ++counts.non_air;
        blocks.entries[e] = blocks.index_of(id);
    });
    // Done after the walk so that these states replace what the layer's ids gave. Only the entries
    // change: the counts go by the ids in the layer.
    for (const JavaEntityOverride& place : inside) {
        const BlockPos at = overrides.position_of(place);
        // The remainder is the place inside the region: x = 37 lies in region 2 at 5.
        blocks.entries[frame_layer_index(static_cast<std::uint32_t>(at.x % 16), static_cast<std::uint32_t>(at.y % 16),
                                         static_cast<std::uint32_t>(at.z % 16))] = blocks.index_of_state(overrides.state_of(place));
    }
    // Rare, so counted in a walk of its own rather than in every lookup.
    if (const std::vector<std::uint32_t>& unnamed = blocks.unnamed_ids(); !unnamed.empty()) {
        std::uint64_t count = 0;
        // The same cells were walked for non_air above, and each unnamed one was counted there, so
        // the subtraction cannot go below zero.
        for_each_region_entry(size, r, [&](std::uint32_t e) {
            count += std::find(unnamed.begin(), unnamed.end(), (*layer)[e]) != unnamed.end() ? 1 : 0;
        });
        counts.unnamed += count;
        counts.non_air -= count;
    }
    return blocks;
}

// The bit width of "data" is not stored but derived from the palette's length on reading, so both
// must come from the same RegionBlocks.
nbt::tag_compound region_tag(const RegionBlocks& blocks, RegionIndex r) {
    nbt::tag_list palette(tag_type::Compound);
    for (const BlockState& state : blocks.palette()) palette.push_back(palette_entry_tag(state));
    return nbt::tag_compound{
        {"BlockStates", nbt::tag_compound{{"data", nbt::tag_long_array(pack_entries(blocks))}, {"palette", std::move(palette)}}},
        {"X", r.x},
        {"Y", r.y},
        {"Z", r.z}};
}

RegionIndex region_of(const BlockPos& at) { return RegionIndex{at.x / 16, at.y / 16, at.z / 16}; }

// Region order, y outermost, then z, x innermost; walk order within a region.
void sort_in_region_order(JavaEntityOverrides& overrides) {
    // The key must follow the loop nesting in write_block_data, which takes each region's places
    // off the front of the list.
    const auto region_key = [&](const JavaEntityOverride& place) {
        const RegionIndex r = region_of(overrides.position_of(place));
        return std::tuple(r.y, r.z, r.x);
    };
    std::stable_sort(overrides.places.begin(), overrides.places.end(),
                     [&](const JavaEntityOverride& a, const JavaEntityOverride& b) { return region_key(a) < region_key(b); });
}

// Serves as both the list length and the progress total. Each factor is widened before the product
// is taken.
std::uint64_t region_count(const Size& size) {
    return static_cast<std::uint64_t>(regions_along(size.x)) * static_cast<std::uint64_t>(regions_along(size.y)) *
           static_cast<std::uint64_t>(regions_along(size.z));
}

// The block data document, regions with y outermost and x innermost; the
// places of `overrides` in region order. Each region written is reported.
BlockDataCounts write_block_data(std::ostream& out, const ChunkDataMap& chunks, const RuntimeRegistry& registry,
                                 const Size& size, const JavaEntityOverrides& overrides, OutputProgress& progress) {
    zlib::ozlibstream gzip(out, 1, true, 32768);
    nbt::io::stream_writer writer(gzip);
    // The root and the list header are written by hand instead of as one tag tree, so only one
    // region's tags exist at a time.
    writer.write_type(tag_type::Compound);
    writer.write_string("");
    writer.write_type(tag_type::List);
    writer.write_string("BlockRegion");
    writer.write_type(tag_type::Compound);
    const std::int32_t nx = regions_along(size.x), ny = regions_along(size.y), nz = regions_along(size.z);
    // The length comes before the elements, so the loops below must write exactly nx * ny * nz
    // regions, those of air included.
    writer.write_count(static_cast<std::size_t>(region_count(size)), "AxiomBP BlockRegion too long");
    BlockDataCounts counts;
    std::span<const JavaEntityOverride> places = overrides.places;
    for (std::int32_t j = 0; j < ny; ++j) {
        for (std::int32_t k = 0; k < nz; ++k) {
            for (std::int32_t i = 0; i < nx; ++i) {
                const RegionIndex r{i, j, k};
                // Counts the run of places at the front that belong to this region. This works
                // only on a list in region order: a place out of turn would stay at the front and
                // hold back all those behind it.
                std::size_t inside = 0;
                while (inside < places.size() && region_of(overrides.position_of(places[inside])) == r) ++inside;
                writer.write_payload(
                    region_tag(region_blocks(chunks, registry, size, r, overrides, places.first(inside), counts), r));
                places = places.subspan(inside);
                progress.advance(1);
            }
        }
    }
    // The list has no end mark of its own, as its length closes it; the End tag after this member
    // closes the root compound.
    writer.write_tag("DataVersion", nbt::tag_int(kJavaDataVersion));
    writer.write_type(tag_type::End);
    // Closed before returning so that the compressed data is complete when the caller measures the
    // spool.
    gzip.close();
    return counts;
}

void write_u32_be(std::ostream& out, std::uint32_t value) {
    // Most significant byte first whatever the host's order: 0x01020304 is written as 01 02 03 04.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    out.write(bytes, 4);
}

// Copies the whole spool in 64 KiB pieces; false when it ended early.
bool copy_spool(std::iostream& spool, std::uint64_t size, std::ostream& out) {
    // Error flags left on the stream would make the seek and the reads fail.
    spool.clear();
    spool.seekg(0);
    std::vector<char> piece(64 * 1024);
    std::uint64_t copied = 0;
    // The last read usually comes up short and sets the fail flag, so gcount decides instead:
    // 100,000 bytes arrive as 65,536 and then 34,464.
    while (copied < size && spool.read(piece.data(), static_cast<std::streamsize>(piece.size())).gcount() > 0) {
        out.write(piece.data(), spool.gcount());
        copied += static_cast<std::uint64_t>(spool.gcount());
    }
    return copied == size;
}

Result<void> write_axiombp_file(const IStructure& structure, RuntimeRegistry& registry,
                                const std::filesystem::path& path, const ConversionOptions& options) {
    const Size size = structure.size();
    Result<void> allowed = check_axiombp_output(size, options);
    if (!allowed.ok) return allowed;
    const std::vector<ChunkPos> positions = whole_structure_chunk_positions(size);
    // Both layers: second-layer water makes the block above it waterlogged.
    Result<ChunkDataMap> chunks = structure.get_chunks(positions);
    if (!chunks.ok) return forward_error<void>(chunks, "生成 AxiomBP chunks 失败: ");
    // Read before water marks the ids: the entity's block is the plain one. What
    // the budget leaves past the chunks is the entities' share.
    const OverrideAllowance allowance{options.limits.soft_memory_budget - whole_structure_chunk_bytes(size, 2),
                                      kAxiomPastBudget, "生成 AxiomBP NBT 失败: "};
    Result<JavaEntityOverrides> overrides =
        java_entity_overrides(positions, chunks.value, structure, registry, allowance);
    if (!overrides.ok) return forward_error<void>(overrides);
    // Needed before write_block_data, which expects the places in region order.
    sort_in_region_order(overrides.value);
    // Without still water in the registry there is nothing to look for in the second layer, and
    // the ids stay as they are.
    if (const auto water = still_water_runtime_id(registry)) {
        mark_waterlogged_blocks(chunks.value, registry.air_runtime_id, *water);
    }

    const std::filesystem::path temporary = platform::system_temp_directory();
    Result<platform::SpoolFile> spool = platform::SpoolFile::create(temporary, "korvel_axiom_", ".tmp");
    if (!spool.ok) return make_error("无法创建 AxiomBP 临时方块数据: " + platform::narrow_path_text(temporary));
    BlockDataCounts counts;
    OutputProgress progress(options.callbacks, region_count(size));
    Result<void> written = result_of_throwing("序列化 AxiomBP 方块数据失败: ", [&] {
        counts = write_block_data(spool.value.stream(), chunks.value, registry, size, overrides.value, progress);
    });
    if (!written.ok) return written;
    // From here on only the spool and the counts are needed, so the chunks' memory is given back
    // before the file is put together.
    chunks.value.clear();
    std::iostream& block_data = spool.value.stream();
    // Pushes out buffered bytes so that a failed write shows before the size is taken.
    block_data.flush();
    if (!block_data) return make_error(platform::with_write_failure("写入 AxiomBP 临时方块数据失败", block_data));
    const std::uint64_t non_air = counts.non_air;
    // build_axiom_metadata narrows the count to int32.
    if (non_air > static_cast<std::uint64_t>(kInt32Max)) return make_error("AxiomBP 非空气方块数量超过 int32");
    // The spool was written from its start without seeking, so the write position is its size; a
    // negative value means it could not be told.
    const std::streamoff data_size = block_data.tellp();
    if (data_size < 0 || data_size > kInt32Max) return make_error("AxiomBP 压缩方块数据过大或无法读取大小");

    // Air is present when fewer blocks than cells are counted: 60 blocks in a 4x4x4 structure
    // leave 4 of its 64 cells. Unnamed blocks are written as air and count as such here.
    const std::string metadata =
        build_axiom_metadata(path, non_air, static_cast<std::int64_t>(non_air) < saturating_volume(size));
    // Opened only once block data and metadata are ready, so the failures above come before the
    // output is touched.
    platform::AtomicOutputFile output(path);
    if (!output.is_open()) return make_error("无法创建 AxiomBP: " + output.failure());
    std::ostream& out = output.stream();
    write_u32_be(out, kAxiomBpMagic);
    write_u32_be(out, static_cast<std::uint32_t>(metadata.size()));
    out.write(metadata.data(), static_cast<std::streamsize>(metadata.size()));
    write_u32_be(out, 0);  // no thumbnail
    write_u32_be(out, static_cast<std::uint32_t>(data_size));
    // Both the copied length and the stream state are checked, since a spool that ends early
    // leaves the output stream in a good state.
    if (!copy_spool(block_data, static_cast<std::uint64_t>(data_size), out) || !out) {
        return make_error("写入 AxiomBP 文件失败: " + output.failure());
    }
    if (Result<void> committed = output.commit(); !committed.ok) {
        return make_error("写入 AxiomBP 文件失败: " + committed.error);
    }
    // Reported only after the commit, so a failed write does not announce blocks lost from a file
    // that was not delivered.
    if (counts.unnamed != 0 && options.callbacks.on_unnamed_blocks) options.callbacks.on_unnamed_blocks(counts.unnamed);
    return make_ok();
}

}  // namespace

Result<void> write_axiombp(const IStructure& structure, RuntimeRegistry& registry, const std::filesystem::path& path,
                           const ConversionOptions& options) {
    // Catches what is thrown outside the serializing step, which has a wrapper and a message of
    // its own.
    return result_of_throwing("序列化 AxiomBP 失败: ",
                              [&] { return write_axiombp_file(structure, registry, path, options); });
}

}  // namespace korvel
