#pragma once
// Worlds written by our own world target for the MCWorld source tests: a
// registry installed as the world library's resolver, columns keyed by world
// subchunk Y, block entities, and level.dat's LevelName rewritten at will.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/value_types.hpp"
#include "blocks/runtime_registry.hpp"

namespace korvel::pipeline_test {

// A registry without assets installed as the process-wide resolver for the
// test's lifetime.
class InstalledRegistry {
public:
    InstalledRegistry();
    ~InstalledRegistry();
    InstalledRegistry(const InstalledRegistry&) = delete;
    InstalledRegistry& operator=(const InstalledRegistry&) = delete;

    std::uint32_t id_of(const std::string& name);
    std::uint32_t air();

    RuntimeRegistry registry;
    // Calls on this thread (and the workers they start) resolve through this registry.
    Delvane::BoundBlockResolver bound{registry.dlv_resolver()};
};

// World columns by world chunk, subchunk keys are world subchunk Y.
using WorldColumns = std::map<std::pair<int, int>, ChunkData>;
using WorldEntities = std::map<std::pair<int, int>, std::vector<BlockEntity>>;

// A subchunk of air with the given frame-order cells set in layer 0.
SubChunkBlocks air_subchunk(std::uint32_t air);

// Writes the columns and block entities (absolute positions) into a new world
// folder and commits it.
void write_world(const std::filesystem::path& folder, const WorldColumns& columns,
                 const WorldEntities& entities = {});

// Replaces level.dat's LevelName string.
void set_level_name(const std::filesystem::path& folder, const std::string& name);

std::vector<std::uint8_t> entity_bytes(const std::string& id);

}  // namespace korvel::pipeline_test
