/*
 * Turns Java block entities, given as NBT compounds, into the compounds Bedrock keeps.
 * block_entity_for_bedrock() hands back a compound that is not Java's as it is; for the others
 * java_kind() finds the kind, from the id or from telltale fields, and kKinds gives the Bedrock id
 * and the function that writes the fields. Those functions read the Java compound without changing
 * it and put members into a fresh one, so whatever they do not read is left out. A kind the table
 * lacks gives no entity at all.
 */
#include "world_storage/java_block_entity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nbt/nbt_tags.hpp"
#include "world_storage/block_entity_nbt.hpp"
#include "world_storage/block_resolver.hpp"
#include "world_storage/java_dyes.hpp"
#include "world_storage/java_item_stack.hpp"
#include "world_storage/java_text_component.hpp"
#include "world_storage/nbt_members.hpp"
#include "world_storage/plant_block.hpp"

namespace korvel {
namespace {

using nbt::tag_compound;
using nbt::tag_type;

constexpr std::size_t kSignLines = 4;
constexpr std::int32_t kMaxRotationStep = 15;
constexpr std::int16_t kBrewingFuelPerPowder = 20;
// A command version whose parser reads today's execute syntax, as Java commands use it.
constexpr std::int32_t kCommandBlockVersion = 33;
// Java numbers a brewing stand's bottles 0 to 2 and its ingredient 3; Bedrock puts the ingredient first.
constexpr int kJavaBrewingIngredientSlot = 3;
// The alpha byte, joined to a 0xRRGGBB colour: 0x3AB3DA becomes 0xFF3AB3DA.
constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::int32_t kCrafterSlots = 9;
// Blocks before the flattening had four bits of data value.
constexpr std::int64_t kMaxOldDataValue = 15;

template <typename T>
T clamped(std::int64_t value) {
    // Saturates where a plain cast would wrap: 40000 as a 16-bit value becomes 32767, not -25536.
    return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The first present integer member of `keys` (old and new Java names of one field).
std::optional<std::int64_t> first_integer(const tag_compound& compound, std::initializer_list<std::string_view> keys) {
    // The first key found wins when a save holds several, so callers list the newer name first.
    for (const std::string_view key : keys) {
        if (auto value = integer_member(compound, key)) return value;
    }
    return std::nullopt;
}

// ----- colours -----

// Sign text colours of the dyes, in Java dye order; black is the game's default ink.
constexpr std::array<std::uint32_t, kDyeCount> kSignDyeColours{
    0xF0F0F0, 0xF9801D, 0xC74EBD, 0x3AB3DA, 0xFED83D, 0x80C71F, 0xF38BAA, 0x474F52,
    0x9D9D97, 0x169C9C, 0x8932B8, 0x3C44AA, 0x835432, 0x5E7C16, 0xB02E26, 0x000000};

// The index must lie in 0 to kDyeCount - 1, since it goes straight into the table. The cast keeps
// the bits, so the opaque white 0xFFF0F0F0 is stored as -986896.
std::int32_t sign_colour(std::int32_t java_index) {
    return static_cast<std::int32_t>(kOpaque | kSignDyeColours[static_cast<std::size_t>(java_index)]);
}

// ----- signs -----

std::string joined_lines(std::array<std::string, kSignLines>& lines) {
    // Only empty lines at the end are cut. The lines "a", "", "b", "" leave 3 in use and give
    // "a\n\nb", so a gap in the middle keeps its place; four empty lines give an empty text.
    std::size_t used = kSignLines;
    while (used > 0 && lines[used - 1].empty()) --used;
    std::string text;
    for (std::size_t i = 0; i < used; ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

tag_compound sign_face(std::string text, std::string_view colour, bool glowing) {
    // A colour name that is no dye falls back to the last index, which is black in
    // kSignDyeColours.
    const std::int32_t dye = java_dye_index(colour).value_or(kDyeCount - 1);
    tag_compound face;
    face.put("Text", std::move(text));
    face.put("SignTextColor", sign_colour(dye));
    face.put("IgnoreLighting", byte_flag(glowing));
    // This member and the two after it have no source in the Java fields read here, so every face
    // gets the same values.
    face.put("HideGlowOutline", byte_flag(false));
    face.put("PersistFormatting", byte_flag(true));
    face.put("TextOwner", std::string());
    return face;
}

// A face of a sign saved since signs had two sides: {messages, color, has_glowing_text}.
tag_compound sign_face_of(const tag_compound* side) {
    std::array<std::string, kSignLines> lines;
    // add_sign() comes here for both sides as soon as one of them exists, so a missing side still
    // has to give a complete face: blank and black.
    if (side == nullptr) return sign_face(std::string(), "black", false);
    if (const nbt::tag_list* messages = list_member(*side, "messages")) {
        // Bounded by both counts: messages after the fourth are dropped, and a shorter list leaves
        // the remaining lines empty. An entry without a value leaves its line empty too, but keeps
        // the later ones in place.
        for (std::size_t i = 0; i < kSignLines && i < messages->size(); ++i) {
            if ((*messages)[i]) lines[i] = plain_text_of_component((*messages)[i].get());
        }
    }
    const std::string* colour = string_member(*side, "color");
    const bool glowing = integer_member(*side, "has_glowing_text").value_or(0) != 0;
    return sign_face(joined_lines(lines), colour != nullptr ? *colour : "black", glowing);
}

// A one-sided sign of older saves: Text1 to Text4, Color, GlowingText.
tag_compound old_sign_face(const tag_compound& java) {
    std::array<std::string, kSignLines> lines;
    for (std::size_t i = 0; i < kSignLines; ++i) {
        if (const std::string* line = string_member(java, "Text" + std::to_string(i + 1))) {
            // Here a line is a string that itself holds a JSON component, while the entries of
            // "messages" are NBT values; hence the different parser.
            lines[i] = plain_text_of_json_component(*line);
        }
    }
    const std::string* colour = string_member(java, "Color");
    const bool glowing = integer_member(java, "GlowingText").value_or(0) != 0;
    return sign_face(joined_lines(lines), colour != nullptr ? *colour : "black", glowing);
}

void add_sign(const tag_compound& java, tag_compound& out) {
    // One side is enough to mark the two-sided layout, and Text1 to Text4 are then not read.
    // Without either side the old members fill the front, and the back is blank, as such a sign
    // has none.
    if (java.has_key("front_text") || java.has_key("back_text")) {
        out.put("FrontText", sign_face_of(compound_member(java, "front_text")));
        out.put("BackText", sign_face_of(compound_member(java, "back_text")));
    } else {
        out.put("FrontText", old_sign_face(java));
        out.put("BackText", sign_face(std::string(), "black", false));
    }
    out.put("IsWaxed", byte_flag(integer_member(java, "is_waxed").value_or(0) != 0));
}

// ----- banners -----

struct PatternCode {
    std::string_view java;
    std::string_view bedrock;
};

// Searched by the Java name, so a name must stand here once, while the order of the rows has no
// effect. The code cannot be worked out from the name: "diagonal_right" is "rud" and "circle" is
// "mc".
constexpr std::array<PatternCode, 43> kBannerPatterns{{
    {"base", "b"},          {"square_bottom_left", "bl"},  {"square_bottom_right", "br"},
    {"square_top_left", "tl"}, {"square_top_right", "tr"}, {"stripe_bottom", "bs"},
    {"stripe_top", "ts"},   {"stripe_left", "ls"},         {"stripe_right", "rs"},
    {"stripe_center", "cs"}, {"stripe_middle", "ms"},      {"stripe_downright", "drs"},
    {"stripe_downleft", "dls"}, {"small_stripes", "ss"},   {"cross", "cr"},
    {"straight_cross", "sc"}, {"triangle_bottom", "bt"},   {"triangle_top", "tt"},
    {"triangles_bottom", "bts"}, {"triangles_top", "tts"}, {"diagonal_left", "ld"},
    {"diagonal_up_right", "rd"}, {"diagonal_up_left", "lud"}, {"diagonal_right", "rud"},
    {"circle", "mc"},       {"rhombus", "mr"},             {"half_vertical", "vh"},
    {"half_horizontal", "hh"}, {"half_vertical_right", "vhr"}, {"half_horizontal_bottom", "hhb"},
    {"border", "bo"},       {"curly_border", "cbo"},       {"gradient", "gra"},
    {"gradient_up", "gru"}, {"bricks", "bri"},             {"globe", "glb"},
    {"creeper", "cre"},     {"skull", "sku"},              {"flower", "flo"},
    {"mojang", "moj"},      {"piglin", "pig"},             {"flow", "flow"},
    {"guster", "gus"},
}};

std::optional<std::string_view> bedrock_pattern_code(std::string_view java) {
    // Names match with or without the namespace, so "minecraft:stripe_bottom" and "stripe_bottom"
    // both give "bs". A pattern the table lacks gives none, and add_named_patterns() then skips
    // the layer.
    const std::string_view bare = without_minecraft_namespace(java);
    for (const PatternCode& code : kBannerPatterns) {
        if (code.java == bare) return code.bedrock;
    }
    return std::nullopt;
}

tag_compound banner_pattern(std::int32_t bedrock_dye, std::string_view code) {
    tag_compound pattern;
    pattern.put("Color", bedrock_dye);
    pattern.put("Pattern", std::string(code));
    return pattern;
}

// Since 1.20.5: patterns [{color: "red", pattern: "minecraft:stripe_bottom"}].
void add_named_patterns(const nbt::tag_list& java, nbt::tag_list& out) {
    // The entries are read as compounds below, which holds only for a list of that element type;
    // checking the list once covers them all.
    if (java.el_type() != tag_type::Compound) return;
    for (const nbt::value& entry : java) {
        if (!entry) continue;
        const auto& layer = entry.as<tag_compound>();
        const std::string* colour = string_member(layer, "color");
        const std::string* pattern = string_member(layer, "pattern");
        if (colour == nullptr || pattern == nullptr) continue;
        const auto dye = java_dye_index(*colour);
        const auto code = bedrock_pattern_code(*pattern);
        // A layer is kept when both its dye and its pattern are known. One that is not drops out
        // alone, and the rest keep their order, which decides what is painted over what.
        if (dye && code) out.push_back(banner_pattern(bedrock_dye_of_java(*dye), *code));
    }
}

// Before: Patterns [{Color: a dye number, Pattern: the same short codes}],
// numbered the Java way from 1.13 and the Bedrock way before it.
void add_numbered_patterns(const nbt::tag_list& java, DyeOrder order, nbt::tag_list& out) {
    if (java.el_type() != tag_type::Compound) return;
    for (const nbt::value& entry : java) {
        if (!entry) continue;
        const auto& layer = entry.as<tag_compound>();
        const auto colour = integer_member(layer, "Color");
        const std::string* code = string_member(layer, "Pattern");
        // The range is tested on the 64-bit value, before the narrowing below; 4294967296 would
        // otherwise turn into dye 0.
        if (!colour || *colour < 0 || *colour >= kDyeCount || code == nullptr) continue;
        // The short code is copied as it stands, without a look into kBannerPatterns; only the
        // colour is renumbered.
        out.push_back(banner_pattern(bedrock_dye(static_cast<std::int32_t>(*colour), order), *code));
    }
}

// Only saves before 1.13 keep the base colour in the entity (since, the block
// names it); they number it, and the pattern colours, black 0 to white 15 as
// Bedrock does.
void add_banner(const tag_compound& java, tag_compound& out) {
    // The mere presence of Base decides how the pattern colours are numbered, even if its value is
    // out of range and no Base is written below.
    const std::optional<std::int64_t> old_base = integer_member(java, "Base");
    const DyeOrder numbered_order = old_base ? DyeOrder::bedrock : DyeOrder::java;
    nbt::tag_list patterns(tag_type::Compound);
    // The two spellings differ in the first letter's case and are separate members. If a save
    // holds both, the named layers come first and the numbered ones follow in the same list.
    if (const nbt::tag_list* named = list_member(java, "patterns")) add_named_patterns(*named, patterns);
    if (const nbt::tag_list* numbered = list_member(java, "Patterns")) {
        add_numbered_patterns(*numbered, numbered_order, patterns);
    }
    out.put("Patterns", std::move(patterns));
    if (old_base && *old_base >= 0 && *old_base < kDyeCount) out.put("Base", static_cast<std::int32_t>(*old_base));
    out.put("Type", std::int32_t{0});
}

// ----- other kinds -----

int same_slot(int java_slot) { return java_slot; }

// Bottles 0, 1 and 2 move to 1, 2 and 3, the ingredient goes from 3 to 0, and a higher slot, such
// as the fuel in 4, keeps its number. No two slots from 0 up end in the same place, so no item
// replaces another.
int brewing_slot(int java_slot) {
    if (java_slot < kJavaBrewingIngredientSlot) return java_slot + 1;
    if (java_slot == kJavaBrewingIngredientSlot) return 0;
    return java_slot;
}

void add_items(const tag_compound& java, tag_compound& out, int (*slot_of)(int)) {
    const nbt::tag_list* items = list_member(java, "Items");
    // The slot mapping is handed on to bedrock_item_list(). Without a Java list an empty one is
    // written, so the member is there for every kind that comes through here.
    out.put("Items", items != nullptr ? bedrock_item_list(*items, slot_of) : nbt::tag_list(tag_type::Compound));
}

void add_container(const tag_compound& java, tag_compound& out) { add_items(java, out, same_slot); }

void add_findable_container(const tag_compound& java, tag_compound& out) {
    add_container(java, out);
    out.put("Findable", byte_flag(false));
}

// Java lists the disabled slots by number; Bedrock keeps one bit per slot.
void add_crafter(const tag_compound& java, tag_compound& out) {
    add_container(java, out);
    std::uint16_t disabled = 0;
    const auto found = java.find("disabled_slots");
    // The type is checked before the value is read as an int array. A missing member or another
    // type leaves the mask at 0, with every slot enabled.
    if (found != java.end() && found->second && found->second.get().get_type() == tag_type::Int_Array) {
        for (const std::int32_t slot : found->second.get().as<nbt::tag_int_array>()) {
            // Disabled slots 0, 4 and 8 give 1 + 16 + 256 = 273. The range test keeps the shift
            // within nine bits, which also fits the signed 16-bit tag, and a slot listed twice
            // sets the same bit again.
            if (slot >= 0 && slot < kCrafterSlots) disabled = static_cast<std::uint16_t>(disabled | (1u << slot));
        }
    }
    out.put("disabled_slots", static_cast<std::int16_t>(disabled));
}

void add_hopper(const tag_compound& java, tag_compound& out) {
    add_container(java, out);
    out.put("TransferCooldown", clamped<std::int32_t>(integer_member(java, "TransferCooldown").value_or(0)));
}

void add_furnace(const tag_compound& java, tag_compound& out) {
    add_container(java, out);
    // Timers the save lacks become 0, and larger ones stop at the 16-bit limit of the tag.
    out.put("BurnTime", clamped<std::int16_t>(first_integer(java, {"lit_time_remaining", "BurnTime"}).value_or(0)));
    out.put("CookTime", clamped<std::int16_t>(first_integer(java, {"cooking_time_spent", "CookTime"}).value_or(0)));
    out.put("BurnDuration", clamped<std::int16_t>(integer_member(java, "lit_total_time").value_or(0)));
}

void add_brewing_stand(const tag_compound& java, tag_compound& out) {
    add_items(java, out, brewing_slot);
    const std::int64_t fuel = integer_member(java, "Fuel").value_or(0);
    out.put("CookTime", clamped<std::int16_t>(integer_member(java, "BrewTime").value_or(0)));
    out.put("FuelAmount", clamped<std::int16_t>(fuel));
    // The full amount is not read from the save but taken as one powder's worth: a Fuel of 7 gives
    // 7 out of 20, and no fuel gives 0 out of 0. Both arms are 16-bit, since a plain 0 would make
    // the expression an int and change the type of the tag.
    out.put("FuelTotal", fuel > 0 ? kBrewingFuelPerPowder : std::int16_t{0});
}

void add_comparator(const tag_compound& java, tag_compound& out) {
    out.put("OutputSignal", clamped<std::int32_t>(integer_member(java, "OutputSignal").value_or(0)));
}

void add_command_block(const tag_compound& java, tag_compound& out) {
    const std::string* command = string_member(java, "Command");
    const std::string* last_output = string_member(java, "LastOutput");
    out.put("Command", command != nullptr ? *command : std::string());
    out.put("LastOutput", last_output != nullptr ? plain_text_of_json_component(*last_output) : std::string());
    // A missing TrackOutput counts as on, unlike the other flags here, which are off when missing.
    out.put("TrackOutput", byte_flag(integer_member(java, "TrackOutput").value_or(1) != 0));
    out.put("SuccessCount", clamped<std::int32_t>(integer_member(java, "SuccessCount").value_or(0)));
    out.put("auto", byte_flag(integer_member(java, "auto").value_or(0) != 0));
    out.put("powered", byte_flag(integer_member(java, "powered").value_or(0) != 0));
    out.put("conditionMet", byte_flag(integer_member(java, "conditionMet").value_or(0) != 0));
    // Stays a 64-bit value, so it needs no clamping.
    out.put("LastExecution", integer_member(java, "LastExecution").value_or(0));
    out.put("Version", kCommandBlockVersion);
}

void add_jukebox(const tag_compound& java, tag_compound& out) {
    const tag_compound* record = compound_member(java, "RecordItem");
    if (record == nullptr) return;
    // A record that has no Bedrock form is left out, and the jukebox is then written like one
    // without a record.
    if (auto stack = bedrock_item_stack(*record)) out.put("RecordItem", std::move(*stack));
}

// The pages of a lectern's book as the game's item holds them; a book without any still shows one.
std::int32_t book_page_count(const tag_compound& bedrock_book) {
    const tag_compound* tag = compound_member(bedrock_book, "tag");
    const nbt::tag_list* pages = tag != nullptr ? list_member(*tag, "pages") : nullptr;
    return pages != nullptr && !pages->empty() ? clamped<std::int32_t>(static_cast<std::int64_t>(pages->size())) : 1;
}

void add_lectern(const tag_compound& java, tag_compound& out) {
    const tag_compound* book = compound_member(java, "Book");
    std::optional<tag_compound> stack = book != nullptr ? bedrock_item_stack(*book) : std::nullopt;
    // hasBook follows the converted stack and not the Java member, so a book that could not be
    // converted does not leave a lectern claiming one it lacks.
    out.put("hasBook", byte_flag(stack.has_value()));
    if (!stack) return;
    out.put("totalPages", book_page_count(*stack));
    out.put("page", clamped<std::int32_t>(integer_member(java, "Page").value_or(0)));
    // Comes after the pages are counted, because the move gives the stack away.
    out.put("book", std::move(*stack));
}

// Java keeps a bed's colour in its block name, which the entity does not see.
void add_bed(const tag_compound& java, tag_compound& out) {
    // Without a usable number the member is left out instead of being set to 0, since 0 is itself
    // a dye.
    if (const auto colour = integer_member(java, "color"); colour && *colour >= 0 && *colour < kDyeCount) {
        out.put("color", static_cast<std::int8_t>(*colour));
    }
}

// The Java members naming a player head's owner: "profile" since 1.20.5, "SkullOwner" before.
constexpr std::array<std::string_view, 2> kSkullOwnerMembers{"profile", "SkullOwner"};

// Bedrock draws no owner's skin on a head; the owner rides along as Java
// wrote it, which the game passes over, so that a count of what a target
// keeps sees it.
void keep_skull_owner(const tag_compound& java, tag_compound& out) {
    for (const std::string_view member : kSkullOwnerMembers) {
        const auto found = java.find(member);
        // The Java compound is read-only here and stays the caller's, so the owner is copied. If
        // both members are present, both are kept.
        if (found != java.end() && found->second) out.put(std::string(member), found->second.get().clone());
    }
}

// Saves before 1.13 name the skull type and its 16-step rotation; later ones
// name the type in the block, and a player head by its profile.
void add_skull(const tag_compound& java, tag_compound& out) {
    constexpr std::int8_t kPlayerSkull = 3;
    // A type written in the save wins. Failing that, an owner makes it a player head, and with
    // neither the member is left out, as the kind of head is then not known here.
    if (const auto type = integer_member(java, "SkullType")) {
        out.put("SkullType", clamped<std::int8_t>(*type));
    } else if (java.has_key("profile") || java.has_key("SkullOwner")) {
        out.put("SkullType", kPlayerSkull);
    }
    float rotation = 0.0f;
    // Rotation is written in every case; a step that is missing or outside 0 to 15 leaves it at 0.
    if (const auto rot = integer_member(java, "Rot"); rot && *rot >= 0 && *rot <= kMaxRotationStep) {
        rotation = static_cast<float>(*rot) * kDegreesPerRotationStep;
    }
    out.put("Rotation", rotation);
    out.put("DoingAnimation", byte_flag(false));
    out.put("MouthTickCount", std::int32_t{0});
    keep_skull_owner(java, out);
}

// The plant of a pot saved before 1.13, through the game's tables of old
// blocks: its old block name ("minecraft:red_flower") or, in the oldest
// saves, its numeric id (38), with the data value that picks the variant
// (3, an azure bluet). Empty when the item names no block the tables know.
std::optional<std::uint32_t> old_plant_runtime_id(const tag_compound& java) {
    const std::int64_t data = integer_member(java, "Data").value_or(0);
    // A value outside 0 to 15 gives no plant rather than being cut down to another variant's
    // number. The casts to unsigned types below depend on this test.
    if (data < 0 || data > kMaxOldDataValue) return std::nullopt;
    auto& resolver = Delvane::BlockResolverCache::current();
    if (const std::string* name = string_member(java, "Item")) {
        // Once Item is a string it is not tried as a number, so an empty name ends the search.
        if (name->empty()) return std::nullopt;
        return resolver.resolveLegacyRuntimeId(*name, static_cast<std::uint16_t>(data));
    }
    const std::optional<std::int64_t> id = integer_member(java, "Item");
    // Id 0 is air, and the numeric lookup takes one byte. 38 passes; 256 is refused here, as the
    // cast below would turn it into 0.
    if (!id || *id <= 0 || *id > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
    return resolver.resolveNumericRuntimeId(static_cast<std::uint8_t>(*id), static_cast<std::uint8_t>(data));
}

// Saves before 1.13 name the plant as an item; a name the tables do not know
// keeps its item's name.
void add_flower_pot(const tag_compound& java, tag_compound& out) {
    tag_compound plant;
    if (const std::optional<std::uint32_t> id = old_plant_runtime_id(java); id && put_plant_state(plant, *id)) {
        // Relies on put_plant_state() having put a "name" string whenever it returns true. Air
        // found through the tables is an empty pot, so it returns without a PlantBlock and without
        // trying the item's name.
        if (without_minecraft_namespace(*string_member(plant, "name")) != "air") out.put("PlantBlock", std::move(plant));
        return;
    }
    const std::string* item = string_member(java, "Item");
    // An Item that is a number the tables do not know also ends here, since it has no name to
    // keep; the pot is then written without a plant.
    if (item == nullptr || item->empty() || without_minecraft_namespace(*item) == "air") return;
    plant.put("name", bedrock_item_name(*item));
    // Nothing is known of such a plant's states, so the compound is there but empty.
    plant.put("states", tag_compound());
    out.put("PlantBlock", std::move(plant));
}

void add_note(const tag_compound& java, tag_compound& out) {
    out.put("note", clamped<std::int8_t>(integer_member(java, "note").value_or(0)));
}

// For kinds that carry over just the id, isMovable and a custom name. It gives their rows a
// function too, so bedrock_block_entity() can call add_fields without testing for null.
void add_nothing(const tag_compound&, tag_compound&) {}

// One row of the conversion. add_fields receives an `out` that already holds the id, isMovable and
// a custom name if there is one, and puts the kind's own members beside them.
struct BlockEntityKind {
    std::string_view java;     // without the namespace
    std::string_view bedrock;
    void (*add_fields)(const tag_compound& java, tag_compound& out);
};

// Matched by the whole Java name, so every spelling needs a row of its own. Several rows may lead
// to one Bedrock id: "mob_spawner" and "spawner" both give "MobSpawner", and a trapped chest
// becomes a "Chest". A new kind needs a row here and the array's count raised.
constexpr std::array<BlockEntityKind, 48> kKinds{{
    {"banner", "Banner", add_banner},
    {"barrel", "Barrel", add_findable_container},
    {"beacon", "Beacon", add_nothing},
    {"bed", "Bed", add_bed},
    {"beehive", "Beehive", add_nothing},
    {"bell", "Bell", add_nothing},
    {"blast_furnace", "BlastFurnace", add_furnace},
    {"brewing_stand", "BrewingStand", add_brewing_stand},
    {"brushable_block", "BrushableBlock", add_nothing},
    {"calibrated_sculk_sensor", "CalibratedSculkSensor", add_nothing},
    {"campfire", "Campfire", add_nothing},
    {"chest", "Chest", add_findable_container},
    {"chiseled_bookshelf", "ChiseledBookshelf", add_nothing},
    {"command_block", "CommandBlock", add_command_block},
    {"comparator", "Comparator", add_comparator},
    {"conduit", "Conduit", add_nothing},
    {"crafter", "Crafter", add_crafter},
    {"creaking_heart", "CreakingHeart", add_nothing},
    {"daylight_detector", "DaylightDetector", add_nothing},
    {"decorated_pot", "DecoratedPot", add_nothing},
    {"dispenser", "Dispenser", add_container},
    {"dropper", "Dropper", add_container},
    {"enchanting_table", "EnchantTable", add_nothing},
    {"end_gateway", "EndGateway", add_nothing},
    {"end_portal", "EndPortal", add_nothing},
    {"ender_chest", "EnderChest", add_nothing},
    {"flower_pot", "FlowerPot", add_flower_pot},
    {"furnace", "Furnace", add_furnace},
    {"hanging_sign", "HangingSign", add_sign},
    {"hopper", "Hopper", add_hopper},
    {"jigsaw", "JigsawBlock", add_nothing},
    {"jukebox", "Jukebox", add_jukebox},
    {"lectern", "Lectern", add_lectern},
    {"mob_spawner", "MobSpawner", add_nothing},
    {"note_block", "Music", add_note},
    {"noteblock", "Music", add_note},
    {"sculk_catalyst", "SculkCatalyst", add_nothing},
    {"sculk_sensor", "SculkSensor", add_nothing},
    {"sculk_shrieker", "SculkShrieker", add_nothing},
    {"shulker_box", "ShulkerBox", add_findable_container},
    {"sign", "Sign", add_sign},
    {"skull", "Skull", add_skull},
    {"smoker", "Smoker", add_furnace},
    {"spawner", "MobSpawner", add_nothing},
    {"structure_block", "StructureBlock", add_nothing},
    {"trapped_chest", "Chest", add_findable_container},
    {"trial_spawner", "TrialSpawner", add_nothing},
    {"vault", "Vault", add_nothing},
}};

// The pointer leads into the constant table, so it stays valid for the whole run. It is null for
// an unknown name and for the empty one java_kind() returns when it finds no kind.
const BlockEntityKind* kind_named(std::string_view java) {
    for (const BlockEntityKind& kind : kKinds) {
        if (kind.java == java) return &kind;
    }
    return nullptr;
}

// Litematica saves entities without their id; the fields still tell the kinds
// whose fields no other kind has.
std::string_view kind_by_fields(const tag_compound& java) {
    // The first match wins. Members that several kinds share, such as Items or CookTime, are not
    // asked about, because a chest and a barrel could not be told apart by them; such a compound
    // gives an empty name and so no entity.
    if (java.has_key("front_text") || java.has_key("back_text") || java.has_key("Text1")) return "sign";
    if (java.has_key("OutputSignal")) return "comparator";
    if (java.has_key("Command")) return "command_block";
    if (java.has_key("BrewTime")) return "brewing_stand";
    if (java.has_key("TransferCooldown")) return "hopper";
    if (java.has_key("Book")) return "lectern";
    if (java.has_key("RecordItem")) return "jukebox";
    return {};
}

// The result may point into the compound's own id string, so it must not outlive the compound.
std::string_view java_kind(const tag_compound& java) {
    const std::string* id = string_member(java, "id");
    if (id == nullptr) return kind_by_fields(java);
    // A colon marks a Java id such as "minecraft:sign". An id without one, such as "Sign", could
    // be Bedrock's as well, so Text1 has to settle it, and nothing but a sign is recognised that
    // way.
    if (id->find(':') != std::string::npos) return without_minecraft_namespace(*id);
    return java.has_key("Text1") ? "sign" : std::string_view{};
}

void add_custom_name(const tag_compound& java, tag_compound& out) {
    const auto found = java.find("CustomName");
    if (found == java.end() || !found->second) return;
    std::string name = plain_text_of_component(found->second.get());
    // A component that comes to no text gives no member, rather than an empty name.
    if (!name.empty()) out.put("CustomName", std::move(name));
}

}  // namespace

// Derives the entity id from the block's name: "minecraft:oak_wall_sign" gives "minecraft:sign",
// and "player_head" gives "minecraft:skull". A name that no suffix fits is taken as its own id, as
// with "chest". Whether such an entity exists is not checked, so "stone" comes back as
// "minecraft:stone".
std::string java_block_entity_id_of_block(std::string_view java_block_name) {
    struct SuffixKind {
        std::string_view suffix;
        std::string_view kind;
    };
    // Most specific first: a hanging sign also ends in "_sign".
    constexpr std::array<SuffixKind, 9> kBySuffix{{{"hanging_sign", "hanging_sign"},
                                                    {"sign", "sign"},
                                                    {"bed", "bed"},
                                                    {"banner", "banner"},
                                                    {"shulker_box", "shulker_box"},
                                                    {"piston_head", "piston_head"},
                                                    {"skull", "skull"},
                                                    {"head", "skull"},
                                                    {"command_block", "command_block"}}};
    const std::string_view name = without_minecraft_namespace(java_block_name);
    std::string id(kMinecraftNamespace);
    // The first rule that fits ends the search. "piston_head" therefore has to stand before
    // "head", or it would come out as a skull.
    for (const SuffixKind& rule : kBySuffix) {
        // The suffix has to be a whole word: "red_bed" fits "bed" because of the underscore before
        // it, while "seabed" does not. Equal names are settled first, as they have no character
        // before the suffix to look at; past that test a name ending in the suffix is longer, so
        // the index is in range.
        if (name == rule.suffix || (name.ends_with(rule.suffix) && name[name.size() - rule.suffix.size() - 1] == '_')) {
            return id.append(rule.kind);
        }
    }
    return id.append(name);
}

// add_custom_name, add_items, add_banner and keep_skull_owner read these.
constexpr std::array<JavaMemberHeld, 6> kJavaMembersHeld{{
    {"CustomName", "CustomName"},
    {"Items", "Items"},
    {"Patterns", "patterns"},
    {"Patterns", "Patterns"},
    {"profile", "profile"},
    {"SkullOwner", "SkullOwner"},
}};

// The span views a constant array, so callers may keep it.
std::span<const JavaMemberHeld> java_members_held() { return kJavaMembersHeld; }

// An id that kKinds lacks gives an empty view; "minecraft:noteblock" gives "Music".
std::string_view bedrock_id_of_java_id(std::string_view java_id) {
    const BlockEntityKind* kind = kind_named(without_minecraft_namespace(java_id));
    return kind != nullptr ? kind->bedrock : std::string_view{};
}

bool is_java_block_entity(const tag_compound& compound) {
    const std::string* id = string_member(compound, "id");
    // A missing id counts as Java's, because kind_by_fields() may still tell the kind. This has to
    // agree with java_kind(): what is refused here never reaches it through
    // block_entity_for_bedrock().
    return id == nullptr || id->find(':') != std::string::npos || compound.has_key("Text1");
}

std::optional<tag_compound> bedrock_block_entity(const tag_compound& java) {
    const BlockEntityKind* kind = kind_named(java_kind(java));
    // The kind is settled before anything is written, so an unknown one gives no half-filled
    // compound.
    if (kind == nullptr) return std::nullopt;
    tag_compound out;
    out.put("id", std::string(kind->bedrock));
    out.put("isMovable", byte_flag(true));
    add_custom_name(java, out);
    kind->add_fields(java, out);
    return out;
}

std::optional<tag_compound> block_entity_for_bedrock(tag_compound compound) {
    // The compound is taken by value, so one that is not Java's is moved into the result with all
    // its members. An empty result therefore means a Java entity of unknown kind.
    if (!is_java_block_entity(compound)) return compound;
    return bedrock_block_entity(compound);
}

}  // namespace korvel
