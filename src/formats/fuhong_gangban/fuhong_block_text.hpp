#pragma once
// FuHong blocks: a block text (a name, perhaps with a state list in brackets)
// and an aux value become a runtime identifier, and a block's extra data
// (command, items or sign text) becomes its block-entity compound.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "blocks/block_state.hpp"
#include "core/kept_bytes.hpp"
#include "platform/default_memory_budget.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel {

class RuntimeRegistry;

using FuHongStateMap = std::map<std::string, std::string>;

// Cache key (name and states, or name and aux) to runtime identifier; lives
// for one read. Its keys count against the read's budget: a long text under
// many data values would otherwise be kept once for each.
class FuHongBlockTextCache {
public:
    void set_limit(std::uint64_t bytes) { kept_.set_limit(bytes); }
    const std::uint32_t* find(const std::string& key) const {
        const auto found = ids_.find(key);
        return found == ids_.end() ? nullptr : &found->second;
    }
    // Past the limit throws std::length_error ("block texts exceed soft_memory_budget").
    void add(std::string key, std::uint32_t id) {
        kept_.add(kKeptEntryBytes + key.size());
        ids_.emplace(std::move(key), id);
    }
    std::size_t count(const std::string& key) const { return ids_.count(key); }
    bool empty() const { return ids_.empty(); }
    void clear() {
        ids_.clear();
        kept_.clear();
    }

private:
    std::unordered_map<std::string, std::uint32_t> ids_;
    KeptBytes kept_{"block texts"};
};

// An add-on's name keeps its block; another name the registry cannot place
// becomes "minecraft:unknown". Throws only once the context keeps too many
// add-on states.
std::uint32_t parse_fuhong_block_text(RuntimeRegistry& registry, FuHongBlockTextCache& cache, std::string text,
                                      std::int64_t aux, const FuHongStateMap& states);

// The states of a block text's state list (the text between its brackets)
// as parse_fuhong_block_text reads them: split at every comma, trimmed of
// blanks and quotes, the first of a key kept, typed as block texts are.
std::vector<BlockStateProperty> fuhong_state_list_properties(std::string_view list);

// The block name a block-entity rule reads: the text before its first "[", trimmed.
std::string fuhong_block_name(std::string_view block_text);

// Each block-entity tree counts, with the JSON it is made of, against
// max_tree_bytes (the call's budget) and throws the tree refusal past it.

// The block entity of a version 3 to 5 block from its extra element; null when the text carries none.
std::unique_ptr<nbt::tag_compound> build_fuhong_block_entity(std::string_view block_text, const nlohmann::json& extra,
                                                             std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
std::unique_ptr<nbt::tag_compound> build_fuhong_command_block(const nlohmann::json& extra,
                                                              std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
std::string trimmed_container_block_entity_id(std::string_view block_text);
std::unique_ptr<nbt::tag_compound> build_fuhong_items(std::string_view block_text, const nlohmann::json& extra,
                                                      std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
std::unique_ptr<nbt::tag_compound> build_fuhong_sign(std::string_view block_text, const nlohmann::json& extra,
                                                     std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
nbt::tag_compound build_sign_text(std::string text);
std::unique_ptr<nbt::tag_compound> build_fuhong_v2_items(std::string_view block_name, const nlohmann::json& items,
                                                         std::uint64_t max_tree_bytes = kDefaultSoftMemoryBudget);
// The block entity of block i of a version-2 entry ("c" command data and "d" extras); null for none.
// An "e" text that does not parse is none; one whose tree passes max_tree_bytes throws the refusal.
std::unique_ptr<nbt::tag_compound> build_fuhong_v2_block_entity(const nlohmann::json& entry, std::size_t index,
                                                                 std::string_view block_name,
                                                                 const FuHongStateMap& states,
                                                                 std::uint64_t max_tree_bytes);
nbt::tag_compound make_item_block(std::string name);

// The first member of the list present with a non-null value, converted; 0 or "" otherwise.
std::int64_t json_first_integer(const nlohmann::json& object, std::initializer_list<const char*> names);
std::string json_first_text(const nlohmann::json& object, std::initializer_list<const char*> names);
std::string normalize_item_name(std::string text);
bool ends_with_bracket(const std::string& text);

}  // namespace korvel
