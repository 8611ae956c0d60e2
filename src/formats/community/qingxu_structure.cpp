/*
 * Reads a JSON object of numbered chunks, each a JSON text of numbered points, each again a JSON
 * text of one block. The two outer levels are streamed twice: the first pass finds the total and
 * counts how often each index occurs, and the second uses up those counts to act on the last
 * occurrence alone. Blocks gather in a map by position, with their names resolved through a cache
 * that is emptied at the start of a read. They move into the sparse store only after the whole
 * input is read, because stored positions are relative to the minimum corner.
 */
#include "formats/community/qingxu_structure.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"
#include "blocks/unknown_block.hpp"
#include "core/int32_range.hpp"
#include "core/text_trim.hpp"
#include "formats/community/json_value_events.hpp"
#include "formats/community/top_level_members_sax.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {
namespace {

using json = nlohmann::json;
using IndexCounts = std::unordered_map<std::int64_t, std::uint64_t>;

constexpr std::int64_t kMaxTotal = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view kQingXuReadFailure = "parse QingXuV1 failed: ";

// A member's value as the counting pass keeps it: a container as an empty one.
// Counts the index keys of an object's members, and keeps the named total;
// the keys counted stay within the budget.
struct IndexCounting {
    IndexCounting(const char* total_key, const char* overflow, std::uint64_t budget)
        : total_key(total_key), overflow(overflow) {
        kept.set_limit(budget);
    }

    const char* total_key;
    const char* overflow;
    std::optional<json> total;
    IndexCounts counts;
    KeptBytes kept{"index keys"};

    void operator()(const std::string& key, const json* scalar, bool is_array) {
        // A repeated total key overwrites the earlier value, so the last one wins, as it does for
        // the indices.
        if (key == total_key) total = kept_value(scalar, is_array);
        const auto index = parse_index_key(key);
        if (!index) return;
        const auto [slot, inserted] = counts.try_emplace(*index, 0);
        // Only a new index takes memory, so a repeated key raises its count without being charged
        // again.
        if (inserted) kept.add(kKeptEntryBytes);
        if (slot->second == std::numeric_limits<std::uint64_t>::max()) throw std::runtime_error(overflow);
        ++slot->second;
    }

    void drop_from(std::int64_t total_value) {
        // Valid indices run from 0 to the total less one: with a total of 3, "0" to "2" stay and
        // "3" goes. The reading pass then passes over the dropped members, since last_occurrence
        // finds no count for them.
        const auto dropped = std::erase_if(counts, [&](const auto& entry) { return entry.first >= total_value; });
        kept.release(kKeptEntryBytes * dropped);
    }
};

// The index of a member whose last occurrence this is; none for other members.
std::optional<std::int64_t> last_occurrence(IndexCounts& counts, const std::string& key) {
    const auto index = parse_index_key(key);
    if (!index) return std::nullopt;
    const auto found = counts.find(*index);
    if (found == counts.end() || found->second == 0) return std::nullopt;
    if (--found->second != 0) return std::nullopt;
    return index;
}

std::string chunk_prefix(std::int64_t chunk_index) { return "chunk index " + std::to_string(chunk_index); }

// Runs body and puts "chunk index c: " before a failure's text unless it is there already.
template <typename Body>
void within_chunk(std::int64_t chunk_index, Body&& body) {
    // The colon is part of the prefix compared, so chunk 1 does not take a text that starts with
    // "chunk index 12: " for one that already carries its own.
    const std::string prefix = chunk_prefix(chunk_index) + ": ";
    try {
        body();
    } catch (const std::exception& error) {
        const std::string text = error.what();
        if (text.rfind(prefix, 0) == 0) throw;
        throw std::runtime_error(prefix + text);
    }
}

std::int64_t checked_total(const json& total, const char* label) {
    return json_to_int64(total, label);
}

}  // namespace

std::optional<std::int64_t> parse_index_key(std::string_view key) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // The parse must use the whole key: "12a" stops at the letter and is refused, as are an empty
    // key and a number beyond int64.
    if (error != std::errc() || end != key.data() + key.size() || value < 0) return std::nullopt;
    // Writing the number back refuses other spellings such as "007" or "-0", so each index has
    // just one key and its occurrences are counted together.
    if (std::to_string(value) != key) return std::nullopt;
    return value;
}

std::string swap_dotted_name(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::string(text);
    // Only the first dot splits the text. A dot at either end leaves an empty half: "a." becomes
    // "_a" and ".a" becomes "a_".
    return std::string(text.substr(dot + 1)) + "_" + std::string(text.substr(0, dot));
}

Result<void> QingXuStructure::read(const std::filesystem::path& path) {
    return result_of_throwing(kQingXuReadFailure, [&] {
        std::ifstream input(path, std::ios::binary);
        if (!input) throw std::runtime_error("cannot open QingXu file: " + platform::narrow_path_text(path));
        read_stream(input);
    });
}

Result<void> QingXuStructure::read_bytes(std::string_view bytes) {
    return result_of_throwing(kQingXuReadFailure, [&] {
        std::istringstream input(std::string(bytes), std::ios::binary);
        read_stream(input);
    });
}

void QingXuStructure::read_stream(std::istream& input) {
    // The one budget value is set as the limit of three separate counts: the store, the gathered
    // blocks and the chunk keys.
    const std::uint64_t budget = effective_soft_memory_budget(soft_memory_budget_);
    store_.clear();
    store_.set_memory_budget(budget);
    block_texts_.clear();
    non_air_count_ = 0;
    blocks_.clear();
    kept_blocks_.clear();
    kept_blocks_.set_limit(budget);
    bounds_ = BlockBounds{};

    IndexCounting chunks("totalBlocks", "chunk key occurrence count overflow", budget);
    TopLevelMembersSax counting([&](const std::string& key, json* scalar, bool is_array) {
        chunks(key, scalar, is_array);
    });
    parse_top_level_members(input, counting);
    // Checked only after the whole pass, since totalBlocks may stand anywhere in the root, even
    // behind the chunks it limits.
    if (!counting.root_is_object() || !chunks.total || !chunks.total->is_number_integer()) {
        throw std::runtime_error("root is missing integer totalBlocks");
    }
    const std::int64_t total = checked_total(*chunks.total, "totalBlocks");
    if (total < 0 || total > kMaxTotal) throw std::runtime_error("totalBlocks is outside the supported range");
    chunks.drop_from(total);

    input.clear();
    if (!input.seekg(0)) throw std::runtime_error("cannot rewind QingXu file");
    TopLevelMembersSax reading([&](const std::string& key, json* scalar, bool) {
        const auto chunk_index = last_occurrence(chunks.counts, key);
        // Earlier occurrences of a repeated key leave here before their type is checked, so only
        // the last one has to be a string.
        if (!chunk_index) return;
        if (!scalar || !scalar->is_string()) {
            throw std::runtime_error(chunk_prefix(*chunk_index) + " is not a JSON string");
        }
        parse_qingxu_chunk(*chunk_index, scalar->get_ref<const std::string&>());
    });
    parse_top_level_members(input, reading);
    if (!reading.root_is_object()) throw std::runtime_error("QingXu root is not an object");
    // A block whose name is empty is placed as the unknown block but never enters block_texts_, so
    // an input with only such names is refused too.
    if (blocks_.empty() || block_texts_.empty()) throw std::runtime_error("QingXu structure has no valid blocks");
    store_blocks();
}

void QingXuStructure::parse_qingxu_chunk(std::int64_t chunk_index, const std::string& payload) {
    // A blank payload is an empty chunk and not a failure.
    if (trim_whitespace(payload).empty()) return;
    read_chunk_points(chunk_index, payload);
}

void QingXuStructure::read_chunk_points(std::int64_t chunk_index, const std::string& payload) {
    IndexCounting points("totalPoints", "point key occurrence count overflow",
                         effective_soft_memory_budget(soft_memory_budget_));
    TopLevelMembersSax counting([&](const std::string& key, json* scalar, bool is_array) {
        points(key, scalar, is_array);
    });
    within_chunk(chunk_index, [&] { parse_top_level_members(payload, counting); });
    if (!counting.root_is_object()) throw std::runtime_error(chunk_prefix(chunk_index) + " payload is not an object");
    // Unlike the root, a chunk without its total is skipped quietly and adds no blocks.
    if (!points.total) return;
    std::int64_t total = 0;
    within_chunk(chunk_index, [&] { total = checked_total(*points.total, "totalPoints"); });
    if (total < 0 || total > kMaxTotal) throw std::runtime_error(chunk_prefix(chunk_index) + " totalPoints is invalid");
    points.drop_from(total);

    TopLevelMembersSax reading([&](const std::string& key, json* scalar, bool) {
        const auto point_index = last_occurrence(points.counts, key);
        if (!point_index) return;
        // The pointer is null for an object or array. A number or boolean gets past this test and
        // is refused in parse_qingxu_block.
        if (!scalar) throw std::runtime_error("block index " + std::to_string(*point_index) + " is not a JSON string");
        parse_qingxu_block(chunk_index, *point_index, *scalar);
    });
    within_chunk(chunk_index, [&] { parse_top_level_members(payload, reading); });
}

void QingXuStructure::parse_qingxu_block(std::int64_t chunk_index, std::int64_t point_index, const json& value) {
    if (!value.is_string()) throw std::runtime_error("block is not a JSON string");
    const std::string_view text = trim_whitespace(value.get_ref<const std::string&>());
    if (text.empty()) return;
    const json block = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                   /*ignore_comments=*/false);
    // For anything but an object name is the end iterator, and the condition below tests the type
    // first, so it is not dereferenced.
    const auto name = block.is_object() ? block.find("Name") : block.end();
    if (!block.is_object() || name == block.end() || !name->is_string()) {
        throw std::runtime_error("block is missing Name");
    }
    // This must precede the reads below: on a const json, operator[] with a missing key is
    // undefined behaviour.
    if (!block.contains("X") || !block.contains("Y") || !block.contains("Z")) {
        throw std::runtime_error("block is missing coordinates");
    }
    const BlockPos at{json_to_int32(block["X"], "X"), json_to_int32(block["Y"], "Y"), json_to_int32(block["Z"], "Z")};
    const ResolvedCell cell = resolve_cell(name->get<std::string>());
    const PlacedBlock placed{cell.runtime_id, cell.waterlogged, chunk_index, point_index};
    // An existing entry is left untouched and returned, so the budget is charged once per
    // position, however many blocks claim it.
    const auto [stored, inserted] = blocks_.try_emplace(at, placed);
    if (inserted) kept_blocks_.add(kKeptEntryBytes);
    // The greatest (chunk, point) at a position wins, wherever it stands in the file.
    if (!inserted && std::tie(chunk_index, point_index) >= std::tie(stored->second.chunk, stored->second.point)) {
        // Chunk is compared before point: (2, 0) replaces (1, 9), while (1, 9) arriving after (2,
        // 0) changes nothing.
        stored->second = placed;
    }
    include_in_bounds(bounds_, at.x, at.y, at.z);
}

QingXuStructure::ResolvedCell QingXuStructure::resolve_cell(std::string text) {
    // The cache and both lookups use the transformed text, so "a.b" and "b_a" share one entry.
    const std::string transformed = swap_dotted_name(trim_whitespace(text));
    if (transformed.empty()) return ResolvedCell{unknown_block_runtime_id(registry_), false};
    if (const auto cached = block_texts_.find(transformed); cached != block_texts_.end()) return cached->second;
    std::optional<std::uint32_t> id = registry_.find_java_runtime_id(transformed);
    // The legacy table, with data 0, is asked only when the Java lookup finds nothing. A text
    // unknown to both is cached as the unknown block, so it is not looked up again in this read.
    if (!id) id = registry_.find_legacy_runtime_id(transformed, 0);
    const ResolvedCell resolved{id ? *id : unknown_block_runtime_id(registry_),
                                id.has_value() && is_waterlogged_java_text(transformed)};
    block_texts_.emplace(transformed, resolved);
    return resolved;
}

void QingXuStructure::store_blocks() {
    // Widened to 64 bits, as the distance between two int32 values can exceed int32. The casts
    // below rely on the check against kMaxBoundsSpan.
    const auto span = [](std::int32_t low, std::int32_t high) { return std::int64_t{high} - low; };
    const BlockBounds& b = bounds_;
    const bool valid = b.has_any && span(b.min.x, b.max.x) >= 0 && span(b.min.y, b.max.y) >= 0 &&
                       span(b.min.z, b.max.z) >= 0 && span(b.min.x, b.max.x) <= kMaxBoundsSpan &&
                       span(b.min.y, b.max.y) <= kMaxBoundsSpan && span(b.min.z, b.max.z) <= kMaxBoundsSpan;
    if (!valid) throw std::runtime_error("QingXu bounds are invalid");
    // Both ends count: x from -2 to 5 spans 7 and gives a width of 8, and the block at x 5 is
    // stored at 7.
    store_.base_size = Size{static_cast<std::int32_t>(span(b.min.x, b.max.x) + 1),
                            static_cast<std::int32_t>(span(b.min.y, b.max.y) + 1),
                            static_cast<std::int32_t>(span(b.min.z, b.max.z) + 1)};
    store_.size = store_.base_size;
    const bool wet = std::any_of(blocks_.begin(), blocks_.end(), [](const auto& entry) { return entry.second.waterlogged; });
    // Still water is looked up only if some block needs it. If the registry has none, waterlogged
    // blocks are stored without a second layer.
    const std::optional<std::uint32_t> water = wet ? still_water_runtime_id(registry_) : std::nullopt;
    // Each block leaves the map as it enters the store: the two never hold it twice.
    for (auto entry = blocks_.begin(); entry != blocks_.end(); entry = blocks_.erase(entry)) {
        // These references end with the erase in the loop's step, so nothing may hold them beyond
        // the body.
        const auto& [at, placed] = *entry;
        const BlockPos pos{static_cast<std::int32_t>(span(b.min.x, at.x)), static_cast<std::int32_t>(span(b.min.y, at.y)),
                           static_cast<std::int32_t>(span(b.min.z, at.z))};
        store_.set_block(pos, placed.runtime_id);
        if (placed.waterlogged && water) store_.set_second_layer_block(pos, *water);
    }
    kept_blocks_.clear();
    non_air_count_ = store_.non_air_count();
}

}  // namespace korvel
