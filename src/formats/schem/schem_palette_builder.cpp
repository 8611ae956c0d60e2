/*
 * Turns runtime identifiers into Java-edition state texts and numbers the distinct texts for the
 * palette. An identifier is looked up in the array cache, then in id_indices_; only when both miss
 * is its text built and searched in text_indices_, so identifiers with equal texts share an index.
 * An index is a position in texts_, which therefore may only grow at its end.
 */
#include "formats/schem/schem_palette_builder.hpp"

#include <algorithm>

#include "blocks/java_waterlogging.hpp"

namespace korvel {

namespace {

constexpr std::string_view kSchemAirText = "minecraft:air";

}  // namespace

std::string schem_block_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id) {
    const std::optional<BlockState> state = find_java_cell_state(registry, runtime_id);
    return state ? schem_state_text(*state) : std::string(kSchemAirText);
}

std::string schem_state_text(const BlockState& state) {
    std::string text;
    if (state.name.find(':') == std::string::npos) text = "minecraft:";
    text += state.name;
    if (state.states.empty()) return text;
    // Sorting pointers copies no property and leaves the caller's state as it was. The fixed order
    // gives states that differ only in property order one text, hence one palette entry.
    std::vector<const BlockStateProperty*> sorted;
    sorted.reserve(state.states.size());
    for (const BlockStateProperty& property : state.states) sorted.push_back(&property);
    std::sort(sorted.begin(), sorted.end(),
              [](const BlockStateProperty* a, const BlockStateProperty* b) { return a->name < b->name; });
    text += '[';
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const BlockStateProperty& property = *sorted[i];
        if (i > 0) text += ',';
        text += property.name;
        text += '=';
        // A byte value of "0" becomes false and anything else true: name "a:b" with byte property
        // "lit" of "1" gives "a:b[lit=true]".
        if (property.type == BlockStatePropertyType::byte_value) {
            text += property.value == "0" ? "false" : "true";
        } else {
            text += property.value;
        }
    }
    text += ']';
    return text;
}

std::size_t SchemPaletteBuilder::Fnv1aHash::operator()(std::string_view text) const noexcept {
    std::uint64_t hash = 14'695'981'039'346'656'037ull;
    for (const char c : text) {
        // Without the cast, bytes above 0x7F could be sign-extended and flip the hash's upper bits
        // too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1'099'511'628'211ull;
    }
    return static_cast<std::size_t>(hash);
}

SchemPaletteBuilder::SchemPaletteBuilder(const RuntimeRegistry& registry, bool air_first)
    : registry_(registry), id_cache_(kCachedIds, -1) {
    if (!air_first) return;
    const std::uint32_t air = registry.air_runtime_id;
    texts_.emplace_back(kSchemAirText);
    // Air is entered in each lookup by hand, so a later air identifier or air text finds index 0
    // instead of adding a second entry.
    text_indices_.emplace(texts_.back(), 0);
    id_indices_.emplace(air, 0);
    if (air < kCachedIds) id_cache_[air] = 0;
}

std::uint32_t SchemPaletteBuilder::index_of_uncached(std::uint32_t runtime_id) {
    auto known = id_indices_.find(runtime_id);
    std::uint32_t index;
    if (known != id_indices_.end()) {
        index = known->second;
    } else {
        const std::optional<BlockState> state = find_java_cell_state(registry_, runtime_id);
        // Runs only on an identifier's first lookup, so each is listed once. Air is left out
        // because the air text is correct for it.
        if (!state && runtime_id != registry_.air_runtime_id) unnamed_ids_.push_back(runtime_id);
        index = index_of_text(state ? schem_state_text(*state) : std::string(kSchemAirText));
        id_indices_.emplace(runtime_id, index);
    }
    // Identifiers from 65536 up don't fit the array and are found through id_indices_ every time.
    if (runtime_id < kCachedIds) id_cache_[runtime_id] = static_cast<std::int32_t>(index);
    return index;
}

std::uint32_t SchemPaletteBuilder::index_of_text(std::string text) {
    const auto by_text = text_indices_.find(std::string_view(text));
    if (by_text != text_indices_.end()) return by_text->second;
    const auto index = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    text_indices_.emplace(std::move(text), index);
    return index;
}

}  // namespace korvel
