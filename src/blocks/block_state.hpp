#pragma once
// The value records that carry a block state everywhere in the library: a
// namespaced name, typed properties with their values as text, and the packed
// game-data version the state comes from.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// NBT-style type of a property value; the numbers are part of registry keys.
enum class BlockStatePropertyType : std::uint8_t {
    byte_value = 0,
    short_value = 1,
    int_value = 2,
    long_value = 3,
    string_value = 4,
};

struct BlockStateProperty {
    std::string name;
    BlockStatePropertyType type = BlockStatePropertyType::string_value;
    // Decimal digits for the numeric types ("0"/"1" for flags), the text itself for strings.
    std::string value;

    friend bool operator==(const BlockStateProperty&, const BlockStateProperty&) = default;
};

// A flag's value text, "1" or "0", made whole to be moved into a value:
// GCC 12 at -O3 took assigning one of two literals in place for a copy of
// unbounded length (a false -Wstringop-overflow a Release build printed).
inline std::string flag_value_text(bool on) { return on ? "1" : "0"; }

struct BlockState {
    std::string name;
    std::vector<BlockStateProperty> states;
    // major.minor.patch.revision packed from the highest byte to the lowest; 0 when unknown.
    std::int32_t version = 0;

    friend bool operator==(const BlockState&, const BlockState&) = default;
};

inline constexpr std::uint8_t property_type_code(BlockStatePropertyType type) {
    return static_cast<std::uint8_t>(type);
}

}  // namespace korvel
