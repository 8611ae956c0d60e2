/*
 * Corrects the property types of the Java runtime states and builds the reverse index from state
 * text to identifier. Both functions work in place on the shared registry tables, which must
 * already hold the states by id, and the retyping also needs the Java texts. Retyping belongs
 * before indexing, because a property's type decides how its value is written in the text that
 * becomes the key.
 */
#include "blocks/java_state_tables.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "blocks/state_text.hpp"

namespace korvel {
namespace {

using FlagSet = std::unordered_set<std::string, TextKeyHash, std::equal_to<>>;

// '[' never occurs in a block name taken up to the first '[', so it separates
// safely. Written into one reused buffer: the loader forms one per property.
const std::string& flag_key(std::string& buffer, std::string_view block_name, std::string_view property_name) {
    // The returned reference is the buffer itself, so the next call overwrites it.
    buffer.assign(block_name).push_back('[');
    buffer.append(property_name);
    return buffer;
}

bool is_boolean_text(std::string_view value) {
    return equals_ignore_case(value, "true") || equals_ignore_case(value, "false");
}

// One boolean text is enough to make a property a flag: "minecraft:lever[powered=true]" adds the
// key "minecraft:lever[powered". A text without '[' counts wholly as the block name.
FlagSet boolean_properties_of(const TextKeyMap<std::uint32_t>& java_ids) {
    FlagSet flags;
    std::string key;
    for (const auto& entry : java_ids) {
        const std::string_view text = entry.first;
        const std::string_view block_name = text.substr(0, text.find('['));
        for (const auto& [name, value] : split_state_properties(text)) {
            // The insert relies on flag_key having just filled `key`; the short circuit keeps it
            // from running with a stale one.
            if (is_boolean_text(value) && !flags.contains(flag_key(key, block_name, name))) flags.insert(key);
        }
    }
    return flags;
}

}  // namespace

void retype_java_state_flags(RegistryTables& tables) {
    const FlagSet flags = boolean_properties_of(tables.java_ids);
    const auto is_byte = [](const BlockStateProperty& property) {
        return property.type == BlockStatePropertyType::byte_value;
    };
    std::string key;
    for (auto& entry : tables.java_states_by_id) {
        BlockState& state = entry.second;
        if (std::none_of(state.states.begin(), state.states.end(), is_byte)) continue;
        // The set compares keys exactly, so the state's name must first take the canonical
        // spelling of the texts.
        const std::string block_name = canonical_state_text(state.name);
        for (BlockStateProperty& property : state.states) {
            if (!is_byte(property)) continue;
            if (!flags.contains(flag_key(key, block_name, property.name))) {
                property.type = BlockStatePropertyType::int_value;
            }
        }
    }
}

void build_java_state_ids(RegistryTables& tables) {
    TextKeyMap<std::uint32_t> ids;
    std::unordered_set<std::string, TextKeyHash, std::equal_to<>> ambiguous;
    ids.reserve(tables.java_states_by_id.size());
    for (const auto& [id, state] : tables.java_states_by_id) {
        std::string text = java_state_text(state);
        // Remembering ambiguous texts matters from the third identifier on: if 7, 9 and 12 share a
        // text, 9 removes the entry of 7, and without this test 12 would be indexed as if it were
        // unique.
        if (ambiguous.contains(text)) continue;
        const auto [found, inserted] = ids.try_emplace(text, id);
        if (inserted || found->second == id) continue;
        ids.erase(found);
        ambiguous.insert(std::move(text));
    }
    tables.java_state_ids = std::move(ids);
}

}  // namespace korvel
