#pragma once
// Weighs one JSON element while a streaming reader builds it, so that one huge
// entry cannot take more memory than the open options allow.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace korvel {

class ElementWeight {
public:
    explicit ElementWeight(std::uint64_t limit) : limit_(limit) {}

    // Each throws "element exceeds soft_memory_budget" once the element passes the limit.
    void add_container() { grow(kContainerBytes); }
    void add_member(std::size_t key_bytes) { grow(kMemberBytes + key_bytes); }
    void add_value(std::size_t text_bytes) { grow(kValueBytes + text_bytes); }
    // A kept event of the JSON library's parser callback.
    void add(nlohmann::json::parse_event_t event, const nlohmann::json& parsed);
    void reset() { bytes_ = 0; }

private:
    // Rough heap cost of the parsed values: a JSON value and its slot in the
    // parent, more for a container and an object member.
    static constexpr std::uint64_t kValueBytes = 32;
    static constexpr std::uint64_t kContainerBytes = 64;
    static constexpr std::uint64_t kMemberBytes = 64;

    void grow(std::uint64_t bytes);

    std::uint64_t limit_;
    std::uint64_t bytes_ = 0;
};

}  // namespace korvel
