#pragma once
// Registries of a few hand-picked states, for tests that need no generated
// assets: each state at the runtime id the test names, air among them, and
// the lookup tables the test fills in.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blocks/runtime_registry.hpp"

namespace korvel::testkit {

struct SmallRegistry {
    std::vector<std::pair<std::uint32_t, BlockState>> states;
    std::uint32_t air = 0;
    // The id the registry gives the first state it learns later.
    std::uint32_t next_runtime_id = 100;
    RegistryTables tables;
};

std::unique_ptr<RuntimeRegistry> build_small_registry(SmallRegistry wanted);

// A state without properties.
BlockState plain_state(std::string name, std::int32_t version = 0);

}  // namespace korvel::testkit
