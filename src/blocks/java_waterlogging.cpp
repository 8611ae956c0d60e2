/*
 * Translates between the Java way of saying that a cell holds water, in the block's state text,
 * and a mark carried inside the runtime id. Reading goes from text to an identifier plus a water
 * flag; chunks that hold water in their second layer get the same mark on their first-layer ids.
 * Writing goes back through find_java_cell_state, which strips the mark and spells it out as a
 * property.
 */
#include "blocks/java_waterlogging.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "blocks/block_text_resolver.hpp"
#include "core/text_trim.hpp"

namespace korvel {
namespace {

constexpr std::string_view kStillWaterJavaText = "minecraft:water[level=0]";
constexpr std::string_view kWaterloggedProperty = "waterlogged";
constexpr std::string_view kWaterBlockNamespace = "minecraft:";

constexpr std::array<std::string_view, 5> kWaterByNatureBlocks{"seagrass", "tall_seagrass", "kelp", "kelp_plant",
                                                               "bubble_column"};

// The bytes trimmed around a property's key and value: spaces and tabs only.
constexpr std::string_view kPropertyBlanks = " \t";

// Scans the comma-separated properties without allocating. The first `waterlogged` key decides, so
// "[facing=east, waterlogged = true]" gives true, and parts without '=' are passed over.
bool text_says_waterlogged(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return false;
    std::string_view properties = text.substr(open + 1);
    // With no closing bracket, find gives npos and the rest of the text is scanned.
    properties = properties.substr(0, properties.find(']'));
    while (!properties.empty()) {
        const std::size_t comma = properties.find(',');
        const std::string_view property = properties.substr(0, comma);
        const std::size_t equals = property.find('=');
        if (equals != std::string_view::npos &&
            trim_characters(property.substr(0, equals), kPropertyBlanks) == kWaterloggedProperty) {
            return trim_characters(property.substr(equals + 1), kPropertyBlanks) == "true";
        }
        if (comma == std::string_view::npos) break;
        properties.remove_prefix(comma + 1);
    }
    return false;
}

// A word for a string property, a digit for a flag; made whole like flag_value_text.
std::string waterlogged_text(BlockStatePropertyType type, bool wet) {
    if (type == BlockStatePropertyType::string_value) return wet ? "true" : "false";
    return flag_value_text(wet);
}

}  // namespace

bool is_water_by_nature_java_block(std::string_view name) {
    // Blanks go first, since a leading one would hide the namespace prefix from the test below.
    name = trim_characters(name, kPropertyBlanks);
    if (name.starts_with(kWaterBlockNamespace)) name.remove_prefix(kWaterBlockNamespace.size());
    return std::find(kWaterByNatureBlocks.begin(), kWaterByNatureBlocks.end(), name) != kWaterByNatureBlocks.end();
}

bool is_waterlogged_java_text(std::string_view text) {
    return text_says_waterlogged(text) || is_water_by_nature_java_block(text.substr(0, text.find('[')));
}

// The two answers are independent: a text that resolves to no block can still report water.
JavaTextCell resolve_java_text_cell(const RuntimeRegistry& registry, std::string_view text) {
    return JavaTextCell{resolve_java_block_text(registry, text), is_waterlogged_java_text(text)};
}

std::optional<std::uint32_t> still_water_runtime_id(const RuntimeRegistry& registry) {
    // The exact text is preferred; the registry's more general resolution serves only when that
    // lookup finds nothing.
    if (auto exact = registry.find_java_runtime_id(kStillWaterJavaText)) return exact;
    return registry.resolve_runtime_id(kStillWaterJavaText);
}

CellBlocks cell_blocks_of(const RuntimeRegistry& registry) {
    const std::uint32_t air = registry.air_runtime_id;
    // A registry without water yields air for both members, so callers need not handle an empty
    // identifier.
    return CellBlocks{air, still_water_runtime_id(registry).value_or(air)};
}

// The two identifiers must differ, because a second layer equal to `water_runtime_id` is the whole
// test for water. The second layer is only read and stays as it was, and running this again
// changes nothing, as the mark is set with a bitwise or.
void mark_waterlogged_blocks(ChunkDataMap& chunks, std::uint32_t air_runtime_id, std::uint32_t water_runtime_id) {
    for (auto& [pos, chunk] : chunks) {
        for (auto& [key, subchunk] : chunk.subchunks) {
            BlockLayer& first = subchunk.layers[0];
            const BlockLayer& second = subchunk.layers[1];
            for (std::size_t i = 0; i < kSubChunkVolume; ++i) {
                // Air and water in the first layer stay unmarked, so comparisons with their plain
                // identifiers keep working.
                if (second[i] == water_runtime_id && first[i] != air_runtime_id && first[i] != water_runtime_id) {
                    first[i] |= kWaterloggedMark;
                }
            }
        }
    }
}

std::optional<BlockState> find_java_cell_state(const RuntimeRegistry& registry, std::uint32_t marked_id) {
    // The lookup uses the plain identifier, so the mark is cleared here and read separately below.
    // The state is a copy, and editing it leaves the registry as it was.
    std::optional<BlockState> state = registry.find_java_block_state(marked_id & ~kWaterloggedMark);
    if (!state) return state;
    const bool wet = (marked_id & kWaterloggedMark) != 0;
    for (BlockStateProperty& property : state->states) {
        if (property.name != kWaterloggedProperty) continue;
        // The value follows the property's own type, a word for a string and a digit otherwise; a
        // block without the property is returned unchanged, even when marked.
        property.value = waterlogged_text(property.type, wet);
    }
    return state;
}

}  // namespace korvel
