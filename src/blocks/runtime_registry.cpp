/*
 * Gives block states numeric runtime identifiers and translates between those identifiers and Java
 * texts, legacy names and data, schematic pairs and id lists. Each lookup first turns its input
 * into a normalized key outside the lock, then probes hash tables under a shared lock and returns
 * a copy. Registration repeats its probe under the exclusive lock before taking the next
 * identifier from one counter that mapped and unmapped states share. The palette has to be
 * installed before the other tables, because installing those reads and extends the name defaults
 * and stored states that the palette fills.
 */
#include "blocks/runtime_registry.hpp"

#include <algorithm>
#include <mutex>

namespace korvel {
namespace {

// Returns a copy of the mapped value, not a reference into the map, so callers can keep the result
// after their lock is released.
template <typename Map, typename Key>
std::optional<typename Map::mapped_type> find_in(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// Without a bracket, find gives npos and substr keeps the whole text:
// "minecraft:furnace[lit=true]" gives "minecraft:furnace", and "minecraft:air" stays as it is. The
// result views the argument's characters.
std::string_view block_name_of_text(std::string_view text) { return text.substr(0, text.find('[')); }

// The key, its copy in the state store and their table entries.
constexpr std::uint64_t kUnmappedEntryOverhead = 96;

// Charges the key twice plus the fixed overhead: a 40-byte key costs 2 * 40 + 96 = 176 bytes.
std::uint64_t unmapped_cost(const std::string& versioned_key) {
    return 2 * static_cast<std::uint64_t>(versioned_key.size()) + kUnmappedEntryOverhead;
}

}  // namespace

// The properties are split from the same characters that text views, so both stay valid just as
// long as the string behind candidate_text.
JavaCandidate::JavaCandidate(std::string_view candidate_text, std::uint32_t id)
    : text(candidate_text), runtime_id(id), properties(split_state_properties(candidate_text)) {}

// Written out because std::atomic has no copy constructor, while a vector of candidates must copy
// them when it grows. The views are copied as views, so the copy depends on the same key
// characters as the original.
JavaCandidate::JavaCandidate(const JavaCandidate& other)
    : text(other.text), runtime_id(other.runtime_id), properties(other.properties) {
    order_value_.store(other.order_value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    order_known_.store(other.order_known_.load(std::memory_order_acquire), std::memory_order_release);
}

JavaCandidate& JavaCandidate::operator=(const JavaCandidate& other) {
    if (this == &other) return *this;
    text = other.text;
    runtime_id = other.runtime_id;
    properties = other.properties;
    order_value_.store(other.order_value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    order_known_.store(other.order_known_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
}

// The flag tells "not ranked yet" apart from a rank of 0. Its acquire load pairs with the release
// store in store_order, so a thread that sees true also sees the rank, even though the rank itself
// is read relaxed.
std::optional<std::uint64_t> JavaCandidate::cached_order() const {
    if (!order_known_.load(std::memory_order_acquire)) return std::nullopt;
    return order_value_.load(std::memory_order_relaxed);
}

// Racing threads compute the same rank, so the last store wins harmlessly.
void JavaCandidate::store_order(std::uint64_t order) const {
    // The rank goes in before the flag; the other way round, a reader could see the flag set and
    // still load the initial 0.
    order_value_.store(order, std::memory_order_relaxed);
    order_known_.store(true, std::memory_order_release);
}

// Registers air before anything else, so with the counter starting at 1 and no upgrade function
// set, air gets identifier 1. The schematic table has its full size from the start, which keeps
// every index of block and data in range.
RuntimeRegistry::RuntimeRegistry() : schematic_ids(kSchematicIdCount, 0) {
    air_runtime_id = get_or_assign_runtime_id(BlockState{"minecraft:air", {}, 0});
}

// Hands out a copy so that callers can run the upgrade after the shared lock is released.
BlockUpgrade RuntimeRegistry::copy_upgrade() const {
    std::shared_lock lock(mutex);
    return upgrade;
}

// Registers under the upgraded, normalized state. With an upgrade function, states that differ
// just in version share one identifier through the plain key; without one, the version counts, so
// the same block at versions 1 and 2 gets two identifiers.
std::uint32_t RuntimeRegistry::get_or_assign_runtime_id(BlockState state) {
    const BlockUpgrade upgrade_copy = copy_upgrade();
    if (upgrade_copy) state = upgrade_copy(std::move(state));
    state.name = normalize_block_name(state.name);
    std::string versioned_key = block_state_versioned_key(state);
    std::string plain_key = block_state_key(state);

    // Known states are the common case: answer them under the shared lock.
    // Keys never change their identifier, so the answer stays valid.
    if (const auto known = find_registered(versioned_key, plain_key, static_cast<bool>(upgrade_copy))) return *known;
    std::unique_lock lock(mutex);
    // Another thread may have registered the same state between the shared lock and this one, so
    // both probes are repeated before an identifier is used up.
    if (const auto found = find_in(versioned_ids, versioned_key)) return *found;
    if (upgrade_copy) {
        if (const auto found = find_in(state_ids, plain_key)) return *found;
    }
    const std::uint32_t id = next_runtime_id++;
    versioned_ids.emplace(std::move(versioned_key), id);
    // emplace leaves an existing entry alone: when a second version of a state is registered, the
    // plain key goes on giving the first identifier.
    state_ids.emplace(std::move(plain_key), id);
    const auto [default_entry, inserted] = name_default_ids.try_emplace(state.name, id);
    // The first state of a name serves as its default until one without properties arrives. If a
    // state with properties gets 7 and the bare state then gets 8, the default moves from 7 to 8.
    if (!inserted && state.states.empty()) default_entry->second = id;
    states_by_id.assign(id, state);
    return id;
}

// Neither upgrades the state nor enters it in the versioned, plain or default tables. It does take
// its identifier from the shared counter and goes into states_by_id, so find_block_state can give
// it back.
std::optional<std::uint32_t> RuntimeRegistry::keep_unmapped_state(BlockState state) {
    state.name = normalize_block_name(state.name);
    std::string versioned_key = block_state_versioned_key(state);
    {
        std::shared_lock lock(mutex);
        if (const auto found = find_in(unmapped_ids, versioned_key)) return found;
    }
    std::unique_lock lock(mutex);
    // Checked again because another thread may have kept the state while no lock was held;
    // otherwise its cost would be counted twice.
    if (const auto found = find_in(unmapped_ids, versioned_key)) return found;
    const std::uint64_t cost = unmapped_cost(versioned_key);
    // Tested before anything changes, so a refused state leaves no trace, and states kept earlier
    // are still found above. The limit itself is allowed: at 16777100 bytes a 10-byte key costs
    // 116 and just fits at 16777216, while an 11-byte key costs 118 and is refused.
    if (unmapped_bytes + cost > kMaxUnmappedStateBytes) return std::nullopt;
    unmapped_bytes += cost;
    const std::uint32_t id = next_runtime_id++;
    unmapped_ids.emplace(std::move(versioned_key), id);
    states_by_id.assign(id, state);
    return id;
}

// With by_state_key false just an exact version match counts, in line with how
// get_or_assign_runtime_id registers when there is no upgrade function.
std::optional<std::uint32_t> RuntimeRegistry::find_registered(const std::string& versioned_key,
                                                              const std::string& plain_key,
                                                              bool by_state_key) const {
    std::shared_lock lock(mutex);
    if (const auto found = find_in(versioned_ids, versioned_key)) return found;
    if (by_state_key) return find_in(state_ids, plain_key);
    return std::nullopt;
}

// Goes from strict to loose: the exact version, then any version, then the name's default. The
// last step is kept for states without properties, so unknown property values give empty and not
// some other state of the block.
std::optional<std::uint32_t> RuntimeRegistry::find_runtime_id(BlockState state) const {
    const BlockUpgrade upgrade_copy = copy_upgrade();
    if (upgrade_copy) state = upgrade_copy(std::move(state));
    state.name = normalize_block_name(state.name);
    const std::string versioned_key = block_state_versioned_key(state);
    const std::string plain_key = block_state_key(state);

    std::shared_lock lock(mutex);
    if (const auto found = find_in(versioned_ids, versioned_key)) return found;
    if (const auto found = find_in(state_ids, plain_key)) return found;
    if (state.states.empty()) return find_in(name_default_ids, state.name);
    return std::nullopt;
}

std::optional<std::uint32_t> RuntimeRegistry::find_runtime_id_by_name(
    std::string_view name, std::span<const BlockStateProperty> properties) const {
    // No BlockState is built and no upgrade runs, so the version is taken as 0; states registered
    // under another version are reached through the plain key.
    const std::string versioned_key = versioned_state_key(name, properties, 0);
    const std::string plain_key = state_key(name, properties);
    // The name is needed just for the default lookup, which a request with properties never
    // reaches.
    const std::string normalized_name = properties.empty() ? normalize_block_name(name) : std::string();

    std::shared_lock lock(mutex);
    if (const auto found = find_in(versioned_ids, versioned_key)) return found;
    if (const auto found = find_in(state_ids, plain_key)) return found;
    if (properties.empty()) return find_in(name_default_ids, normalized_name);
    return std::nullopt;
}

std::optional<BlockState> RuntimeRegistry::find_block_state(std::uint32_t runtime_id) const {
    std::shared_lock lock(mutex);
    return states_by_id.find(runtime_id);
}

BlockState RuntimeRegistry::upgrade_block_state(BlockState state) const {
    const BlockUpgrade upgrade_copy = copy_upgrade();
    if (!upgrade_copy) return state;
    return upgrade_copy(std::move(state));
}

// Tries the row for the exact data value, then the name's default. The default also answers when
// the name has rows but none for this data value.
std::optional<std::uint32_t> RuntimeRegistry::find_legacy_runtime_id(std::string_view name,
                                                                     std::uint16_t data) const {
    const std::string key = normalize_block_name_lower(name);
    std::shared_lock lock(mutex);
    if (const auto by_name = legacy_ids.find(key); by_name != legacy_ids.end()) {
        if (const auto found = find_in(by_name->second, data)) return found;
    }
    return find_in(legacy_default_ids, key);
}

std::optional<std::uint16_t> RuntimeRegistry::find_legacy_data_value(std::string_view name,
                                                                     std::uint32_t runtime_id) const {
    const std::string key = normalize_block_name_lower(name);
    std::shared_lock lock(mutex);
    const auto by_name = legacy_ids.find(key);
    if (by_name == legacy_ids.end()) return std::nullopt;
    std::optional<std::uint16_t> smallest;
    // The map is unordered, so every row has to be seen. If data values 11 and 3 both lead to the
    // identifier, the answer is 3 whichever comes first.
    for (const auto& [data, id] : by_name->second) {
        if (id == runtime_id && (!smallest || data < *smallest)) smallest = data;
    }
    return smallest;
}

// Matches on the whole property text, which legacy_state_text sorts, so the order of the
// properties does not matter. There is no fallback to a default here.
std::optional<std::uint32_t> RuntimeRegistry::find_legacy_state_runtime_id(
    std::string_view name, std::span<const BlockStateProperty> properties) const {
    const std::string key = normalize_block_name_lower(name);
    const std::string state_text = legacy_state_text(properties);
    std::shared_lock lock(mutex);
    const auto by_name = legacy_state_ids.find(key);
    if (by_name == legacy_state_ids.end()) return std::nullopt;
    return find_in(by_name->second, state_text);
}

std::optional<std::uint32_t> RuntimeRegistry::find_schematic_runtime_id(std::uint8_t block,
                                                                        std::uint8_t data) const {
    std::shared_lock lock(mutex);
    if (!schematic_loaded) return std::nullopt;
    // Block is the high byte and data the low one: block 35 with data 14 reads entry 35 * 256 + 14
    // = 8974, and 255 with 255 reads the last, 65535. An entry still at its initial 0 comes back
    // as 0, not as empty.
    return schematic_ids[static_cast<std::size_t>(block) * 256 + data];
}

std::optional<SchematicBlock> RuntimeRegistry::find_schematic_block(std::uint32_t runtime_id) const {
    std::shared_lock lock(mutex);
    return find_in(schematic_blocks, runtime_id);
}

std::optional<SchematicBlock> RuntimeRegistry::find_schematic_block_of_java(std::string_view text) const {
    const std::string key = canonical_state_text(text);
    std::shared_lock lock(mutex);
    return find_in(schematic_java_blocks, key);
}

std::vector<std::uint32_t> RuntimeRegistry::schematic_java_runtime_ids() const {
    std::vector<std::string> texts;
    {
        std::shared_lock lock(mutex);
        texts.reserve(schematic_java_blocks.size());
        for (const auto& entry : schematic_java_blocks) texts.push_back(entry.first);
    }
    // Looked up once the lock is let go: no operation takes it twice.
    std::vector<std::uint32_t> ids;
    // A text that the Java tables do not hold is left out of the result.
    for (const std::string& text : texts)
        if (const std::optional<std::uint32_t> id = find_java_runtime_id(text)) ids.push_back(*id);
    // std::unique drops just neighbouring duplicates, so the sort must come first: 9, 4, 9 becomes
    // 4, 9, 9 and then 4, 9.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<std::uint32_t> RuntimeRegistry::find_java_runtime_id(std::string_view text) const {
    // Table keys are canonical and canonicalising is idempotent, so a text equal
    // to a key is its own canonical form: probe it before building that form.
    {
        std::shared_lock lock(mutex);
        // java_state_ids goes before java_ids here and in the second probe alike, so a text
        // present in both gives the same answer whether or not it came in canonical form.
        if (const auto found = find_in(java_state_ids, text)) return found;
        if (const auto found = find_in(java_ids, text)) return found;
    }
    const std::string key = canonical_state_text(text);
    std::shared_lock lock(mutex);
    if (const auto found = find_in(java_state_ids, key)) return found;
    return find_in(java_ids, key);
}

std::optional<BlockState> RuntimeRegistry::find_java_block_state(std::uint32_t runtime_id) const {
    std::shared_lock lock(mutex);
    return java_states_by_id.find(runtime_id);
}

std::vector<std::uint32_t> RuntimeRegistry::bdx_runtime_table(std::uint8_t key) const {
    std::shared_lock lock(mutex);
    // Copies the list out under the lock; a key without a list gives an empty vector.
    // install_tables files its list under kBdxIdListKey.
    return find_in(id_lists, key).value_or(std::vector<std::uint32_t>{});
}

// Starts the state tables afresh, so an identifier given out earlier may now mean another state or
// none.
void RuntimeRegistry::install_palette(PaletteInstall palette) {
    std::unique_lock lock(mutex);
    versioned_ids.clear();
    state_ids.clear();
    name_default_ids.clear();
    // These identifiers came from the old counter, and their states go with states_by_id; keeping
    // them would return identifiers that have no state or clash with the palette's.
    unmapped_ids.clear();
    unmapped_bytes = 0;
    states_by_id.clear();
    versioned_ids.reserve(palette.entries.size());
    state_ids.reserve(palette.entries.size());
    states_by_id.reserve(palette.entries.size());
    for (auto& [id, state] : palette.entries) {
        state.name = normalize_block_name(state.name);
        // Of entries with equal keys the first one keeps the key, yet each is still stored under
        // its own identifier. The name default follows the rule of registration: the first state
        // of the name, until one without properties replaces it.
        versioned_ids.try_emplace(block_state_versioned_key(state), id);
        state_ids.try_emplace(block_state_key(state), id);
        const auto [default_entry, inserted] = name_default_ids.try_emplace(state.name, id);
        if (!inserted && state.states.empty()) default_entry->second = id;
        states_by_id.assign(id, state);
    }
    air_runtime_id = palette.air_runtime_id;
    // Has to lie above the palette's identifiers, since registration takes it without checking
    // whether it is in use.
    next_runtime_id = palette.next_runtime_id;
}

void RuntimeRegistry::install_tables(RegistryTables tables) {
    std::unique_lock lock(mutex);
    upgrade = std::move(tables.upgrade);
    schematic_ids = std::move(tables.schematic_ids);
    // find_schematic_runtime_id indexes without a bounds check, so a shorter table is padded with
    // zeros and a longer one is cut.
    schematic_ids.resize(kSchematicIdCount, 0);
    schematic_loaded = tables.schematic_loaded;
    schematic_blocks = std::move(tables.schematic_blocks);
    schematic_java_blocks = std::move(tables.schematic_java_blocks);
    if (!tables.bdx_117_ids.empty()) id_lists[kBdxIdListKey] = std::move(tables.bdx_117_ids);
    // Candidates view the keys of java_ids, so they go before it is replaced.
    java_candidates.clear();
    // A std::once_flag cannot be reset. With the old flag, call_once would skip the build and the
    // cleared candidates would stay empty.
    java_candidates_built = std::make_unique<std::once_flag>();
    java_ids = std::move(tables.java_ids);
    java_state_ids = std::move(tables.java_state_ids);
    java_default_ids = std::move(tables.java_default_ids);
    java_default_states = std::move(tables.java_default_states);
    conversion_orders = std::move(tables.conversion_orders);
    java_states_by_id.clear();
    java_states_by_id.reserve(tables.java_states_by_id.size());
    for (const auto& [id, state] : tables.java_states_by_id) java_states_by_id.assign(id, state);
    legacy_ids = std::move(tables.legacy_ids);
    legacy_default_ids = std::move(tables.legacy_default_ids);
    legacy_state_ids = std::move(tables.legacy_state_ids);
    legacy_state_orders = std::move(tables.legacy_state_orders);
    // Runs after the palette's value is in place and overrides it when the Java table has its own
    // entry for air.
    if (const auto air = find_in(java_ids, std::string_view("minecraft:air"))) air_runtime_id = *air;
    fill_java_identifiers();
}

const TextKeyMap<std::vector<JavaCandidate>>& RuntimeRegistry::java_candidates_by_name() const {
    // Readers that share the lock wait here for the one that builds them.
    std::call_once(*java_candidates_built, [this] {
        TextKeyMap<std::vector<JavaCandidate>> built;
        // Each candidate views the key inside java_ids, not a copy of it. Texts of one block, such
        // as "minecraft:furnace[lit=true]" and "minecraft:furnace[lit=false]", end up in one list
        // under "minecraft:furnace".
        for (const auto& [text, id] : java_ids) built[std::string(block_name_of_text(text))].emplace_back(text, id);
        // Filled in a local map first: if the build throws, java_candidates is untouched and
        // call_once lets the next caller try again.
        java_candidates = std::move(built);
    });
    return java_candidates;
}

// Gives every Java-edition identifier a registered state: one copied from its
// block name's default, and makes property-less texts their name's default.
void RuntimeRegistry::fill_java_identifiers() {
    for (const auto& [text, id] : java_ids) {
        const std::string_view block_name = block_name_of_text(text);
        const auto default_id = name_default_ids.find(block_name);
        const bool copied = default_id != name_default_ids.end() && states_by_id.try_copy(id, default_id->second);
        // Used when the name has no default or its state could not be copied: the identifier then
        // gets the bare block name, without properties and with version 0.
        if (!copied) states_by_id.try_assign(id, BlockState{std::string(block_name), {}, 0});
        // The block name is a prefix of the text, so equal lengths mean that there was no bracket.
        // The Java identifier then replaces whatever default the palette gave the name.
        if (block_name.size() == text.size()) name_default_ids.insert_or_assign(std::string(block_name), id);
    }
}

}  // namespace korvel
