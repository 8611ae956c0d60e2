/*
 * Adds up the memory a tag tree takes, using the allocation helpers. Each tag counts for its
 * object and its text or array elements, and each child also for the map entry or list slot that
 * holds it. tree_bytes() walks the tree depth first, with a stack of Level positions in place of
 * recursion. The budget message and the exception that carries it are made here too.
 */
#include "nbt/tree_footprint.hpp"

#include <stdexcept>
#include <vector>

#include "nbt/tag_array.hpp"
#include "nbt/tag_compound.hpp"
#include "nbt/tag_list.hpp"
#include "nbt/tag_string.hpp"

namespace nbt {

std::string tree_budget_message(std::uint64_t max_tree_bytes) {
    return "NBT tag tree exceeds soft_memory_budget (" + std::to_string(max_tree_bytes) + " bytes)";
}

std::uint64_t own_tag_bytes(const tag& object) {
    const std::uint64_t bytes = tag_allocation_bytes(object.get_type());
    // The text is counted here and not in payload_bytes(), so tree_bytes() can add both without
    // counting it twice.
    if (object.get_type() != tag_type::String) return bytes;
    return bytes + text_allocation_bytes(object.as<tag_string>().get());
}

namespace {

template <class Array>
std::uint64_t array_data_bytes(const tag& array) {
    const auto& data = array.as<Array>().get();
    // Based on the size, not the capacity: 10 ints ask for 40 bytes, and an empty array counts as
    // 0.
    return data.empty() ? 0 : allocation_bytes(data.size() * sizeof(typename Array::value_type));
}

// What a tag holds beyond its object and its children: an array's elements.
std::uint64_t payload_bytes(const tag& object) {
    switch (object.get_type()) {
        case tag_type::Byte_Array: return array_data_bytes<tag_byte_array>(object);
        case tag_type::Int_Array: return array_data_bytes<tag_int_array>(object);
        case tag_type::Long_Array: return array_data_bytes<tag_long_array>(object);
        default: return 0;
    }
}

}  // namespace

namespace {

// A compound or list being walked, at its next member or element.
struct Level {
    // Selects the iterator pair in use; the other pair is left unset and not read.
    bool compound = false;
    tag_compound::const_iterator member{};
    tag_compound::const_iterator members_end{};
    tag_list::const_iterator element{};
    tag_list::const_iterator elements_end{};
};

// False for empty containers, so no level is pushed just to be popped again.
bool holds_children(const tag& object) {
    if (object.get_type() == tag_type::Compound) return !object.as<tag_compound>().empty();
    return object.get_type() == tag_type::List && !object.as<tag_list>().empty();
}

// The container must be a Compound or a List and must outlive the level, which keeps iterators
// into it.
Level level_of(const tag& container) {
    Level level;
    if (container.get_type() == tag_type::Compound) {
        const auto& members = container.as<tag_compound>();
        level.compound = true;
        level.member = members.begin();
        level.members_end = members.end();
    } else {
        const auto& elements = container.as<tag_list>();
        level.element = elements.begin();
        level.elements_end = elements.end();
    }
    return level;
}

}  // namespace

std::uint64_t tree_bytes(const tag& root) {
    // A stack as deep as the tree, whatever its breadth, and of its own: a
    // tree may nest deeper than the call stack allows.
    std::uint64_t bytes = own_tag_bytes(root) + payload_bytes(root);
    std::vector<Level> levels;
    if (holds_children(root)) levels.push_back(level_of(root));
    while (!levels.empty()) {
        // The push below may move the levels and leave this reference dangling, so the level is
        // advanced before it and not used after.
        Level& level = levels.back();
        const value* child = nullptr;
        if (level.compound && level.member != level.members_end) {
            bytes += member_bytes(level.member->first);
            child = &level.member->second;
            ++level.member;
        } else if (!level.compound && level.element != level.elements_end) {
            bytes += list_slot_bytes;
            child = &*level.element;
            ++level.element;
        } else {
            levels.pop_back();
            continue;
        }
        // An empty holder has its slot or entry counted but no tag behind it.
        if (!*child) continue;
        const tag& next = child->get();
        bytes += own_tag_bytes(next) + payload_bytes(next);
        // A root list of two ints pushes nothing here: its level is visited three times, twice for
        // an element and once to be popped.
        if (holds_children(next)) levels.push_back(level_of(next));
    }
    return bytes;
}

void TreeAllowance::throw_refusal() const { throw std::runtime_error(tree_budget_message(max_tree_bytes_)); }

}  // namespace nbt
