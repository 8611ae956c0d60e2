/*
 * Files block states by identifier as fixed-size entries whose texts and properties live in two
 * shared pools that grow until the store is cleared. Filing first turns texts into indexes and
 * appends the properties, then puts the entry in a direct table or, for an identifier far above
 * the count, in a hash map. Lookups try the direct table and then the map, and a full record is
 * rebuilt from the pools on request.
 */
#include "blocks/compact_state_store.hpp"

#include <algorithm>

namespace korvel {
namespace {

// Identifiers below twice the count plus this many are filed directly.
inline constexpr std::size_t kDirectSlack = 4096;

}  // namespace

void CompactStateStore::clear() { *this = CompactStateStore(); }

void CompactStateStore::reserve(std::size_t states) {
    reserved_ = std::max(reserved_, states);
    properties_.reserve(states * 2);
}

std::uint32_t CompactStateStore::intern(std::string_view text) {
    if (const auto found = text_index_.find(text); found != text_index_.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(texts_.size());
    // The map node owns the text and texts_ points at its key, so a node must not be erased while
    // an entry still uses its index.
    const auto inserted = text_index_.emplace(std::string(text), index).first;
    texts_.push_back(&inserted->first);
    return index;
}

CompactStateStore::Entry CompactStateStore::make_entry(const BlockState& state) {
    // The entry's run starts at the pool's present size, so its properties have to be appended
    // next with nothing else in between; intern only touches the text tables.
    Entry entry{intern(state.name), state.version, static_cast<std::uint32_t>(properties_.size()),
                static_cast<std::uint32_t>(state.states.size())};
    for (const BlockStateProperty& property : state.states) {
        properties_.push_back(Property{intern(property.name), intern(property.value), property.type});
    }
    return entry;
}

template <typename Store>
auto* CompactStateStore::entry_of(Store& store, std::uint32_t id) {
    using EntryPointer = decltype(&store.direct_[0]);
    // An empty direct slot does not settle it: an identifier sent to the map while the limit was
    // low stays there after the table grows past it.
    if (id < store.direct_.size() && store.direct_[id].name != kNoText) return &store.direct_[id];
    if (store.far_.empty()) return EntryPointer{nullptr};
    const auto found = store.far_.find(id);
    return found == store.far_.end() ? EntryPointer{nullptr} : &found->second;
}

const CompactStateStore::Entry* CompactStateStore::find_entry(std::uint32_t id) const { return entry_of(*this, id); }

CompactStateStore::Entry* CompactStateStore::find_entry(std::uint32_t id) { return entry_of(*this, id); }

bool CompactStateStore::contains(std::uint32_t id) const { return find_entry(id) != nullptr; }

CompactStateStore::Entry& CompactStateStore::slot_for_new(std::uint32_t id) {
    // Counted before the limit is worked out, so this may run only for an identifier not filed
    // yet. With nothing reserved, the first state gives 2 * 1 + 4096 = 4098: identifier 4097 goes
    // to the table, 5000 to the map.
    ++size_;
    const std::size_t direct_limit = 2 * std::max(reserved_, size_) + kDirectSlack;
    if (id >= direct_limit) return far_[id];
    if (id >= direct_.size()) direct_.resize(std::min(direct_limit, std::max<std::size_t>(id + 1, 2 * direct_.size())));
    return direct_[id];
}

void CompactStateStore::assign(std::uint32_t id, const BlockState& state) {
    const Entry entry = make_entry(state);
    // Only the entry is replaced. The old properties stay in the pool, since entries made by
    // try_copy may share them.
    if (Entry* filed = find_entry(id)) {
        *filed = entry;
        return;
    }
    slot_for_new(id) = entry;
}

bool CompactStateStore::try_assign(std::uint32_t id, const BlockState& state) {
    if (contains(id)) return false;
    const Entry entry = make_entry(state);
    slot_for_new(id) = entry;
    return true;
}

bool CompactStateStore::try_copy(std::uint32_t id, std::uint32_t source) {
    const Entry* filed = find_entry(source);
    if (filed == nullptr || contains(id)) return false;
    // The copy shares the source's properties: filed properties never change.
    // Copied first: filing may move the direct table.
    const Entry entry = *filed;
    slot_for_new(id) = entry;
    return true;
}

std::optional<BlockState> CompactStateStore::find(std::uint32_t id) const {
    const Entry* entry = find_entry(id);
    if (entry == nullptr) return std::nullopt;
    // Filled in place: every text is copied once, as copying a whole record would.
    std::optional<BlockState> state(std::in_place);
    state->name = *texts_[entry->name];
    state->version = entry->version;
    state->states.resize(entry->property_count);
    const Property* property = properties_.data() + entry->first_property;
    for (BlockStateProperty& filled : state->states) {
        filled.name = *texts_[property->name];
        filled.type = property->type;
        filled.value = *texts_[property->value];
        ++property;
    }
    return state;
}

}  // namespace korvel
