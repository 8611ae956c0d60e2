#pragma once
// Block states filed by runtime identifier, held compactly: every name and
// value text once in a shared text table, each state as a few indexes into it.
// A registry holds tens of thousands of states that share a few thousand
// texts, so this takes a fraction of the memory of whole `BlockState` records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/block_state.hpp"
#include "blocks/text_key_map.hpp"

namespace korvel {

class CompactStateStore {
public:
    void clear();
    // Room for that many states, and for identifiers up to about twice as many in the direct table.
    void reserve(std::size_t states);
    std::size_t size() const { return size_; }
    bool contains(std::uint32_t id) const;

    // Files the state under the identifier, replacing one filed there.
    void assign(std::uint32_t id, const BlockState& state);
    // Files the state unless the identifier holds one already; true when filed.
    bool try_assign(std::uint32_t id, const BlockState& state);
    // Files under `id` the state filed under `source` unless `id` holds one;
    // false when nothing was filed (no state under `source`, or `id` taken).
    bool try_copy(std::uint32_t id, std::uint32_t source);

    std::optional<BlockState> find(std::uint32_t id) const;

private:
    static constexpr std::uint32_t kNoText = 0xffffffffu;

    struct Property {
        std::uint32_t name = 0;
        std::uint32_t value = 0;
        BlockStatePropertyType type = BlockStatePropertyType::string_value;
    };
    struct Entry {
        std::uint32_t name = kNoText;  // kNoText: no state filed here
        std::int32_t version = 0;
        std::uint32_t first_property = 0;
        std::uint32_t property_count = 0;
    };

    const Entry* find_entry(std::uint32_t id) const;
    Entry* find_entry(std::uint32_t id);
    template <typename Store>
    static auto* entry_of(Store& store, std::uint32_t id);
    // The slot of `id` for a new entry: in the direct table while identifiers stay near the count.
    Entry& slot_for_new(std::uint32_t id);
    Entry make_entry(const BlockState& state);
    std::uint32_t intern(std::string_view text);

    // Identifiers index the direct table; the few far beyond the count go to the map.
    std::vector<Entry> direct_;
    std::unordered_map<std::uint32_t, Entry> far_;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
    std::vector<Property> properties_;
    // Map nodes keep their keys in place, so the table of texts can point at them.
    TextKeyMap<std::uint32_t> text_index_;
    std::vector<const std::string*> texts_;
};

}  // namespace korvel
