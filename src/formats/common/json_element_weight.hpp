#pragma once
// Weighs one JSON element while a streaming reader builds it, so that one huge
// entry cannot take more memory than the open options allow. Its parts count
// as a counted JSON document counts them; a callback parse does not see the
// storage of the arrays it fills, so each value counts two slots, what its
// array holds for it once the storage has settled.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace korvel {

class ElementWeight {
public:
    explicit ElementWeight(std::uint64_t limit) : limit_(limit) {}

    // Each throws "element exceeds soft_memory_budget" once the element passes the limit.
    void add_container();
    void add_member(std::size_t key_bytes);
    // text_bytes: a string value's length, 0 for other values.
    void add_value(std::size_t text_bytes);
    // A kept event of the JSON library's parser callback.
    void add(nlohmann::json::parse_event_t event, const nlohmann::json& parsed);
    void reset() { bytes_ = 0; }

private:
    void grow(std::uint64_t bytes);

    std::uint64_t limit_;
    std::uint64_t bytes_ = 0;
};

}  // namespace korvel
