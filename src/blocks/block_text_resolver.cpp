#include "blocks/block_text_resolver.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "blocks/java_waterlogging.hpp"
#include "blocks/state_text.hpp"
#include "core/text_trim.hpp"

namespace korvel {
namespace {

constexpr std::string_view kFlagSuffix = "_bit";
constexpr std::string_view kWaterloggedState = "waterlogged";

bool is_quoted(std::string_view text) {
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

std::string_view unquoted(std::string_view text) {
    text = trim_whitespace(text);
    return is_quoted(text) ? text.substr(1, text.size() - 2) : text;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "1"/"0" for the ways texts write a flag, else nothing.
std::optional<std::string> flag_value(std::string_view text) {
    if (equals_ignore_case(text, "true") || equals_ignore_case(text, "1b") || text == "1") return "1";
    if (equals_ignore_case(text, "false") || equals_ignore_case(text, "0b") || text == "0") return "0";
    return std::nullopt;
}

bool is_numeric_type(BlockStatePropertyType type) {
    return type == BlockStatePropertyType::int_value || type == BlockStatePropertyType::short_value ||
           type == BlockStatePropertyType::long_value;
}

// The given value in the type the game gives the property, or nothing when it cannot be.
std::optional<std::string> value_typed_like(const BlockStateProperty& given, BlockStatePropertyType type) {
    if (type == BlockStatePropertyType::byte_value) return flag_value(given.value);
    if (is_numeric_type(type)) {
        if (given.type == BlockStatePropertyType::string_value) {
            if (const auto number = whole_number(given.value)) return std::to_string(*number);
            return std::nullopt;
        }
        return flag_value(given.value).value_or(given.value);
    }
    if (given.type == BlockStatePropertyType::byte_value) return std::nullopt;
    return given.value;
}

bool names_same_property(std::string_view given, std::string_view own) {
    if (given == own) return true;
    return own.size() == kDefaultNamespace.size() + given.size() && own.starts_with(kDefaultNamespace) &&
           own.ends_with(given);
}

bool is_named(const RuntimeRegistry& registry, std::uint32_t id, std::string_view name) {
    const std::optional<BlockState> state = registry.find_block_state(id);
    return state && state->name == name;
}

// Step 2a: the block's default state with the given states laid over it, found
// only when every given state is one the current block has, in a value it takes.
std::optional<std::uint32_t> find_current_state(const RuntimeRegistry& registry, const std::string& name,
                                                std::span<const BlockStateProperty> given) {
    const std::optional<std::uint32_t> default_id = registry.find_runtime_id_by_name(name, {});
    if (!default_id) return std::nullopt;
    std::optional<BlockState> model = registry.find_block_state(*default_id);
    // Java identifiers are filed as name defaults too; only a Bedrock state of this very name counts.
    if (!model || model->name != name) return std::nullopt;
    if (given.empty()) return default_id;
    std::vector<BlockStateProperty> properties = std::move(model->states);
    for (const BlockStateProperty& property : given) {
        const auto slot = std::find_if(properties.begin(), properties.end(), [&](const BlockStateProperty& own) {
            return names_same_property(property.name, own.name);
        });
        if (slot == properties.end()) return std::nullopt;
        std::optional<std::string> value = value_typed_like(property, slot->type);
        if (!value) return std::nullopt;
        slot->value = std::move(*value);
    }
    const std::optional<std::uint32_t> id = registry.find_runtime_id_by_name(name, properties);
    if (!id || !is_named(registry, *id, name)) return std::nullopt;
    return id;
}

// Old states keep the types older games gave them: flags named *_bit are bytes.
std::vector<BlockStateProperty> old_typed(std::span<const BlockStateProperty> given) {
    std::vector<BlockStateProperty> typed(given.begin(), given.end());
    for (BlockStateProperty& property : typed) {
        if (property.type == BlockStatePropertyType::byte_value || !property.name.ends_with(kFlagSuffix)) continue;
        if (std::optional<std::string> flag = flag_value(property.value)) {
            property.type = BlockStatePropertyType::byte_value;
            property.value = std::move(*flag);
        }
    }
    return typed;
}

// Step 2b: through the upgrade schemas from `version` (0 is the oldest).
std::optional<std::uint32_t> find_upgraded_state(const RuntimeRegistry& registry, const std::string& name,
                                                 std::span<const BlockStateProperty> given, std::int32_t version) {
    BlockState old{name, old_typed(given), version};
    BlockState upgraded = registry.upgrade_block_state(old);
    if (upgraded == old) return std::nullopt;
    return find_current_state(registry, normalize_block_text_name(upgraded.name), upgraded.states);
}

// Step 2c: the old states, else a bare old name as data 0.
std::optional<std::uint32_t> find_old_table_state(const RuntimeRegistry& registry, const std::string& name,
                                                  std::span<const BlockStateProperty> given) {
    if (!given.empty()) return registry.find_legacy_state_runtime_id(name, given);
    return registry.find_legacy_runtime_id(name, 0);
}

// A state text's pieces split at commas outside quotes.
std::vector<std::string_view> state_pieces(std::string_view body) {
    std::vector<std::string_view> pieces;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        const char c = i < body.size() ? body[i] : ',';
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            if (const std::string_view piece = trim_whitespace(body.substr(start, i - start)); !piece.empty()) {
                pieces.push_back(piece);
            }
            start = i + 1;
        }
    }
    return pieces;
}

// '=' separates key and value; without one, the last ':' outside quotes does
// (keys may be namespaced, values never are).
std::size_t separator_of(std::string_view piece) {
    char quote = 0;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            return i;
        } else if (c == ':') {
            colon = i;
        }
    }
    return colon;
}

std::size_t states_open(std::string_view text) { return text.find_first_of("[{"); }

bool says_waterlogged(std::span<const BlockStateProperty> given) {
    return std::any_of(given.begin(), given.end(), [](const BlockStateProperty& property) {
        return property.name == kWaterloggedState && flag_value(property.value) == "1";
    });
}

// Steps 2d and 2e: the text as a Java-edition text, then the name's default.
std::optional<std::uint32_t> find_java_text_state(const RuntimeRegistry& registry, const std::string& name,
                                                  std::span<const BlockStateProperty> given,
                                                  std::optional<std::uint16_t> data) {
    const std::string java_text =
        java_state_text(BlockState{name, std::vector<BlockStateProperty>(given.begin(), given.end()), 0});
    if (const auto id = registry.find_java_runtime_id(java_text)) return id;
    // A partial Java state means its block's defaults for what it leaves out,
    // whatever data value the format stores beside it (most store 0).
    if (!given.empty()) {
        if (const auto id = registry.find_completed_java_runtime_id(java_text)) return id;
    }
    // States nothing knows leave the data value to say which block it is.
    if (data) {
        if (const auto id = registry.find_legacy_runtime_id(name, *data)) return id;
    }
    if (const auto id = registry.resolve_runtime_id(java_text)) return id;
    // A block the game has, in states no table knows, keeps its name.
    return find_current_state(registry, name, {});
}

// A Java text's waterlogged=true, or a Java block that is water by nature,
// puts its block in still water: the identifier comes back marked. Air and
// water stay as they are.
std::uint32_t with_java_water(const RuntimeRegistry& registry, std::uint32_t id, std::string_view name,
                              std::span<const BlockStateProperty> given) {
    if (id == registry.air_runtime_id) return id;
    if (!says_waterlogged(given) && !is_water_by_nature_java_block(name)) return id;
    if (id == still_water_runtime_id(registry)) return id;
    return id | kWaterloggedMark;
}

}  // namespace

std::string normalize_block_text_name(std::string_view name) {
    return normalize_block_name_lower(unquoted(name));
}

std::string_view block_text_name(std::string_view name) { return unquoted(name); }

BlockStateProperty block_text_property(std::string_view key, std::string_view raw_value) {
    const std::string_view value = trim_whitespace(raw_value);
    BlockStateProperty property{std::string(unquoted(key)), BlockStatePropertyType::string_value, {}};
    if (is_quoted(value)) {
        property.value = std::string(value.substr(1, value.size() - 2));
    } else if (equals_ignore_case(value, "true") || equals_ignore_case(value, "false") ||
               equals_ignore_case(value, "1b") || equals_ignore_case(value, "0b")) {
        property.type = BlockStatePropertyType::byte_value;
        property.value = *flag_value(value);
    } else if (const auto number = whole_number(value)) {
        property.type = BlockStatePropertyType::int_value;
        property.value = std::to_string(*number);
    } else {
        property.value = std::string(value);
    }
    return property;
}

std::vector<BlockStateProperty> parse_block_text_states(std::string_view text) {
    std::vector<BlockStateProperty> properties;
    const std::size_t open = states_open(text);
    if (open == std::string_view::npos) return properties;
    const std::size_t close = text.find_last_of(text[open] == '[' ? ']' : '}');
    const std::size_t end = close == std::string_view::npos || close < open ? text.size() : close;
    for (const std::string_view piece : state_pieces(text.substr(open + 1, end - open - 1))) {
        const std::size_t separator = separator_of(piece);
        if (separator == std::string_view::npos || separator == 0) continue;
        properties.push_back(block_text_property(piece.substr(0, separator), piece.substr(separator + 1)));
    }
    return properties;
}

std::optional<std::uint32_t> resolve_bedrock_block(const RuntimeRegistry& registry, std::string_view raw_name,
                                                   std::span<const BlockStateProperty> properties,
                                                   std::optional<std::uint16_t> data, std::int32_t version) {
    const std::string name = normalize_block_text_name(raw_name);
    // A data value the format gives a bare name is what that name means.
    if (properties.empty() && data) {
        if (const auto id = registry.find_legacy_runtime_id(name, *data)) return id;
    }
    // A state its game version came with goes first through the schemas it has
    // not been through (those after its version, and the later ones of its
    // version): an old value can name a current state of another meaning (an
    // old glow lichen's face bits, an old mushroom block that is a stem).
    const bool versioned = version != 0;
    if (versioned) {
        if (const auto id = find_upgraded_state(registry, name, properties, version)) return id;
    }
    if (const auto id = find_current_state(registry, name, properties)) return id;
    if (!versioned) {
        if (const auto id = find_upgraded_state(registry, name, properties, version)) return id;
    }
    if (const auto id = find_old_table_state(registry, name, properties)) return id;
    const std::optional<std::uint32_t> id = find_java_text_state(registry, name, properties, data);
    if (!id) return id;
    return with_java_water(registry, *id, name, properties);
}

std::optional<std::uint32_t> resolve_bedrock_block_text(const RuntimeRegistry& registry, std::string_view text,
                                                        std::optional<std::uint16_t> data) {
    const std::vector<BlockStateProperty> properties = parse_block_text_states(text);
    return resolve_bedrock_block(registry, text.substr(0, states_open(text)), properties, data);
}

std::optional<std::uint32_t> resolve_java_block_text(const RuntimeRegistry& registry, std::string_view text) {
    if (const auto id = registry.find_java_runtime_id(text)) return id;
    return registry.resolve_runtime_id(text);
}

}  // namespace korvel
