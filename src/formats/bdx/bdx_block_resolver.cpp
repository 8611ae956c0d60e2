/*
 * Maps the block references of a command stream to runtime ids, with the registry as the last
 * resort. Name and states ids are packed into one 32-bit key and looked up in a small
 * direct-mapped array, then a hash map, and only then are the pool texts parsed and resolved.
 * Legacy data values have just the hash map, and pool indices use a copy of the table loaded last.
 * Constants must be added before the references that use them, since an id missing from the pool
 * resolves to air.
 */
#include "formats/bdx/bdx_block_resolver.hpp"

#include <stdexcept>

#include "blocks/unknown_block.hpp"
#include "formats/bdx/bdx_block_states.hpp"

namespace korvel {
namespace {

constexpr std::size_t kMaxConstants = 65536;
constexpr std::uint64_t kMaxConstantBytes = std::uint64_t{64} << 20;
constexpr std::size_t kMaxCachedKeys = 262144;

// Both ids fit without overlap, so different pairs never share a key: name 3 and second 5 give 3 *
// 65536 + 5 = 196613.
constexpr std::uint32_t reference_key(std::uint16_t name_id, std::uint16_t second) {
    return (std::uint32_t{name_id} << 16) | second;
}

// Gives a slot from 0 to 255. Different keys can share one, so a hit counts only after the full
// key has been compared.
constexpr std::size_t slot_of(std::uint32_t key) { return (key * 4294967217u) & 0xFFu; }

// Indexed by the command block mode, so the order matters.
constexpr std::string_view kCommandBlockNames[] = {
    "minecraft:command_block", "minecraft:repeating_command_block", "minecraft:chain_command_block"};

}  // namespace

void BdxConstantPool::add(std::string text) {
    if (entries.size() >= kMaxConstants) throw std::runtime_error("constant string 表超过 uint16 范围");
    // Written as a subtraction so that it cannot overflow; total_bytes never exceeds the limit, so
    // the difference cannot wrap either.
    if (text.size() > kMaxConstantBytes - total_bytes) throw std::runtime_error("BDX constant string 表超过大小限制");
    total_bytes += text.size();
    entries.push_back(std::move(text));
}

// FNV-1a over the four bytes of the key, lowest byte first.
std::size_t BdxBlockResolver::KeyHash::operator()(std::uint32_t key) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int shift = 0; shift < 32; shift += 8) {
        hash ^= (key >> shift) & 0xFFu;
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash);
}

BdxBlockResolver::BdxBlockResolver(RuntimeRegistry& runtime_registry) : registry(runtime_registry) {}

std::uint32_t BdxBlockResolver::resolve_named(std::string_view name, std::span<const BlockStateProperty> properties,
                                              std::optional<std::uint16_t> data) const {
    const Result<std::optional<std::uint32_t>> id = resolve_named_block(registry, name, properties, data);
    // A failed result is an error and throws, whereas a successful one without an id means that
    // nothing matched and becomes air.
    if (!id.ok) throw std::length_error(id.error);
    return id.value.value_or(registry.air_runtime_id);
}

std::uint32_t BdxBlockResolver::resolve_state_ids(std::uint16_t name_id, std::uint16_t states_id) {
    const std::uint32_t key = reference_key(name_id, states_id);
    CacheSlot& slot = state_slots[slot_of(key)];
    if (slot.valid && slot.key == key) return slot.runtime_id;
    std::uint32_t runtime_id = 0;
    if (const auto cached = state_ids.find(key); cached != state_ids.end()) {
        runtime_id = cached->second;
    } else {
        const std::string* states = pool.find(states_id);
        // An answer for ids the pool does not hold yet is air only until the
        // pool grows, so it is not remembered.
        if (!states || !pool.find(name_id)) return registry.air_runtime_id;
        runtime_id = resolve_state_text(name_id, *states);
        // A full map only stops growing: later keys are still resolved and can still use the slot
        // array.
        if (state_ids.size() < kMaxCachedKeys) state_ids.emplace(key, runtime_id);
    }
    // Overwrites whatever key held the slot; the evicted one is found again in the map if it was
    // remembered there.
    slot = CacheSlot{true, key, runtime_id};
    return runtime_id;
}

std::uint32_t BdxBlockResolver::resolve_state_text(std::uint16_t name_id, std::string_view text) const {
    const std::string* name = pool.find(name_id);
    if (!name) return registry.air_runtime_id;
    const std::vector<BlockStateProperty> properties = parse_block_states(text);
    // A Java text's waterlogged=true stays marked: every placement road gives
    // the cell its water.
    return resolve_named(*name, properties, std::nullopt);
}

std::uint32_t BdxBlockResolver::resolve_named_legacy(std::string_view name, std::uint16_t data) const {
    return resolve_named(name, {}, data);
}

std::uint32_t BdxBlockResolver::resolve_legacy(std::uint16_t name_id, std::uint16_t data) {
    const std::uint32_t key = reference_key(name_id, data);
    if (const auto cached = legacy_ids.find(key); cached != legacy_ids.end()) return cached->second;
    const std::string* name = pool.find(name_id);
    // Returns before the cache is written, because a later constant may still define this name.
    if (!name) return registry.air_runtime_id;
    const std::uint32_t runtime_id = resolve_named_legacy(*name, data);
    if (legacy_ids.size() < kMaxCachedKeys) legacy_ids.emplace(key, runtime_id);
    return runtime_id;
}

std::uint32_t BdxBlockResolver::resolve_command_block(std::uint32_t mode, std::uint16_t data) const {
    if (mode >= std::size(kCommandBlockNames)) throw std::runtime_error("command block mode 越界");
    return resolve_named_legacy(kCommandBlockNames[mode], data);
}

std::uint32_t BdxBlockResolver::resolve_pool_index(std::uint8_t pool_id, std::uint32_t index) {
    // Only one table is held, so a stream that alternates between pools loads one at each switch.
    // The id is set after the load, so it does not name a table whose load threw.
    if (pool_id != runtime_table_id) {
        runtime_table = registry.bdx_runtime_table(pool_id);
        runtime_table_id = pool_id;
    }
    if (index >= runtime_table.size()) {
        throw std::runtime_error("runtime pool " + std::to_string(pool_id) + " index " + std::to_string(index) +
                                 " 越界");
    }
    return runtime_table[index];
}

}  // namespace korvel
