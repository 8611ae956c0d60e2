/*
 * Hands out ids for block states on first sight and remembers both directions, state key to id and
 * id to state. The resolver functions call back into these maps and count the state calls, so a
 * test can tell a cached answer from a fresh one.
 */
#include "fake_registry.hpp"

namespace korvel::testkit {

FakeRegistry::FakeRegistry() {
    Delvane::BlockState air{"minecraft:air", {}, Delvane::defaultBlockStateVersion};
    // Entered before any lookup, so that asking for minecraft:air gives the fixed id and not the
    // next free one.
    ids_[keyOf(air)] = kAirId;
    states_[kAirId] = air;
    install();
}

FakeRegistry::~FakeRegistry() = default;

Delvane::BlockResolver FakeRegistry::resolver() {
    Delvane::BlockResolver r;
    // The functions hold a pointer to this registry, so they must not be called after it is gone.
    r.nameForRuntimeId = [this](std::uint32_t id) -> std::optional<std::string> {
        const auto state = stateOf(id);
        if (!state) return std::nullopt;
        return state->name;
    };
    r.stateForRuntimeId = [this](std::uint32_t id) {
        ++stateCalls;
        return stateOf(id);
    };
    // An unknown name is given an id, so this always has an answer.
    r.runtimeIdForName = [this](std::string_view name) -> std::optional<std::uint32_t> {
        return idOfName(std::string(name));
    };
    r.airRuntimeId = [] { return kAirId; };
    r.runtimeIdForState = [this](const Delvane::BlockState& state) -> std::optional<std::uint32_t> {
        ++runtimeIdForStateCalls;
        return idOf(state);
    };
    return r;
}

void FakeRegistry::install() { cache_.install(resolver()); }

// The version is left out, so states that differ only there share an id. Example:
// minecraft:stone|stone_type=4:granite.
std::string FakeRegistry::keyOf(const Delvane::BlockState& state) {
    std::string key = state.name;
    for (const auto& p : state.states) {
        key += "|" + p.name + "=" + std::to_string(p.type) + ":" + (p.type == 4 ? p.text : std::to_string(p.number));
    }
    return key;
}

std::uint32_t FakeRegistry::idOf(const Delvane::BlockState& state) {
    // For a known key emplace changes nothing and returns the old entry; only a new one uses up
    // the number.
    const auto [it, inserted] = ids_.emplace(keyOf(state), next_);
    if (inserted) {
        states_[next_] = state;
        ++next_;
    }
    return it->second;
}

std::uint32_t FakeRegistry::idOfName(const std::string& name) {
    return idOf(Delvane::BlockState{name, {}, Delvane::defaultBlockStateVersion});
}

std::optional<Delvane::BlockState> FakeRegistry::stateOf(std::uint32_t id) const {
    const auto it = states_.find(id);
    if (it == states_.end()) return std::nullopt;
    return it->second;
}

}  // namespace korvel::testkit
