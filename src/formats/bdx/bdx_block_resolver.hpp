#pragma once
// Turns the block references of a BDX command stream into runtime
// identifiers: constant-pool names with state texts or legacy data values,
// command-block kinds and runtime-pool indices. Lives for one read; its
// caches keep repeated references away from the registry's lock. A state
// text in Java form with waterlogged=true gives a marked identifier. An
// add-on's name keeps its block; another name nothing resolves is air.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/runtime_registry.hpp"

namespace korvel {

// The strings that command 1 defines, indexed from 0 in definition order.
class BdxConstantPool {
public:
    // Throws when the pool would pass 65,536 entries or 64 MiB of text.
    void add(std::string text);
    const std::string* find(std::uint16_t id) const { return id < entries.size() ? &entries[id] : nullptr; }

private:
    std::vector<std::string> entries;
    std::uint64_t total_bytes = 0;
};

class BdxBlockResolver {
public:
    explicit BdxBlockResolver(RuntimeRegistry& registry);

    BdxConstantPool& constants() { return pool; }

    std::uint32_t resolve_state_ids(std::uint16_t name_id, std::uint16_t states_id);
    // Throw once the context keeps too many add-on states.
    std::uint32_t resolve_state_text(std::uint16_t name_id, std::string_view text) const;
    std::uint32_t resolve_legacy(std::uint16_t name_id, std::uint16_t data);
    // Throws for a mode above 2.
    std::uint32_t resolve_command_block(std::uint32_t mode, std::uint16_t data) const;
    // Throws for an index outside the pool's table.
    std::uint32_t resolve_pool_index(std::uint8_t pool_id, std::uint32_t index);

private:
    struct KeyHash {
        std::size_t operator()(std::uint32_t key) const noexcept;
    };
    using KeyMap = std::unordered_map<std::uint32_t, std::uint32_t, KeyHash>;
    struct CacheSlot {
        bool valid = false;
        std::uint32_t key = 0;
        std::uint32_t runtime_id = 0;
    };

    std::uint32_t resolve_named(std::string_view name, std::span<const BlockStateProperty> properties,
                                std::optional<std::uint16_t> data) const;
    std::uint32_t resolve_named_legacy(std::string_view name, std::uint16_t data) const;

    RuntimeRegistry& registry;
    BdxConstantPool pool;
    std::array<CacheSlot, 256> state_slots{};
    KeyMap state_ids;
    KeyMap legacy_ids;
    std::vector<std::uint32_t> runtime_table;
    std::uint8_t runtime_table_id = 255;  // no table has been loaded yet
};

}  // namespace korvel
