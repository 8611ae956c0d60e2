/*
 * Keeps a running byte total for one JSON element: parse events become charges for containers,
 * members and values, and each charge goes through grow, which throws past the limit.
 */
#include "formats/common/json_element_weight.hpp"

#include <stdexcept>
#include <string>

#include "blocks/bounded_json_document.hpp"
#include "nbt/tree_footprint.hpp"

namespace korvel {
namespace {

constexpr std::uint64_t kValueSlotBytes = 2 * sizeof(nlohmann::json);

}  // namespace

// An object's block is the larger of the two containers'.
void ElementWeight::add_container() {
    // The slots are for the container itself, as a value in its parent.
    grow(kValueSlotBytes + json_container_bytes(nlohmann::json::value_t::object));
}

void ElementWeight::add_member(std::size_t key_bytes) {
    grow(json_member_bytes(std::string()) + nbt::copied_text_allocation_bytes(key_bytes));
}

void ElementWeight::add_value(std::size_t text_bytes) {
    // An empty string also arrives as 0 and is charged like a number.
    if (text_bytes == 0) return grow(kValueSlotBytes);
    grow(kValueSlotBytes + json_string_bytes(std::string()) + nbt::copied_text_allocation_bytes(text_bytes));
}

void ElementWeight::grow(std::uint64_t bytes) {
    bytes_ += bytes;
    // A total equal to the limit passes; after a throw the total stays over it until reset.
    if (bytes_ > limit_) throw std::runtime_error("element exceeds soft_memory_budget");
}

void ElementWeight::add(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
        case Event::object_start:
        case Event::array_start: add_container(); break;
        case Event::key: add_member(parsed.get_ref<const std::string&>().size()); break;
        case Event::value: add_value(parsed.is_string() ? parsed.get_ref<const std::string&>().size() : 0); break;
        // End events give nothing back, so the total only rises between resets.
        default: break;
    }
}

}  // namespace korvel
