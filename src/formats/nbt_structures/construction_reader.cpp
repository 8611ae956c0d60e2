/*
 * Loads a Construction file from disk or from memory and checks it on the way. Both entry points
 * reset the reader, run read_source, and reset again on failure, so a failed read leaves no
 * partial state behind. read_source goes from size to header to metadata to sections, and the
 * metadata must come first because the section pass relies on the index, palette and bounds it
 * stores. Blocks are merely counted, while block entities go into the store. On success the path
 * or the bytes are recorded, and open_source uses them to open the data again.
 */
#include "formats/nbt_structures/construction_reader.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "blocks/unknown_block.hpp"
#include "formats/nbt_structures/construction_block_entities.hpp"
#include "formats/nbt_structures/construction_palette.hpp"
#include "formats/nbt_structures/construction_range_stream.hpp"
#include "formats/nbt_structures/construction_section.hpp"
#include "formats/common/nbt_child_tags.hpp"
#include "nbt/endian_str.hpp"
#include "nbt/tag_list.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic{'c', 'o', 'n', 's', 't', 'r', 'c', 't'};
// Header (magic and version), footer (pointer and magic) and at least one byte between.
constexpr std::int64_t kMinFileSize = 21;
constexpr std::int64_t kFooterSize = 12;
constexpr std::string_view kConstructionReadFailure = "parse Construction failed: ";

// std::equal does no bounds check here, so the caller must pass at least at + 8 bytes; the header
// read gives 9 and the footer read 12.
bool has_magic(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::equal(kMagic.begin(), kMagic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Needs at least four bytes and looks at the first four, which in the footer are the metadata
// pointer.
std::uint32_t u32_be(const std::vector<std::uint8_t>& bytes) {
    return endian::load<std::uint32_t>(bytes.data(), endian::big);
}

// Leaves the stream at its end, which does no harm because range reads seek for themselves. If the
// seek fails, tellg gives -1; read_source finds that below the minimum and reports it as offset 0.
std::int64_t construction_file_size(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    return static_cast<std::int64_t>(in.tellg());
}

void check_header(std::istream& file) {
    const std::vector<std::uint8_t> header = read_range_exact(file, 0, 9, "Construction header");
    if (!has_magic(header, 0)) throw std::runtime_error("invalid header magic at offset 0");
    if (header[8] != 0) {
        throw std::runtime_error("unsupported format version " + std::to_string(header[8]) + " at offset 8");
    }
}

// The metadata pointer of the footer.
std::int64_t metadata_offset(std::istream& file, std::int64_t size) {
    const std::vector<std::uint8_t> footer = read_range_exact(file, size - kFooterSize, kFooterSize, "Construction footer");
    if (!has_magic(footer, 4)) throw std::runtime_error("invalid footer magic at offset " + std::to_string(size - 8));
    const std::int64_t pointer = u32_be(footer);
    // Metadata must start after the 9 header bytes and leave at least one byte before the footer.
    // In a file of 100 bytes the footer starts at 88, so pointers from 9 to 87 pass.
    if (pointer < 9 || pointer >= size - kFooterSize) {
        throw std::runtime_error("invalid metadata pointer " + std::to_string(pointer) + " at file offset " +
                                 std::to_string(size - kFooterSize));
    }
    return pointer;
}

// The result refers into the metadata compound, which must outlive it; the same holds for
// block_palette.
const nbt::tag_byte_array& index_table(const nbt::tag_compound& metadata) {
    const nbt::value* table = find_child_tag(metadata, "section_index_table");
    if (table == nullptr || !*table || table->get_type() != nbt::tag_type::Byte_Array) {
        throw std::runtime_error("Construction metadata section_index_table is missing or invalid");
    }
    return table->as<nbt::tag_byte_array>();
}

const nbt::tag_list& block_palette(const nbt::tag_compound& metadata) {
    const nbt::value* palette = find_child_tag(metadata, "block_palette");
    if (palette == nullptr || !*palette || palette->get_type() != nbt::tag_type::List ||
        palette->as<nbt::tag_list>().empty()) {
        throw std::runtime_error("Construction metadata block_palette is missing or empty");
    }
    return palette->as<nbt::tag_list>();
}

// Keeps the order of the entries, so that position i of the result answers for palette entry i. An
// entry that is not a compound fails the whole palette, as skipping it would shift the ids after
// it.
std::vector<std::uint32_t> palette_ids(RuntimeRegistry& registry, const nbt::tag_list& entries) {
    std::vector<std::uint32_t> ids;
    ids.reserve(entries.size());
    for (const nbt::value& entry : entries) {
        if (!entry || entry.get_type() != nbt::tag_type::Compound) {
            throw std::runtime_error("Construction palette entry is not a compound");
        }
        ids.push_back(palette_runtime_id(registry, entry.as<nbt::tag_compound>()));
    }
    return ids;
}

// A block entity's place relative to the structure; none when that leaves
// the int32 range (no chunk can hold it).
std::optional<BlockPos> relative_position(const BlockPos& file_position, const BlockPos& min) {
    // Widened before subtracting: 2147483647 minus -1 is 2147483648, which would overflow an int32
    // but here is simply found to be above the upper limit.
    const std::int64_t x = std::int64_t{file_position.x} - min.x;
    const std::int64_t y = std::int64_t{file_position.y} - min.y;
    const std::int64_t z = std::int64_t{file_position.z} - min.z;
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    if (std::min({x, y, z}) < low || std::max({x, y, z}) > high) return std::nullopt;
    return BlockPos{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
}

}  // namespace

// The soft memory budget itself survives, and the store takes it up here, so a budget set after a
// read reaches the store with the next one.
void ConstructionReader::reset() {
    store_.clear();
    store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget));
    non_air_count_ = 0;
    source_path.clear();
    source_bytes.reset();
    source_read = false;
    bounds_size = Size{};
    bounds_min = BlockPos{};
    sections.clear();
    palette = ConstructionPalette();
}

Result<void> ConstructionReader::read(const std::filesystem::path& path) {
    reset();
    Result<void> read = result_of_throwing(kConstructionReadFailure, [&] {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot open Construction file: " + platform::narrow_path_text(path));
        read_source(file);
    });
    if (!read.ok) {
        reset();
        return read;
    }
    // Recorded after success only. The reset above has emptied source_bytes, so open_source will
    // choose the path.
    source_path = path;
    source_read = true;
    return make_ok();
}

Result<void> ConstructionReader::read_bytes(std::string bytes) {
    reset();
    Result<void> read = result_of_throwing(kConstructionReadFailure, [&] {
        // The stream works on its own copy, which leaves the bytes intact for the move into
        // source_bytes below.
        std::istringstream file(bytes, std::ios::binary);
        read_source(file);
    });
    if (!read.ok) {
        reset();
        return read;
    }
    source_bytes = std::move(bytes);
    source_read = true;
    return make_ok();
}

// Held bytes take precedence over the path. Each call copies them into a new stream, so callers do
// not share a read position, at the cost of one more copy of the file while the stream lives.
std::unique_ptr<std::istream> ConstructionReader::open_source() const {
    std::unique_ptr<std::istream> in;
    if (source_bytes) {
        in = std::make_unique<std::istringstream>(*source_bytes, std::ios::binary);
    } else {
        in = std::make_unique<std::ifstream>(source_path, std::ios::binary);
    }
    return *in ? std::move(in) : nullptr;
}

void ConstructionReader::read_source(std::istream& file) {
    const std::int64_t size = construction_file_size(file);
    if (size < kMinFileSize) {
        throw std::runtime_error("file is truncated at offset " + std::to_string(std::max<std::int64_t>(size, 0)));
    }
    check_header(file);
    read_metadata(file, static_cast<std::uint64_t>(size));
    read_sections(file, static_cast<std::uint64_t>(size));
}

void ConstructionReader::read_metadata(std::istream& file, std::uint64_t file_size) {
    const auto size = static_cast<std::int64_t>(file_size);
    const std::int64_t pointer = metadata_offset(file, size);
    // The range runs from the pointer up to the footer: with 100 bytes and a pointer of 60 it is
    // 28 bytes long. The compound has to live to the end of this method, since the table and the
    // palette entries refer into it.
    const nbt::tag_compound metadata =
        read_construction_section(file, pointer, size - kFooterSize - pointer, "Construction metadata", soft_memory_budget);
    const nbt::tag_byte_array& table = index_table(metadata);
    const nbt::tag_list& entries = block_palette(metadata);
    sections = parse_section_index(table);
    // Done before the bounds are computed, so they are taken from the list as this call leaves it.
    pass_over_repeated_sections(sections);
    const ConstructionBounds bounds = construction_bounds(metadata, sections);
    bounds_size = bounds.size;
    bounds_min = bounds.min;
    store_.base_size = bounds_size;
    store_.size = bounds_size;
    std::vector<std::uint32_t> ids = palette_ids(registry, entries);
    palette = ConstructionPalette(std::move(ids), unknown_block_runtime_id(registry));
}

void ConstructionReader::read_sections(std::istream& file, std::uint64_t file_size) {
    const std::uint32_t air = registry.air_runtime_id;
    ConstructionSectionReader section_reader(file, soft_memory_budget);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionIndexEntry& entry = sections[i];
        // Such a section is never read, but it still uses up its number, so labels in error
        // messages match positions in the index.
        if (!entry.holds_blocks()) continue;
        const std::string label = section_label(i);
        const nbt::tag_compound section = read_indexed_section(section_reader, file_size, entry, label);
        // The view refers to the array inside the section compound, so both last for one pass of
        // the loop.
        const SectionBlocksView view = checked_section_blocks(section, entry, label);
        // An empty view is allowed: the section adds nothing to the count but may still bring
        // block entities.
        if (view.size() != 0) {
            const std::size_t covered = std::size_t{entry.shape_x} * entry.shape_y * entry.shape_z;
            // checked_section_blocks has made sure that a view with any blocks holds at least this
            // many. A 16 by 16 by 8 entry reads indices 0 to 2047, and array elements past that
            // are not counted.
            for (std::size_t k = 0; k < covered; ++k) {
                if (palette.at(view.at(k)) != air) ++non_air_count_;
            }
        }
        const nbt::value* entities = find_child_tag(section, "block_entities");
        if (entities == nullptr || !*entities || entities->get_type() != nbt::tag_type::List) continue;
        for (const nbt::value& element : entities->as<nbt::tag_list>()) {
            std::optional<PlacedBlockEntity> placed = construction_block_entity(element);
            if (!placed) continue;
            // A position that does not fit drops this one block entity and does not fail the read.
            if (const auto position = relative_position(placed->file_position, bounds_min)) {
                store_.set_block_entity(*position, std::move(placed->nbt));
            }
        }
    }
    // Sections may overlap each other or reach past the selection: the cells
    // they leave are never more than the structure holds.
    non_air_count_ = std::min(non_air_count_, static_cast<std::uint64_t>(saturating_volume(bounds_size)));
}

}  // namespace korvel
