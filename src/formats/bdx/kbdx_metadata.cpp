/*
 * Bounds the nesting of the metadata text, parses it, then draws two maps from the document: block
 * entities as NBT bytes by position, and palette names by number. One allowance runs through all
 * steps, and the text is freed as soon as the document exists, to leave room for the entities.
 * Unusable entries are skipped one by one, while an empty palette fails the whole.
 */
#include "formats/bdx/kbdx_metadata.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "blocks/bounded_json_document.hpp"
#include "formats/bdx/kbdx_block_entities.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

using json = nlohmann::json;

constexpr int kMaxNesting = 128;

// The JSON library recurses per level, so depth is bounded before it parses.
void check_nesting(const std::string& text) {
    // Brackets inside strings do not count, hence the tracking of quotes and backslashes; stray
    // closers are ignored here and left to the parser. 128 open brackets pass, the next one
    // throws.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) throw std::runtime_error("KBDX JSON nesting exceeds limit");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

void collect_block_entities(const json& root, BdxBlockEntityMap& entities, nbt::TreeAllowance& allowance) {
    const auto listed = root.find("BlockEntityData");
    if (listed == root.end() || !listed->is_array()) return;
    for (const json& element : *listed) {
        if (!element.is_object()) continue;
        const auto x = json_int32_field(element, "x");
        const auto y = json_int32_field(element, "y");
        const auto z = json_int32_field(element, "z");
        // Without all three coordinates as int32 there is no key to store under, so the element is
        // not converted at all.
        if (!x || !y || !z) continue;
        std::vector<std::uint8_t> nbt = kbdx_block_entity_nbt(element, allowance);
        if (!nbt.empty()) keep_block_entity(entities, BlockPos{*x, *y, *z}, std::move(nbt), allowance);
    }
}

// Members with an integer value from 0 to 2^32 - 1, in the object's (byte) order of names.
std::map<std::uint32_t, std::string> collect_palette(const json& root) {
    std::map<std::uint32_t, std::string> palette;
    for (const auto& [name, value] : root.items()) {
        if (!value.is_number_integer()) continue;
        std::uint64_t number = 0;
        if (value.is_number_unsigned()) {
            number = value.get<std::uint64_t>();
        } else {
            const auto signed_number = value.get<std::int64_t>();
            if (signed_number < 0) continue;
            number = static_cast<std::uint64_t>(signed_number);
        }
        if (number > std::numeric_limits<std::uint32_t>::max()) continue;
        // Assignment, so of {"a": 1, "b": 1} the later name "b" stays.
        palette[static_cast<std::uint32_t>(number)] = name;
    }
    return palette;
}

}  // namespace

Result<KbdxMetadata> parse_kbdx_metadata(std::string text, std::uint64_t max_bytes) {
    nbt::TreeAllowance allowance(max_bytes);
    const std::uint64_t text_bytes = text.size();
    allowance.take(text_bytes);
    check_nesting(text);
    json root = parse_bounded_json(text, allowance, JsonSyntaxErrors::throw_library_error);
    // Declared after root, so it is destroyed first, while root still exists, on the early returns
    // too.
    const JsonTeardown root_teardown(root);
    // Swapping with a temporary frees the buffer now, which clear() need not do; only then is its
    // charge given back.
    std::string().swap(text);
    allowance.give_back(text_bytes);
    if (!root.is_object()) return make_failure<KbdxMetadata>("KBDX 元数据根节点不是对象");
    KbdxMetadata metadata;
    collect_block_entities(root, metadata.block_entities, allowance);
    metadata.palette = collect_palette(root);
    if (metadata.palette.empty()) return make_failure<KbdxMetadata>("KBDX 元数据没有 palette");
    return make_value(std::move(metadata));
}

}  // namespace korvel
