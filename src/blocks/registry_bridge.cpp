// The registry as the world library's block resolver, and the conversions
// between its block states and the world library's.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "blocks/decimal_conversion.hpp"
#include "blocks/runtime_registry.hpp"
#include "blocks/unknown_block.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/block_state_lookup.hpp"

namespace korvel {
namespace {

// Codes run from 0 to this bound inclusive. Both directions test it, since a code inside the range
// is cast straight to the enum.
inline constexpr std::int32_t kLargestTypeCode = 4;
inline constexpr std::int32_t kIntTypeCode = 2;

bool is_known_type_code(std::int32_t code) { return code >= 0 && code <= kLargestTypeCode; }

// Narrows the number to the width of its type before printing, and values out of range wrap: 200
// with code 0 gives "-56", and 40000 with code 1 gives "-25536". Code 3 keeps all 64 bits, and any
// other code is printed as 32 bits.
std::string numeric_value_text(std::int32_t type_code, std::int64_t number) {
    switch (type_code) {
        case 0: return std::to_string(static_cast<std::int8_t>(number));
        case 1: return std::to_string(static_cast<std::int16_t>(number));
        case 3: return std::to_string(number);
        default: return std::to_string(static_cast<std::int32_t>(number));
    }
}

// The caller must have checked the type code, because the cast accepts any number. It also relies
// on the enum's values being the same as the world library's codes.
BlockStateProperty property_from_dlv(const Delvane::BlockState::Property& property) {
    const auto type = static_cast<BlockStatePropertyType>(property.type);
    if (type == BlockStatePropertyType::string_value) return BlockStateProperty{property.name, type, property.text};
    return BlockStateProperty{property.name, type, numeric_value_text(property.type, property.number)};
}

// How a world-library property with a type code outside 0 to 4 is taken in.
enum class UnknownTypeCode { as_int, as_empty_string };

// Gives one property for each one read, in the same order, so an unknown type code never shortens
// the state. The caller chooses what such a property becomes.
BlockState state_from_dlv(const Delvane::BlockState& state, UnknownTypeCode unknown) {
    BlockState converted{state.name, {}, state.version};
    converted.states.reserve(state.states.size());
    for (const Delvane::BlockState::Property& property : state.states) {
        if (is_known_type_code(property.type)) {
            converted.states.push_back(property_from_dlv(property));
        } else if (unknown == UnknownTypeCode::as_int) {
            // The number is narrowed to 32 bits like any int, so 4294967295 becomes "-1".
            converted.states.push_back(BlockStateProperty{property.name, BlockStatePropertyType::int_value,
                                                          numeric_value_text(kIntTypeCode, property.number)});
        } else {
            // Drops both the number and the text, so two states that differ just in such a
            // property's value become equal.
            converted.states.push_back(BlockStateProperty{property.name, BlockStatePropertyType::string_value, {}});
        }
    }
    return converted;
}

// Numeric value texts that do not parse throw the conversion's exception.
Delvane::BlockState state_to_dlv(const BlockState& state) {
    Delvane::BlockState converted;
    converted.name = state.name;
    converted.version = state.version;
    converted.states.reserve(state.states.size());
    for (const BlockStateProperty& property : state.states) {
        Delvane::BlockState::Property target;
        target.name = property.name;
        const std::int32_t code = property_type_code(property.type);
        // The fallback is applied before the string test below, so a property with an unknown code
        // has its value parsed as a number.
        target.type = is_known_type_code(code) ? code : kIntTypeCode;
        if (target.type == property_type_code(BlockStatePropertyType::string_value)) {
            target.text = property.value;
        } else {
            // Parsed as 64 bits and not narrowed to the property's type: "300" under code 0 stays
            // 300, whereas the opposite direction would wrap it.
            target.number = convert_stoll(property.value);
        }
        converted.states.push_back(std::move(target));
    }
    return converted;
}

}  // namespace

std::optional<BlockState> RuntimeRegistry::resolve_block_state(std::uint32_t runtime_id) const {
    // The registry's own tables take precedence; the world library is asked for identifiers they
    // do not hold.
    if (std::optional<BlockState> own = find_block_state(runtime_id)) return own;
    const std::optional<Delvane::BlockState> world_state = Delvane::lookupBlockState(runtime_id);
    if (!world_state) return std::nullopt;
    return state_from_dlv(*world_state, UnknownTypeCode::as_int);
}

std::optional<Delvane::BlockState> RuntimeRegistry::to_dlv_block_state(std::uint32_t runtime_id) const {
    // Has no fallback to the world library, unlike the lookup above: an identifier missing from
    // the registry gives an empty result.
    const std::optional<BlockState> state = find_block_state(runtime_id);
    if (!state) return std::nullopt;
    return state_to_dlv(*state);
}

// A world's state the tables do not know (an add-on's block) keeps its own
// name and states; past the limit the world read fails with the reason.
std::optional<std::uint32_t> RuntimeRegistry::runtime_id_for_dlv_block_state(const Delvane::BlockState& state) {
    BlockState converted = state_from_dlv(state, UnknownTypeCode::as_empty_string);
    // Passed without a move because the state is needed again below if the lookup finds nothing.
    if (const auto known = find_runtime_id(converted)) return known;
    if (const auto kept = keep_unmapped_state(std::move(converted))) return kept;
    throw std::length_error(std::string(kUnmappedStatesLimitError));
}

// The callbacks hold a plain pointer to this registry, so it must outlive their use and stay at
// the same address. They query it at the time of each call and keep no results of their own.
void RuntimeRegistry::install_as_dlv_resolver() {
    Delvane::BlockResolver resolver;
    resolver.nameForRuntimeId = [this](std::uint32_t id) -> std::optional<std::string> {
        std::optional<BlockState> state = find_block_state(id);
        if (!state) return std::nullopt;
        // The state is a local copy, so its name can be moved out without touching the tables.
        return std::move(state->name);
    };
    resolver.stateForRuntimeId = [this](std::uint32_t id) { return to_dlv_block_state(id); };
    // The empty property list asks for the block by name alone.
    resolver.runtimeIdForName = [this](std::string_view name) { return find_runtime_id_by_name(name, {}); };
    // Reads the member on each call, so a value set after this installation is seen.
    resolver.airRuntimeId = [this] { return air_runtime_id; };
    // Not a pure lookup: an unknown state may be added to the registry, and the call throws when
    // it cannot be kept.
    resolver.runtimeIdForState = [this](const Delvane::BlockState& state) {
        return runtime_id_for_dlv_block_state(state);
    };
    resolver.runtimeIdForLegacyName = [this](std::string_view name, std::uint16_t data) {
        return find_legacy_runtime_id(name, data);
    };
    resolver.runtimeIdForNumericId = [this](std::uint8_t id, std::uint8_t data) {
        return find_schematic_runtime_id(id, data);
    };
    // Installed once all callbacks are set, so a partly filled resolver is never handed over.
    dlv_resolver_.install(std::move(resolver));
}

}  // namespace korvel
