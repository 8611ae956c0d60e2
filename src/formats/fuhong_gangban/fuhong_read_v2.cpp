// Version 2: {"FuHongBuild_FinalFormat": [chunk, ...]}, each chunk holding a
// "block" list of entries that place one block text at many positions.
#include <stdexcept>
#include <string>

#include "blocks/old_skull_heads.hpp"
#include "formats/fuhong_gangban/fuhong_read_context.hpp"

namespace korvel {
namespace {

constexpr const char* kRootKey = "FuHongBuild_FinalFormat";

const nlohmann::json& coordinate_array(const nlohmann::json& entry, const char* key) {
    const nlohmann::json& values = entry.at(key);
    if (!values.is_array()) throw std::runtime_error(std::string(key) + " is not an array");
    return values;
}

// Elements that are not strings or lack an equals sign are skipped without an error. The split is
// at the first equals sign, so a=b=c gives key a and value b=c, and a repeated key keeps its last
// value.
FuHongStateMap entry_states(const nlohmann::json& entry) {
    FuHongStateMap states;
    const auto state = entry.find("state");
    if (state == entry.end() || !state->is_array()) return states;
    for (const auto& element : *state) {
        if (!element.is_string()) continue;
        const std::string& text = element.get_ref<const std::string&>();
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        states[trim_space_and_quotes(std::string_view(text).substr(0, equals))] =
            trim_space_and_quotes(std::string_view(text).substr(equals + 1));
    }
    return states;
}

// The aux of block i: one integer for all, or element min(i, length - 1) of an array.
class EntryAux {
public:
    // An array is kept as a pointer into the entry, so the entry must outlive this object. A
    // missing or null aux leaves 0 for every block.
    explicit EntryAux(const nlohmann::json& entry) {
        const auto aux = entry.find("a");
        if (aux == entry.end() || aux->is_null()) return;
        if (aux->is_array()) {
            values_ = &*aux;
        } else {
            common_ = json_to_int64_or_zero(*aux, "a");
        }
    }

    std::int64_t of_block(std::size_t i) const {
        if (values_ == nullptr) return common_;
        // Without this test, size() - 1 would wrap around for an empty array and the lookup would
        // run past its end.
        if (values_->empty()) return 0;
        // A short array repeats its last value: [3, 7] gives blocks 0 to 3 the aux values 3, 7, 7
        // and 7.
        return json_to_int64_or_zero((*values_)[std::min(i, values_->size() - 1)], "a");
    }

private:
    const nlohmann::json* values_ = nullptr;
    std::int64_t common_ = 0;
};

// Follows the parser by depth: 1 is a root member, 2 a chunk, 3 a chunk member and 4 an entry.
// Coordinates are used as they stand, with no chunk origin, so nothing but the box has to pass
// from the first pass to the second.
class V2Pass {
public:
    V2Pass(FuHongReadContext& context, bool placing)
        : context_(context), placing_(placing), entries_("entry index ", context.element_limit) {}

    bool on_event(int depth, JsonEvent event, nlohmann::json& parsed) {
        check_json_depth(depth);
        if (depth == 0) return root_.on_root_event(event);
        if (!root_.is_object) return false;
        if (depth == 1) return member_event(event, parsed);
        // Refuses whatever is nested in root members other than the followed list.
        if (!list_.inside) return false;
        if (depth == 2) return chunk_event(event);
        if (!in_chunk_) return false;
        if (depth == 3) return chunk_member_event(event, parsed);
        if (!block_.inside) return false;
        return entries_.on_event(depth, 4, event, parsed, [&](const nlohmann::json& entry) { read_entry(entry); });
    }

    // A chunk counts here even when its block list is empty, so such a document passes and is left
    // to apply_bounds to reject.
    void check_root() const {
        if (!root_.is_object || !list_.seen || !list_.is_array || chunk_ == 0) {
            throw std::runtime_error("FuHongBuild_FinalFormat is not a non-empty array");
        }
    }

private:
    bool member_event(JsonEvent event, nlohmann::json& parsed) {
        if (event == JsonEvent::key) {
            root_.key = parsed.get<std::string>();
            return true;
        }
        return root_.key == kRootKey ? list_.on_event(event) : false;
    }

    // The flags and the entry index are reset at each chunk's start, so one chunk's block list
    // cannot stand in for the next one's.
    bool chunk_event(JsonEvent event) {
        if (event == JsonEvent::object_start) {
            in_chunk_ = true;
            block_ = FollowedList{};
            chunk_key_.clear();
            entries_.restart();
            return true;
        }
        // Catches two cases: a list element that is not an object, and a chunk that ended without
        // a block member.
        if (event != JsonEvent::object_end || !block_.seen) fail_block_list();
        in_chunk_ = false;
        ++chunk_;
        return false;
    }

    bool chunk_member_event(JsonEvent event, nlohmann::json& parsed) {
        if (event == JsonEvent::key) {
            chunk_key_ = parsed.get<std::string>();
            return true;
        }
        // Other chunk members are dropped, and block_ stays outside, so their nested events are
        // not read as entries.
        if (chunk_key_ != "block") return false;
        if (event != JsonEvent::array_start && event != JsonEvent::array_end) fail_block_list();
        return block_.on_event(event);
    }

    [[noreturn]] void fail_block_list() const {
        throw std::runtime_error("chunk index " + std::to_string(chunk_) + ": block list is missing");
    }

    // Both passes run the same checks up to the branch on placing_. Throwing here gets the entry's
    // index from ElementStream.
    void read_entry(const nlohmann::json& entry) {
        // An entry that is no object or has no n is skipped silently but still counts in the entry
        // index; an n that trims to nothing is an error.
        if (!entry.is_object() || !entry.contains("n")) return;
        const std::string name = trim_space_and_quotes(json_value_text(entry["n"]));
        if (name.empty()) throw std::runtime_error("block name is empty");
        const nlohmann::json& xs = coordinate_array(entry, "x");
        const nlohmann::json& ys = coordinate_array(entry, "y");
        const nlohmann::json& zs = coordinate_array(entry, "z");
        // The loops index all three arrays with one i, so the lengths must agree. Empty arrays are
        // allowed and add nothing to the box.
        if (ys.size() != xs.size() || zs.size() != xs.size()) {
            throw std::runtime_error("coordinate array lengths differ");
        }
        if (!placing_) {
            for (std::size_t i = 0; i < xs.size(); ++i) {
                include_in_bounds(context_.bounds, json_to_int32(xs[i], "x"), json_to_int32(ys[i], "y"),
                                  json_to_int32(zs[i], "z"));
            }
            return;
        }
        place_entry(entry, name, xs, ys, zs);
    }

    void place_entry(const nlohmann::json& entry, const std::string& name, const nlohmann::json& xs,
                     const nlohmann::json& ys, const nlohmann::json& zs) {
        // The states hold for the whole entry and are built once, while the aux and the block
        // entity are looked up per position.
        const FuHongStateMap states = entry_states(entry);
        const EntryAux aux(entry);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const BlockPos position =
                context_.shifted(json_to_int32(xs[i], "x"), json_to_int32(ys[i], "y"), json_to_int32(zs[i], "z"));
            // Built before the block is placed, because the final runtime id may depend on the
            // block entity's content.
            const auto block_entity = build_fuhong_v2_block_entity(entry, i, name, states, context_.max_tree_bytes);
            const std::uint32_t block =
                parse_fuhong_block_text(context_.registry, context_.cache, name, aux.of_block(i), states);
            // Without a block entity the parsed id is stored as it is.
            context_.place(position,
                           block_entity ? block_with_its_entity(context_.registry, name, block, *block_entity) : block);
            // A later entry's block entity replaces an earlier one at the same position.
            if (block_entity) context_.place_block_entity(position, *block_entity);
        }
    }

    FuHongReadContext& context_;
    bool placing_;
    ElementStream entries_;
    RootObject root_;
    FollowedList list_;
    bool in_chunk_ = false;
    FollowedList block_;
    std::string chunk_key_;
    // Counts completed chunks; it gives the index in messages and tells check_root whether the
    // list was empty.
    std::uint64_t chunk_ = 0;
};

}  // namespace

void read_fuhong_v2(FuHongReadContext& context) { read_in_two_passes<V2Pass>(context); }

}  // namespace korvel
