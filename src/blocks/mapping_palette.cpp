#include "blocks/mapping_palette.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "blocks/asset_json.hpp"
#include "blocks/decimal_conversion.hpp"

namespace korvel {
namespace {

using nlohmann::json;

Result<BlockStateProperty> read_palette_property(const std::string& name, const json& value) {
    if (!value.is_object() || !value.contains("type") || !value.contains("value")) {
        return make_failure<BlockStateProperty>("方块映射 state 条目无效");
    }
    // Read as strings: another JSON type fails with the library's own type error.
    std::string word = value["type"].get<std::string>();
    std::string text = value["value"].get<std::string>();
    const auto type = property_type_from_word(word);
    if (!type) return make_failure<BlockStateProperty>("方块映射 state 类型无效: " + word);
    return make_value(BlockStateProperty{name, *type, std::move(text)});
}

Result<BlockState> read_palette_state(const json& entry) {
    BlockState state;
    state.name = entry["name"].get_ref<const std::string&>();
    if (const auto version = entry.find("version"); version != entry.end()) {
        state.version = static_cast<std::int32_t>(json_number_as_u32(*version));
    }
    const auto states = entry.find("states");
    if (states == entry.end() || !states->is_object()) return make_value(std::move(state));
    state.states.reserve(states->size());
    for (const auto& [name, value] : states->items()) {
        Result<BlockStateProperty> property = read_palette_property(name, value);
        if (!property.ok) return forward_error<BlockState>(property);
        state.states.push_back(std::move(property.value));
    }
    return make_value(std::move(state));
}

bool is_plain_air(const std::string& raw_name, const BlockState& state) {
    return state.states.empty() && (raw_name == "air" || raw_name == "minecraft:air");
}

// The first identifier that repeats, in array order.
std::optional<std::uint32_t> first_repeated_id(const PaletteInstall& palette) {
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(palette.entries.size());
    for (const auto& entry : palette.entries) {
        if (!seen.insert(entry.first).second) return entry.first;
    }
    return std::nullopt;
}

}  // namespace

Result<PaletteInstall> read_mapping_palette(const json& palette) {
    PaletteInstall install;
    install.entries.reserve(palette.size());
    std::optional<std::uint32_t> air_id;
    std::uint32_t largest_id = 0;
    std::uint32_t index = 0;
    for (const json& entry : palette) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
            return make_failure<PaletteInstall>("方块映射 palette 条目无效");
        }
        Result<BlockState> state = read_palette_state(entry);
        if (!state.ok) return forward_error<PaletteInstall>(state);
        std::uint32_t id = index;
        if (const auto source = entry.find("source_runtime_id"); source != entry.end()) {
            id = json_number_as_u32(*source);
        }
        if (id > largest_id) largest_id = id;
        if (is_plain_air(state.value.name, state.value)) air_id = id;
        install.entries.emplace_back(id, std::move(state.value));
        ++index;
    }
    if (!air_id) return make_failure<PaletteInstall>("方块映射 palette 缺少 minecraft:air");
    if (const auto repeated = first_repeated_id(install)) {
        return make_failure<PaletteInstall>("方块映射 source_runtime_id 重复: " + std::to_string(*repeated));
    }
    install.air_runtime_id = *air_id;
    install.next_runtime_id = largest_id + 1;  // wraps in 32 bits like the identifiers themselves
    return make_value(std::move(install));
}

}  // namespace korvel
