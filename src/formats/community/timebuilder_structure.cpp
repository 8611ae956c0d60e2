/*
 * Reads one TimeBuilder file by parsing the same stream again for each pass, so the positions are
 * never held in memory as a list. read_passes checks the header, collects the entries and resolves
 * their block ids, then scans the positions twice: once to measure the box, once to write them to
 * store_. The header and the entries are handed from one pass to the next. Counts and box limits
 * are compared between passes, and a mismatch fails the read.
 */
#include "formats/community/timebuilder_structure.hpp"

#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "blocks/block_text_resolver.hpp"
#include "blocks/state_text.hpp"
#include "blocks/unknown_block.hpp"
#include "core/bounds_growth.hpp"
#include "core/text_trim.hpp"
#include "formats/common/json_windowed_parse.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

namespace {

constexpr std::uint64_t kMaxPositions = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxExtent = std::numeric_limits<std::int32_t>::max();

void rewind(std::istream& input) {
    // A parse that ran to the end can leave failbit set, and seekg does nothing on a failed
    // stream.
    input.clear();
    if (!input.seekg(0)) throw std::runtime_error("cannot rewind TimeBuilder file");
}

std::int64_t timebuilder_extent(std::int32_t min, std::int32_t max) {
    // Counted in 64 bits with both ends included: -5 to 5 is 11, while -2147483648 to 0 is
    // 2147483649 and is refused.
    const std::int64_t extent = std::int64_t{max} - min + 1;
    if (extent <= 0 || extent > kMaxExtent) throw std::runtime_error("TimeBuilder bounds are invalid");
    return extent;
}

// A later pass must stay inside the box the bounds pass measured.
std::int32_t relative_to(std::int32_t value, std::int32_t min, std::int32_t max) {
    if (value < min || value > max) throw std::runtime_error("TimeBuilder changed while parsing");
    return static_cast<std::int32_t>(std::int64_t{value} - min);
}

}  // namespace

Result<void> TimeBuilderStructure::read(const std::filesystem::path& path) {
    store_.clear();
    store_.set_memory_budget(effective_soft_memory_budget(soft_memory_budget_));
    block_texts_.clear();
    // Set again only as the last step of read_passes, so it stays 0 after a failed read.
    non_air_count_ = 0;
    return result_of_throwing("parse TimeBuilderV1 failed: ", [&] { read_passes(path); });
}

void TimeBuilderStructure::run_pass(std::istream& input, TimeBuilderSax& handler) {
    parse_json_windowed(input, handler);
}

void TimeBuilderStructure::read_passes(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error("cannot open TimeBuilder file: " + platform::narrow_path_text(path));
    TimeBuilderHeader header;
    std::vector<TimeBuilderEntry> entries;
    TimeBuilderSax header_pass(TimeBuilderPass::header, header, entries);
    run_pass(input, header_pass);
    const bool version_ok = header.root_is_object && header.version.is_string() &&
                            trim_whitespace(header.version.get_ref<const std::string&>()) == "TimeBuilder";
    if (!version_ok) throw std::runtime_error("unsupported TimeBuilder version");
    if (header.block_count == 0 || !header.block_is_array) throw std::runtime_error("block is not an array");

    if (between_passes_) between_passes_();
    rewind(input);
    TimeBuilderSax entry_pass(TimeBuilderPass::entries, header, entries, {},
                              effective_soft_memory_budget(soft_memory_budget_));
    run_pass(input, entry_pass);
    // Must come before the storing scan, which writes each entry's runtime_id.
    resolve_entries(entries);

    TimeBuilderBounds bounds;
    const std::uint64_t counted = scan_timebuilder_positions(input, header, entries, bounds, false);
    // Without a position the bounds were never set, so this test comes before the extents.
    if (counted == 0) throw std::runtime_error("TimeBuilder has no valid blocks");
    const std::int64_t x = timebuilder_extent(bounds.min.x, bounds.max.x);
    const std::int64_t y = timebuilder_extent(bounds.min.y, bounds.max.y);
    const std::int64_t z = timebuilder_extent(bounds.min.z, bounds.max.z);
    // Three extents below 2^31 multiply to less than 2^93, which fits 128 bits but not always 64:
    // 3000000 cubed is 2.7e19, above the uint64 limit of about 1.8e19.
    const auto volume = static_cast<unsigned __int128>(x) * static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(z);
    if (volume > std::numeric_limits<std::uint64_t>::max()) throw std::runtime_error("TimeBuilder volume exceeds uint64");
    store_.base_size = Size{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
    store_.size = store_.base_size;

    if (scan_timebuilder_positions(input, header, entries, bounds, true) != counted) {
        throw std::runtime_error("TimeBuilder changed while parsing");
    }
    non_air_count_ = store_.non_air_count();
}

void TimeBuilderStructure::resolve_entries(std::vector<TimeBuilderEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TimeBuilderEntry& entry = entries[i];
        try {
            // A missing name counts as empty text and a missing aux as 0, but a value of the wrong
            // type throws and fails the read with the entry's index.
            std::string name = entry.has_name ? entry.name.get<std::string>() : std::string();
            if (entry.has_aux && !entry.aux.is_number_integer()) throw std::runtime_error("aux is not an integer");
            const std::int64_t aux = entry.has_aux ? entry.aux.get<std::int64_t>() : 0;
            if (entry.has_pos && !entry.pos_is_array) throw std::runtime_error("pos is not an array");
            entry.runtime_id = parse_timebuilder_block_text(std::move(name), aux);
        } catch (const std::exception& error) {
            throw_entry_failure(i, error.what());
        }
        // Frees the values, since the position scans use only runtime_id and pos_count.
        entry.name = nullptr;
        entry.aux = nullptr;
    }
}

std::uint64_t TimeBuilderStructure::scan_timebuilder_positions(std::istream& input, TimeBuilderHeader& header,
                                                                std::vector<TimeBuilderEntry>& entries,
                                                                TimeBuilderBounds& bounds, bool store) {
    if (between_passes_) between_passes_();
    rewind(input);
    std::uint64_t count = 0;
    const TimeBuilderPositionSink sink = [&](std::size_t entry, BlockPos p) {
        // Tested before the increment, so 4294967295 positions pass and the next one fails.
        // Repeated positions count each time.
        if (count == kMaxPositions) throw_entry_failure(entry, "valid position count exceeds uint32 capacity");
        ++count;
        if (store) {
            // Shifts the box's low corner to zero: with bounds.min.x at -10, an x of -7 is stored
            // as 3.
            store_.set_block(BlockPos{relative_to(p.x, bounds.min.x, bounds.max.x),
                                      relative_to(p.y, bounds.min.y, bounds.max.y),
                                      relative_to(p.z, bounds.min.z, bounds.max.z)},
                             entries[entry].runtime_id);
        } else if (!bounds.seen) {
            // The first position sets both corners, so the box is spanned by real positions alone.
            bounds = TimeBuilderBounds{true, p, p};
        } else {
            grow_bounds(bounds.min, bounds.max, p);
        }
    };
    TimeBuilderSax pass(TimeBuilderPass::positions, header, entries, sink);
    run_pass(input, pass);
    // Catches fewer objects than entries; one too many already throws inside the pass.
    if (pass.entries_opened() != entries.size()) throw std::runtime_error("TimeBuilder changed while parsing");
    return count;
}

std::uint32_t TimeBuilderStructure::parse_timebuilder_block_text(std::string name, std::int64_t aux) {
    const std::string_view trimmed = trim_whitespace(name);
    std::string key(trimmed);
    key += '|';
    // The key holds the full aux, though the first lookup takes only its low 16 bits: 65537 and 1
    // both give data 1 but differ in the text of the second lookup.
    key += std::to_string(aux);
    if (const auto cached = block_texts_.find(key); cached != block_texts_.end()) return cached->second;
    const auto data = static_cast<std::uint16_t>(static_cast<std::uint64_t>(aux) & 0xffffu);
    std::optional<std::uint32_t> id = resolve_bedrock_block_text(registry_, trimmed, data);
    if (!id) id = registry_.find_java_runtime_id(std::string(trimmed) + " " + std::to_string(aux));
    const std::uint32_t resolved = id ? *id : unknown_block_runtime_id(registry_);
    block_texts_.emplace(std::move(key), resolved);
    return resolved;
}

}  // namespace korvel
