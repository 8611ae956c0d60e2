#pragma once
// A small stand-in for the runtime registry: numbers block states as they are
// first seen, answers the five resolver functions and counts the calls.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "world_storage/block_resolver.hpp"

namespace korvel::testkit {

class FakeRegistry {
public:
    static constexpr std::uint32_t kAirId = 7;
    static constexpr std::uint32_t kFirstAssignedId = 100;

    // Installs itself in its own resolver and binds that to the calling thread while it lives.
    FakeRegistry();
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    Delvane::BlockResolver resolver();
    void install();

    // The id of a state, assigning a new one for an unknown state.
    std::uint32_t idOf(const Delvane::BlockState& state);
    std::uint32_t idOfName(const std::string& name);
    std::optional<Delvane::BlockState> stateOf(std::uint32_t id) const;

    int stateCalls = 0;
    int runtimeIdForStateCalls = 0;

private:
    static std::string keyOf(const Delvane::BlockState& state);

    std::map<std::string, std::uint32_t> ids_;
    std::map<std::uint32_t, Delvane::BlockState> states_;
    std::uint32_t next_ = kFirstAssignedId;
    Delvane::BlockResolverCache cache_;
    Delvane::BoundBlockResolver bound_{cache_};
};

}  // namespace korvel::testkit
