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
    if (object.get_type() != tag_type::String) return bytes;
    return bytes + text_allocation_bytes(object.as<tag_string>().get());
}

namespace {

template <class Array>
std::uint64_t array_data_bytes(const tag& array) {
    const auto& data = array.as<Array>().get();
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

std::uint64_t tree_bytes(const tag& root) {
    // A stack of its own: a tree may nest deeper than the call stack allows.
    std::vector<const tag*> pending{&root};
    std::uint64_t bytes = 0;
    while (!pending.empty()) {
        const tag& next = *pending.back();
        pending.pop_back();
        bytes += own_tag_bytes(next) + payload_bytes(next);
        if (next.get_type() == tag_type::Compound) {
            for (const auto& [name, member] : next.as<tag_compound>()) {
                bytes += member_bytes(name);
                if (member) pending.push_back(&member.get());
            }
        } else if (next.get_type() == tag_type::List) {
            for (const value& element : next.as<tag_list>()) {
                bytes += list_slot_bytes;
                if (element) pending.push_back(&element.get());
            }
        }
    }
    return bytes;
}

void TreeAllowance::throw_refusal() const { throw std::runtime_error(tree_budget_message(max_tree_bytes_)); }

}  // namespace nbt
