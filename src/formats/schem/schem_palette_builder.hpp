#pragma once
// The palette of a Schem file being written: Java-edition block-state texts
// numbered in order of first use, several runtime identifiers sharing one
// entry when their texts are equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel {

// The Java-edition text of a runtime identifier, marked as standing in water
// or not: "minecraft:air" when it has no Java-edition state, else the
// namespaced name and the properties sorted by key, flags written as
// false/true, waterlogged true only for a marked one.
std::string schem_block_state_text(const RuntimeRegistry& registry, std::uint32_t runtime_id);

// The text of a Java-edition state: the namespaced name and the properties
// sorted by key, flags written as false/true.
std::string schem_state_text(const BlockState& state);

class SchemPaletteBuilder {
public:
    // With air_first, "minecraft:air" takes index 0 before any block is seen.
    SchemPaletteBuilder(const RuntimeRegistry& registry, bool air_first);

    // The palette index of a runtime identifier, adding an entry for a new text.
    std::uint32_t schem_palette_index_of(std::uint32_t runtime_id) {
        if (runtime_id < kCachedIds) {
            const std::int32_t cached = id_cache_[runtime_id];
            if (cached >= 0) return static_cast<std::uint32_t>(cached);
        }
        return index_of_uncached(runtime_id);
    }
    // The palette index of a state that no runtime identifier stands for alone
    // (one a block entity chose), adding an entry for a new text.
    std::uint32_t schem_palette_index_of_state(const BlockState& state) { return index_of_text(schem_state_text(state)); }

    // The runtime identifiers seen so far that have no Java-edition state (written as air).
    const std::vector<std::uint32_t>& unnamed_ids() const { return unnamed_ids_; }

    std::size_t size() const { return texts_.size(); }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    static constexpr std::uint32_t kCachedIds = 65'536;

    struct Fnv1aHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept;
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    std::uint32_t index_of_uncached(std::uint32_t runtime_id);
    std::uint32_t index_of_text(std::string text);

    const RuntimeRegistry& registry_;
    std::vector<std::int32_t> id_cache_;
    std::unordered_map<std::uint32_t, std::uint32_t> id_indices_;
    std::unordered_map<std::string, std::uint32_t, Fnv1aHash, TextEqual> text_indices_;
    std::vector<std::string> texts_;
    std::vector<std::uint32_t> unnamed_ids_;
};

}  // namespace korvel
