#include "formats/common/json_element_weight.hpp"

#include <stdexcept>
#include <string>

namespace korvel {

void ElementWeight::grow(std::uint64_t bytes) {
    bytes_ += bytes;
    if (bytes_ > limit_) throw std::runtime_error("element exceeds soft_memory_budget");
}

void ElementWeight::add(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
        case Event::object_start:
        case Event::array_start: add_container(); break;
        case Event::key: add_member(parsed.get_ref<const std::string&>().size()); break;
        case Event::value: add_value(parsed.is_string() ? parsed.get_ref<const std::string&>().size() : 0); break;
        default: break;
    }
}

}  // namespace korvel
