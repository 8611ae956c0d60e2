/*
 * Translates enchantment and potion names to numeric ids, and old enchantment numbers to names, by
 * searching constant tables from the front. The two name lookups share one template that drops the
 * namespace before comparing, while the number lookup hands back a bare name that can be passed
 * straight on to the enchantment lookup. A miss comes back as an empty optional rather than a
 * default id, because 0 is a real id in both name tables. No mutable state is kept, so the calls
 * need no order.
 */
#include "world_storage/bedrock_item_ids.hpp"

#include <algorithm>
#include <array>

#include "world_storage/nbt_members.hpp"

namespace korvel {
namespace {

// Names are stored bare because the lookup strips the namespace from its argument only; a row
// written with a prefix would not match. Ids need not be unique: "water", "empty" and
// "uncraftable" share 0, so the potion table cannot be turned round into a map by id.
struct NamedId {
    std::string_view java;
    std::int16_t id;
};

// The game's enchantment ids, as its item NBT (tag.ench[].id) holds them.
constexpr std::array<NamedId, 41> kEnchantmentIds{{
    {"protection", 0},         {"fire_protection", 1},   {"feather_falling", 2},  {"blast_protection", 3},
    {"projectile_protection", 4}, {"thorns", 5},          {"respiration", 6},      {"depth_strider", 7},
    {"aqua_affinity", 8},      {"sharpness", 9},         {"smite", 10},           {"bane_of_arthropods", 11},
    {"knockback", 12},         {"fire_aspect", 13},      {"looting", 14},         {"efficiency", 15},
    {"silk_touch", 16},        {"unbreaking", 17},       {"fortune", 18},         {"power", 19},
    {"punch", 20},             {"flame", 21},            {"infinity", 22},        {"luck_of_the_sea", 23},
    {"lure", 24},              {"frost_walker", 25},     {"mending", 26},         {"binding_curse", 27},
    {"vanishing_curse", 28},   {"impaling", 29},         {"riptide", 30},         {"loyalty", 31},
    {"channeling", 32},        {"multishot", 33},        {"piercing", 34},        {"quick_charge", 35},
    {"soul_speed", 36},        {"swift_sneak", 37},      {"wind_burst", 38},      {"density", 39},
    {"breach", 40},
}};

// The game's potion ids, as a potion's data value holds them (a tipped arrow's is one more).
constexpr std::array<NamedId, 47> kPotionIds{{
    {"water", 0},               {"mundane", 1},               {"thick", 3},                {"awkward", 4},
    {"night_vision", 5},        {"long_night_vision", 6},     {"invisibility", 7},         {"long_invisibility", 8},
    {"leaping", 9},             {"long_leaping", 10},         {"strong_leaping", 11},      {"fire_resistance", 12},
    {"long_fire_resistance", 13}, {"swiftness", 14},          {"long_swiftness", 15},      {"strong_swiftness", 16},
    {"slowness", 17},           {"long_slowness", 18},        {"water_breathing", 19},     {"long_water_breathing", 20},
    {"healing", 21},            {"strong_healing", 22},       {"harming", 23},             {"strong_harming", 24},
    {"poison", 25},             {"long_poison", 26},          {"strong_poison", 27},       {"regeneration", 28},
    {"long_regeneration", 29},  {"strong_regeneration", 30},  {"strength", 31},            {"long_strength", 32},
    {"strong_strength", 33},    {"weakness", 34},             {"long_weakness", 35},       {"turtle_master", 37},
    {"long_turtle_master", 38}, {"strong_turtle_master", 39}, {"slow_falling", 40},        {"long_slow_falling", 41},
    {"strong_slowness", 42},    {"wind_charged", 43},         {"weaving", 44},             {"oozing", 45},
    {"infested", 46},
    // Java names the potion without effects "empty" (formerly "uncraftable"); the game's nearest is water.
    {"empty", 0},               {"uncraftable", 0},
}};

// Rows carry their number because the numbering has gaps, for instance from 10 to 16, so a
// position in the table is not the number. The name points at a string literal and stays valid for
// the whole run.
struct NumberedEnchantment {
    std::int64_t number;
    std::string_view java;
};

// Java's enchantment numbers before 1.13.
constexpr std::array<NumberedEnchantment, 30> kJavaEnchantmentNumbers{{
    {0, "protection"},   {1, "fire_protection"}, {2, "feather_falling"}, {3, "blast_protection"},
    {4, "projectile_protection"}, {5, "respiration"}, {6, "aqua_affinity"}, {7, "thorns"},
    {8, "depth_strider"}, {9, "frost_walker"},   {10, "binding_curse"},  {16, "sharpness"},
    {17, "smite"},       {18, "bane_of_arthropods"}, {19, "knockback"},  {20, "fire_aspect"},
    {21, "looting"},     {22, "sweeping"},       {32, "efficiency"},     {33, "silk_touch"},
    {34, "unbreaking"},  {35, "fortune"},        {48, "power"},          {49, "punch"},
    {50, "flame"},       {51, "infinity"},       {61, "luck_of_the_sea"}, {62, "lure"},
    {70, "mending"},     {71, "vanishing_curse"},
}};

// Works for tables of different lengths. "minecraft:mending" is cut to "mending", whose row gives
// 26; the bare name takes the same path.
template <std::size_t N>
std::optional<std::int16_t> id_named(const std::array<NamedId, N>& table, std::string_view java_id) {
    const std::string_view bare = without_minecraft_namespace(java_id);
    // The comparison is exact, case included, and the first matching row wins, so a second row of
    // the same name would have no effect.
    const auto found = std::find_if(table.begin(), table.end(), [bare](const NamedId& entry) { return entry.java == bare; });
    if (found == table.end()) return std::nullopt;
    return found->id;
}

}  // namespace

// Java's "sweeping" has no row, so it gives an empty result.
std::optional<std::int16_t> bedrock_enchantment_id(std::string_view java_id) { return id_named(kEnchantmentIds, java_id); }

// "long_swiftness" gives 15. The one more that a tipped arrow holds is not added here.
std::optional<std::int16_t> bedrock_potion_id(std::string_view java_id) { return id_named(kPotionIds, java_id); }

// 16 gives "sharpness", which bedrock_enchantment_id then turns into 9. The two numberings differ,
// so an old number must not be used as the game's id directly. Number 22 gives "sweeping", which
// finds no id in that second step.
std::optional<std::string_view> java_enchantment_of_number(std::int64_t number) {
    const auto found = std::find_if(kJavaEnchantmentNumbers.begin(), kJavaEnchantmentNumbers.end(),
                                    [number](const NumberedEnchantment& entry) { return entry.number == number; });
    if (found == kJavaEnchantmentNumbers.end()) return std::nullopt;
    return found->java;
}

}  // namespace korvel
