/*
 * Builds the whole palette in a local value and returns it after the last check, so a failure part
 * way gives the caller nothing to install. Each array entry goes through the state reader, which
 * passes its properties one by one to the property reader; the first failure travels back up and
 * ends the read. That air exists and that no identifier repeats can be judged once the whole array
 * is read, so those checks follow the loop. The argument must already be an array, because it is
 * unwrapped unchecked.
 */
#include "blocks/mapping_palette.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "blocks/asset_json.hpp"

namespace korvel {
namespace {

namespace dom = simdjson::dom;

// The value stays text whatever its type word says: an int "3" is kept as "3", and nothing here
// tests that the text fits the type.
Result<BlockStateProperty> read_palette_property(std::string_view name, AssetValue value) {
    const auto type_word = find_member(value, "type");
    const auto text = find_member(value, "value");
    if (!type_word || !text) return make_failure<BlockStateProperty>("方块映射 state 条目无效");
    // Read as strings: another JSON type fails with the library's own type error.
    const std::string_view word = asset_string(*type_word);
    std::string value_text(asset_string(*text));
    const auto type = property_type_from_word(word);
    if (!type) return make_failure<BlockStateProperty>("方块映射 state 类型无效: " + std::string(word));
    return make_value(BlockStateProperty{std::string(name), *type, std::move(value_text)});
}

Result<BlockState> read_palette_state(AssetValue entry, std::string_view name) {
    BlockState state;
    state.name = name;
    if (const auto version = find_member(entry, "version")) {
        state.version = static_cast<std::int32_t>(asset_number_as_u32(*version));
    }
    const auto states = find_member(entry, "states");
    // An entry without a "states" object is a state with no properties, not a failure.
    if (!states || !is_object(*states)) return make_value(std::move(state));
    const std::vector<AssetMember> members = object_members(*states);
    state.states.reserve(members.size());
    for (const AssetMember& member : members) {
        Result<BlockStateProperty> property = read_palette_property(member.key, member.value);
        if (!property.ok) return forward_error<BlockState>(property);
        state.states.push_back(std::move(property.value));
    }
    return make_value(std::move(state));
}

// Any property disqualifies the entry, so an air entry that carries states does not count as air.
bool is_plain_air(const std::string& raw_name, const BlockState& state) {
    return state.states.empty() && (raw_name == "air" || raw_name == "minecraft:air");
}

// The first identifier that repeats, in array order.
std::optional<std::uint32_t> first_repeated_id(const PaletteInstall& palette) {
    // With identifiers 5, 7, 7, 5 this gives 7, the first insertion that finds its value already
    // present.
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(palette.entries.size());
    for (const auto& entry : palette.entries) {
        if (!seen.insert(entry.first).second) return entry.first;
    }
    return std::nullopt;
}

}  // namespace

Result<PaletteInstall> read_mapping_palette(AssetValue palette) {
    PaletteInstall install;
    const dom::array entries = palette.get_array().value_unsafe();
    install.entries.reserve(entries.size());
    std::optional<std::uint32_t> air_id;
    std::uint32_t largest_id = 0;
    std::uint32_t index = 0;
    for (const AssetValue entry : entries) {
        const auto name = find_member(entry, "name");
        if (!name || !is_string(*name)) return make_failure<PaletteInstall>("方块映射 palette 条目无效");
        Result<BlockState> state = read_palette_state(entry, asset_string(*name));
        if (!state.ok) return forward_error<PaletteInstall>(state);
        // The array position is the default identifier, and it advances for entries with their own
        // one too: no id, 10, no id gives 0, 10, 2.
        std::uint32_t id = index;
        if (const auto source = find_member(entry, "source_runtime_id")) id = asset_number_as_u32(*source);
        if (id > largest_id) largest_id = id;
        if (is_plain_air(state.value.name, state.value)) air_id = id;
        install.entries.emplace_back(id, std::move(state.value));
        ++index;
    }
    // An empty array ends here as well, so the largest identifier below comes from a real entry.
    if (!air_id) return make_failure<PaletteInstall>("方块映射 palette 缺少 minecraft:air");
    if (const auto repeated = first_repeated_id(install)) {
        return make_failure<PaletteInstall>("方块映射 source_runtime_id 重复: " + std::to_string(*repeated));
    }
    install.air_runtime_id = *air_id;
    install.next_runtime_id = largest_id + 1;  // wraps in 32 bits like the identifiers themselves
    return make_value(std::move(install));
}

}  // namespace korvel
