#pragma once
// The small MCStructure of stocked chests, signs with text and other block
// entities that stocked_entity_structure.js writes with prismarine-nbt, and
// that script's count of the block entities of an MCStructure file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/structure_blocks.hpp"
#include "support/test_support.hpp"

namespace korvel::testkit {

// Block entities by id.
using EntityCensus = std::map<std::string, std::uint64_t>;

inline std::filesystem::path stocked_structure_script() {
    return source_dir() / "tests/boundary/stocked_entity_structure.js";
}

// False when node or prismarine-nbt is missing.
inline bool write_stocked_structure(const std::filesystem::path& file) {
    return run_node_script(stocked_structure_script(), "write '" + file.string() + "'");
}

inline EntityCensus census_of(const std::filesystem::path& file) {
    std::string listing;
    run_node_script(stocked_structure_script(), "count '" + file.string() + "'", &listing);
    return nlohmann::json::parse(listing).get<EntityCensus>();
}

inline std::uint64_t total_of(const EntityCensus& census) {
    std::uint64_t total = 0;
    for (const auto& [id, count] : census) total += count;
    return total;
}

}  // namespace korvel::testkit
