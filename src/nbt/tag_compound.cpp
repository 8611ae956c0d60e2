/*
 * Implements lookup, changes and the payload of compound tags on top of a sorted map. Reading
 * loops over type, name and payload until it meets an End type; writing goes through the members
 * in map order and closes with that same End. The size of each member's entry is reported to the
 * reader during the loop.
 */
#include "nbt/tag_compound.hpp"

#include <stdexcept>
#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/tree_footprint.hpp"

namespace nbt {

tag_compound::tag_compound(std::initializer_list<member_initializer> init) {
    // The key is copied because the list is const, while the mutable holder can be moved.
    for (const auto& member : init) tags_.emplace(member.key, std::move(member.val));
}

value& tag_compound::at(std::string_view key) {
    auto it = tags_.find(key);
    if (it == tags_.end()) throw std::out_of_range("tag_compound has no member named " + std::string(key));
    return it->second;
}

const value& tag_compound::at(std::string_view key) const {
    auto it = tags_.find(key);
    if (it == tags_.end()) throw std::out_of_range("tag_compound has no member named " + std::string(key));
    return it->second;
}

std::pair<tag_compound::iterator, bool> tag_compound::put(const std::string& key, value_initializer&& val) {
    auto it = tags_.find(key);
    if (it != tags_.end()) {
        // Only the holder's content changes, so iterators to the member stay valid.
        it->second = std::move(val);
        return {it, false};
    }
    return tags_.emplace(key, std::move(val));
}

std::pair<tag_compound::iterator, bool> tag_compound::insert(const std::string& key, value_initializer&& val) {
    // An existing member is kept, yet val may have been moved from even then, as std::map allows
    // for emplace.
    return tags_.emplace(key, std::move(val));
}

bool tag_compound::erase(std::string_view key) {
    auto it = tags_.find(key);
    if (it == tags_.end()) return false;
    tags_.erase(it);
    return true;
}

bool tag_compound::has_key(std::string_view key, tag_type type) const {
    auto it = tags_.find(key);
    return it != tags_.end() && it->second.get_type() == type;
}

void tag_compound::read_payload(io::stream_reader& reader) {
    // Old members go first; if reading fails midway, the members read so far remain.
    clear();
    tag_type member_type;
    while ((member_type = reader.read_type(true)) != tag_type::End) {
        std::string key;
        try {
            key = reader.read_string();
        } catch (const io::input_error&) {
            throw io::input_error(std::string("Error reading key of tag_") + tag_type_name(member_type));
        }
        // Counted before the payload is read, and also for a repeated name that is dropped below.
        reader.count_tree_bytes(member_bytes(key));
        auto payload = reader.read_payload(member_type);
        // A repeated name keeps its first member.
        tags_.emplace(std::move(key), value(std::move(payload)));
    }
}

void tag_compound::write_payload(io::stream_writer& writer) const {
    for (const auto& [key, member] : tags_) writer.write_tag(key, member);
    writer.write_type(tag_type::End);
}

}  // namespace nbt
