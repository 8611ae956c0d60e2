#pragma once
// The block state registry of one context: runtime identifiers and the side
// tables through which readers and writers translate block names, legacy ids,
// legacy state texts, Java-edition states, Schematic ids and BDX id lists.
//
// Locking: the tables are read-mostly, so lookups share `mutex` (sharded per
// thread) and only new registrations and installations take it exclusively. No operation calls the
// upgrade function, another registry operation or the world library while it
// holds the lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "blocks/block_state.hpp"
#include "blocks/compact_state_store.hpp"
#include "blocks/read_mostly_mutex.hpp"
#include "blocks/state_text.hpp"
#include "blocks/text_key_map.hpp"
#include "blocks/upgrade_schema.hpp"
#include "world_storage/block_resolver.hpp"

namespace korvel {

struct SchematicBlock {
    std::uint8_t block = 0;
    std::uint8_t data = 0;
    friend bool operator==(const SchematicBlock&, const SchematicBlock&) = default;
};

inline constexpr std::size_t kSchematicIdCount = 65536;
inline constexpr std::uint8_t kBdxIdListKey = 117;
inline constexpr std::uint64_t kUnrankedOrder = 18446744073709551615ull;
// What one context keeps of block states the mapping tables do not know (an
// add-on's blocks): a hostile file naming millions of them stops here.
inline constexpr std::uint64_t kMaxUnmappedStateBytes = 16ull * 1024 * 1024;

// One entry of `java_ids`, filed under its block name for the fuzzy search.
struct JavaCandidate {
    std::string_view text;  // points into the key held by `java_ids`
    std::uint32_t runtime_id = 0;
    std::vector<StatePropertyView> properties;  // views into `text`

    JavaCandidate() = default;
    JavaCandidate(std::string_view candidate_text, std::uint32_t id);
    JavaCandidate(const JavaCandidate& other);
    JavaCandidate& operator=(const JavaCandidate& other);

    // Conversion rank, looked up once; lookups run under a shared lock, hence atomics.
    std::optional<std::uint64_t> cached_order() const;
    void store_order(std::uint64_t order) const;

private:
    mutable std::atomic<std::uint64_t> order_value_{0};
    mutable std::atomic<bool> order_known_{false};
};

// The (identifier, state) pairs of an asset palette, in array order, with the
// identifiers of air and of the next registration.
struct PaletteInstall {
    std::vector<std::pair<std::uint32_t, BlockState>> entries;
    std::uint32_t air_runtime_id = 0;
    std::uint32_t next_runtime_id = 0;
};

// Every table besides the palette, built outside the lock by the asset loader
// and moved into the registry in one installation.
struct RegistryTables {
    BlockUpgrade upgrade;
    std::vector<std::uint32_t> schematic_ids = std::vector<std::uint32_t>(kSchematicIdCount, 0);
    bool schematic_loaded = false;
    std::unordered_map<std::uint32_t, SchematicBlock> schematic_blocks;
    TextKeyMap<SchematicBlock> schematic_java_blocks;  // canonical Java text -> pair
    std::vector<std::uint32_t> bdx_117_ids;  // empty keeps the installed list
    TextKeyMap<std::uint32_t> java_ids;
    TextKeyMap<std::uint32_t> java_state_ids;
    TextKeyMap<std::uint32_t> java_default_ids;
    TextKeyMap<std::string> java_default_states;
    TextKeyMap<std::uint64_t> conversion_orders;
    std::unordered_map<std::uint32_t, BlockState> java_states_by_id;
    TextKeyMap<std::unordered_map<std::uint16_t, std::uint32_t>> legacy_ids;
    TextKeyMap<std::uint32_t> legacy_default_ids;
    TextKeyMap<TextKeyMap<std::uint32_t>> legacy_state_ids;
    TextKeyMap<TextKeyMap<std::uint64_t>> legacy_state_orders;
};

class RuntimeRegistry {
public:
    RuntimeRegistry();
    RuntimeRegistry(const RuntimeRegistry&) = delete;
    RuntimeRegistry& operator=(const RuntimeRegistry&) = delete;

    // Registration: never fails.
    std::uint32_t get_or_assign_runtime_id(BlockState state);

    // A Bedrock state the mapping tables do not know, kept by its own name,
    // states and version so that Bedrock targets write it back as it came.
    // Table lookups never answer it: only the same state finds it again.
    // Empty once the kept states would pass kMaxUnmappedStateBytes.
    std::optional<std::uint32_t> keep_unmapped_state(BlockState state);

    // Lookups: empty means the registry does not know the key.
    std::optional<std::uint32_t> find_runtime_id(BlockState state) const;
    std::optional<std::uint32_t> find_runtime_id_by_name(std::string_view name,
                                                         std::span<const BlockStateProperty> properties) const;
    std::optional<BlockState> find_block_state(std::uint32_t runtime_id) const;
    BlockState upgrade_block_state(BlockState state) const;
    std::optional<std::uint32_t> find_legacy_runtime_id(std::string_view name, std::uint16_t data) const;
    // The smallest data value of the name's own rows that gives the identifier, the
    // way writers of name + data formats spell a state the game reads back.
    std::optional<std::uint16_t> find_legacy_data_value(std::string_view name, std::uint32_t runtime_id) const;
    std::optional<std::uint32_t> find_legacy_state_runtime_id(std::string_view name,
                                                              std::span<const BlockStateProperty> properties) const;
    std::optional<std::uint32_t> find_schematic_runtime_id(std::uint8_t block, std::uint8_t data) const;
    std::optional<SchematicBlock> find_schematic_block(std::uint32_t runtime_id) const;
    // The pair of a Java state its identifier's pair does not hold (an
    // extended piston, a shulker box's facing); empty for any other state.
    std::optional<SchematicBlock> find_schematic_block_of_java(std::string_view text) const;
    // The runtime ids of the Java states find_schematic_block_of_java
    // answers, each once, ascending.
    std::vector<std::uint32_t> schematic_java_runtime_ids() const;
    std::optional<std::uint32_t> find_java_runtime_id(std::string_view text) const;
    std::optional<BlockState> find_java_block_state(std::uint32_t runtime_id) const;
    std::vector<std::uint32_t> bdx_runtime_table(std::uint8_t key) const;

    // Java-edition text resolution, in this order: the exact tables; the text
    // completed with its block's default values for the properties it leaves
    // out (`furnace[facing=east]` is an unlit furnace); the candidate of the
    // block name that best agrees with the completed text; the best legacy
    // state entry. Never registers.
    std::optional<std::uint32_t> resolve_runtime_id(std::string_view text) const;
    // Only the first two of those steps, and only for a text whose every
    // property is one its block has: a partial Java state, not a guess.
    std::optional<std::uint32_t> find_completed_java_runtime_id(std::string_view text) const;

    // Asset installation (the mapping-asset loader): the palette replaces the
    // four state tables; the other tables replace theirs and rebuild the
    // Java-edition candidates and identifiers.
    void install_palette(PaletteInstall palette);
    void install_tables(RegistryTables tables);
    Result<void> load_block_mappings(const std::filesystem::path& mapping_file);

    // Bridge to the world library's block resolver.
    std::optional<BlockState> resolve_block_state(std::uint32_t runtime_id) const;
    std::optional<Delvane::BlockState> to_dlv_block_state(std::uint32_t runtime_id) const;
    std::optional<std::uint32_t> runtime_id_for_dlv_block_state(const Delvane::BlockState& state);
    void install_as_dlv_resolver();
    // This registry's resolver of the world library; calls bind it with `Delvane::BoundBlockResolver`.
    Delvane::BlockResolverCache& dlv_resolver() const { return dlv_resolver_; }

    // Identifier of "minecraft:air"; changes only while assets load, read without the lock.
    std::uint32_t air_runtime_id = 0;

private:
    std::uint64_t conversion_order_of(const JavaCandidate& candidate) const;
    std::optional<std::uint32_t> resolve_best_java_candidate(const std::vector<StatePropertyView>& requested,
                                                             const std::vector<JavaCandidate>& candidates) const;
    std::optional<std::string> text_with_java_defaults(std::string_view block_name,
                                                       const std::vector<StatePropertyView>& requested) const;
    std::optional<std::uint32_t> resolve_best_legacy_state(std::string_view block_name,
                                                           std::string_view canonical_text) const;
    BlockUpgrade copy_upgrade() const;
    std::optional<std::uint32_t> find_registered(const std::string& versioned_key, const std::string& plain_key,
                                                 bool by_state_key) const;
    void fill_java_identifiers();
    // The candidates by block name, built from `java_ids` on the first fuzzy
    // resolution after an installation (most calls never need them); call under the lock.
    const TextKeyMap<std::vector<JavaCandidate>>& java_candidates_by_name() const;

    mutable ReadMostlyMutex mutex;
    mutable Delvane::BlockResolverCache dlv_resolver_;
    std::uint32_t next_runtime_id = 1;
    TextKeyMap<std::uint32_t> versioned_ids;
    TextKeyMap<std::uint32_t> state_ids;
    TextKeyMap<std::uint32_t> name_default_ids;
    TextKeyMap<std::uint32_t> unmapped_ids;  // versioned key -> id, beside the tables
    std::uint64_t unmapped_bytes = 0;
    CompactStateStore states_by_id;
    CompactStateStore java_states_by_id;
    std::unordered_map<std::uint8_t, std::vector<std::uint32_t>> id_lists;
    TextKeyMap<std::unordered_map<std::uint16_t, std::uint32_t>> legacy_ids;
    TextKeyMap<std::uint32_t> legacy_default_ids;
    TextKeyMap<TextKeyMap<std::uint32_t>> legacy_state_ids;
    TextKeyMap<TextKeyMap<std::uint64_t>> legacy_state_orders;
    TextKeyMap<std::uint32_t> java_ids;
    TextKeyMap<std::uint32_t> java_state_ids;
    mutable TextKeyMap<std::vector<JavaCandidate>> java_candidates;
    mutable std::unique_ptr<std::once_flag> java_candidates_built = std::make_unique<std::once_flag>();
    TextKeyMap<std::uint32_t> java_default_ids;
    TextKeyMap<std::string> java_default_states;
    TextKeyMap<std::uint64_t> conversion_orders;
    std::vector<std::uint32_t> schematic_ids;
    std::unordered_map<std::uint32_t, SchematicBlock> schematic_blocks;
    TextKeyMap<SchematicBlock> schematic_java_blocks;
    bool schematic_loaded = false;
    BlockUpgrade upgrade;
};

// Free helper shared with the fuzzy search: a legacy state text {k:v,...} as a map.
std::unordered_map<std::string, std::string> parse_legacy_state_map(std::string_view text);

}  // namespace korvel
