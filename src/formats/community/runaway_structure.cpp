/*
 * Loads a JSON array of blocks and serves it as chunks from blocks_. read streams the file through
 * a parser callback that gives each finished root element to EntryParser, which turns it into a
 * BlockRecord and caches the runtime ids. The records are then merged by position, measured,
 * shifted so the lowest corner is at zero, and handed to blocks_. One bad element fails the whole
 * read. blocks_ and non_air_count_ are written only after the last check, so a failed read leaves
 * them as they were.
 */
#include "formats/community/runaway_structure.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocks/block_text_resolver.hpp"
#include "blocks/java_waterlogging.hpp"
#include "core/bounds_growth.hpp"
#include "core/int32_range.hpp"
#include "formats/common/json_kept_parse.hpp"
#include "platform/paths.hpp"
#include "platform/result_of_throwing.hpp"

namespace korvel {

namespace {

using json = nlohmann::json;

class ParseFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ordinals start at 0, so element 4294967295 is still accepted and the one after it fails.
constexpr std::uint64_t kMaxOrdinal = std::numeric_limits<std::uint32_t>::max();

// An integer, or a non-empty array whose first element is one.
const json* integer_or_first(const json& value) {
    if (value.is_number_integer()) return &value;
    if (value.is_array() && !value.empty() && value.front().is_number_integer()) return &value.front();
    return nullptr;
}

// Gives nullopt for a missing key, a value that is no integer (1.0 counts as a float) and an
// integer outside int32, so parse has one failure test for all three.
std::optional<std::int32_t> coordinate_of(const json& element, const char* key) {
    const auto member = element.find(key);
    const json* integer = member == element.end() ? nullptr : integer_or_first(*member);
    if (!integer) return std::nullopt;
    // The unsigned case is compared as uint64 first: read as int64, 18446744073709551615 would
    // become -1 and pass the range test below.
    if (integer->is_number_unsigned()) {
        const auto value = integer->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    const auto value = integer->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Absent is 0; every lookup takes the low 16 bits.
std::optional<std::uint16_t> aux_of(const json& element) {
    const auto member = element.find("aux");
    if (member == element.end()) return std::uint16_t{0};
    const json* integer = integer_or_first(*member);
    if (!integer) return std::nullopt;
    // Sign and high bits are cut off rather than refused: -1 becomes 65535 and 65537 becomes 1.
    const std::uint64_t bits = integer->is_number_unsigned() ? integer->get<std::uint64_t>()
                                                               : static_cast<std::uint64_t>(integer->get<std::int64_t>());
    return static_cast<std::uint16_t>(bits & 0xffffu);
}

bool position_less(const BlockRecord& a, const BlockRecord& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

// Turns the root array's elements into records as they complete.
class EntryParser {
public:
    explicit EntryParser(RuntimeRegistry& registry) : registry_(registry) {}

    void parse(const json& element) {
        // Counted before any check, so the messages name the element by its zero-based place in
        // the array.
        const std::uint64_t ordinal = next_ordinal_++;
        if (ordinal > kMaxOrdinal) throw ParseFailure("RunAway 方块条目数超过 uint32 容量");
        // For a non-object, name is an empty iterator; the test below checks is_object first so
        // that it is never compared or dereferenced.
        const auto name = element.is_object() ? element.find("name") : json::const_iterator{};
        if (!element.is_object() || name == element.end() || !name->is_string()) {
            throw ParseFailure("RunAway 方块条目缺少 name: " + std::to_string(ordinal));
        }
        const auto x = coordinate_of(element, "x");
        const auto y = coordinate_of(element, "y");
        const auto z = coordinate_of(element, "z");
        if (!x || !y || !z) throw ParseFailure("RunAway 坐标无效: " + std::to_string(ordinal));
        const auto aux = aux_of(element);
        if (!aux) throw ParseFailure("RunAway aux 无效: " + std::to_string(ordinal));
        records.push_back(BlockRecord{*x, *y, *z, resolve(name->get_ref<const std::string&>(), *aux)});
    }

    std::vector<BlockRecord> records;

private:
    // The block text (states in brackets kept) and its aux; then unknown, else air.
    std::uint32_t resolve(const std::string& name, std::uint16_t aux) {
        std::string key = name;
        // The NUL separates name from number: without it, name a1 with aux 2 and name a with aux
        // 12 would share the key a12.
        key.push_back('\0');
        key.append(std::to_string(aux));
        const auto cached = cache_.find(key);
        if (cached != cache_.end()) return cached->second;
        auto id = resolve_bedrock_block_text(registry_, name, aux);
        if (!id) id = registry_.find_runtime_id_by_name("minecraft:unknown", {});
        const std::uint32_t resolved = id.value_or(registry_.air_runtime_id);
        cache_.emplace(std::move(key), resolved);
        return resolved;
    }

    RuntimeRegistry& registry_;
    std::uint64_t next_ordinal_ = 0;
    std::unordered_map<std::string, std::uint32_t> cache_;  // resolution depends on name and aux alone
};

// Stable sort, then the last record of each run at one position.
std::vector<BlockRecord> merge_by_position(std::vector<BlockRecord> records) {
    // Stability keeps file order within a position; a plain sort could let an earlier element win.
    // If elements 2 and 7 share a position, 7 comes last and replaces 2.
    std::stable_sort(records.begin(), records.end(), position_less);
    std::vector<BlockRecord> merged;
    merged.reserve(records.size());
    for (const BlockRecord& record : records) {
        if (!merged.empty() && same_position(merged.back(), record)) {
            merged.back() = record;
        } else {
            merged.push_back(record);
        }
    }
    return merged;
}

}  // namespace

Result<void> RunAwayStructure::read(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) return make_error("无法打开 RunAway 文件: " + platform::narrow_path_text(path));
    EntryParser parser(registry_);
    bool root_is_array = false;
    // Elements of the root array are at depth 1, while the root's own events come at depth 0. A
    // root object or scalar is refused there and leaves root_is_array false, which fails the read
    // below.
    const json::parser_callback_t keep_one_element = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 0) {
            if (event == json::parse_event_t::array_start) root_is_array = true;
            return event != json::parse_event_t::object_start && event != json::parse_event_t::value;
        }
        const bool element_done = event == json::parse_event_t::object_end ||
                                  event == json::parse_event_t::array_end || event == json::parse_event_t::value;
        // Start events at depth 1 fall through to true so that the element is built in full; its
        // end event turns it into a record, and false then drops the JSON.
        if (depth == 1 && root_is_array && element_done) {
            parser.parse(parsed);
            return false;
        }
        return true;
    };
    Result<void> walked = result_of_throwing("解析 RunAway 失败: ", [&] {
        // The root keeps no element: each is handed over and discarded as it completes.
        [[maybe_unused]] const json emptied = parse_kept_json(input, keep_one_element);
    });
    if (!walked.ok) return walked;
    // front() below relies on this test, since an empty array yields no records.
    if (!root_is_array || parser.records.empty()) return make_error("RunAway 根节点不是非空数组");

    std::vector<BlockRecord> records = merge_by_position(std::move(parser.records));
    BlockPos min = BlockPos{records.front().x, records.front().y, records.front().z};
    BlockPos max = min;
    for (const BlockRecord& r : records) grow_bounds(min, max, BlockPos{r.x, r.y, r.z});
    // Subtracts in 64 bits: from -2147483648 to 2147483647 the span is 4294967295, which int32
    // cannot hold.
    const auto span = [](std::int32_t low, std::int32_t high) { return std::int64_t{high} - low; };
    // Must pass before the narrowing casts below. No record lies farther from min than max does,
    // so checking the box covers every record.
    if (span(min.x, max.x) > kMaxBoundsSpan || span(min.y, max.y) > kMaxBoundsSpan || span(min.z, max.z) > kMaxBoundsSpan) {
        return make_error("RunAway 归一化尺寸溢出 int32");
    }
    std::uint64_t non_air = 0;
    for (BlockRecord& r : records) {
        // With x from -3 to 4, -3 becomes 0, 4 becomes 7 and the extent is 7 + 1 = 8.
        r = BlockRecord{static_cast<std::int32_t>(span(min.x, r.x)), static_cast<std::int32_t>(span(min.y, r.y)),
                        static_cast<std::int32_t>(span(min.z, r.z)), r.runtime_id};
        // Counted after the merge, so overwritten elements do not add to it.
        if (r.runtime_id != registry_.air_runtime_id) ++non_air;
    }
    const Size extent{static_cast<std::int32_t>(span(min.x, max.x) + 1), static_cast<std::int32_t>(span(min.y, max.y) + 1),
                      static_cast<std::int32_t>(span(min.z, max.z) + 1)};
    blocks_.assign(std::move(records), extent);
    non_air_count_ = blocks_.non_air_count(non_air, registry_.air_runtime_id);
    return make_ok();
}

Result<ChunkDataMap> RunAwayStructure::get_chunks(std::span<const ChunkPos> positions) const {
    return blocks_.materialize(positions, true, cell_blocks_of(registry_),
                               BlockRecordFailures{"RunAway offset 超出 int32 范围", "RunAway chunk index 超过 uint32 容量"});
}

Result<std::size_t> RunAwayStructure::count_non_air_blocks() const {
    return make_value(static_cast<std::size_t>(non_air_count_));
}

}  // namespace korvel
