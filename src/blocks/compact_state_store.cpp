#include "blocks/compact_state_store.hpp"

namespace korvel {

void CompactStateStore::clear() { *this = CompactStateStore(); }

void CompactStateStore::reserve(std::size_t states) { entries_.reserve(states); }

std::uint32_t CompactStateStore::intern(std::string_view text) {
    if (const auto found = text_index_.find(text); found != text_index_.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(texts_.size());
    const auto inserted = text_index_.emplace(std::string(text), index).first;
    texts_.push_back(&inserted->first);
    return index;
}

CompactStateStore::Entry CompactStateStore::make_entry(const BlockState& state) {
    Entry entry{intern(state.name), state.version, static_cast<std::uint32_t>(properties_.size()),
                static_cast<std::uint32_t>(state.states.size())};
    for (const BlockStateProperty& property : state.states) {
        properties_.push_back(Property{intern(property.name), intern(property.value), property.type});
    }
    return entry;
}

void CompactStateStore::assign(std::uint32_t id, const BlockState& state) {
    entries_.insert_or_assign(id, make_entry(state));
}

bool CompactStateStore::try_assign(std::uint32_t id, const BlockState& state) {
    if (entries_.contains(id)) return false;
    entries_.emplace(id, make_entry(state));
    return true;
}

bool CompactStateStore::try_copy(std::uint32_t id, std::uint32_t source) {
    const auto found = entries_.find(source);
    if (found == entries_.end()) return false;
    // The copy shares the source's properties: filed properties never change.
    return entries_.try_emplace(id, found->second).second;
}

std::optional<BlockState> CompactStateStore::find(std::uint32_t id) const {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    const Entry& entry = found->second;
    BlockState state{*texts_[entry.name], {}, entry.version};
    state.states.reserve(entry.property_count);
    for (std::uint32_t index = 0; index < entry.property_count; ++index) {
        const Property& property = properties_[entry.first_property + index];
        state.states.push_back(BlockStateProperty{*texts_[property.name], property.type, *texts_[property.value]});
    }
    return state;
}

}  // namespace korvel
