#pragma once
// Blocks and block entities of a structure read back by position through its
// chunk interface, and the Node cross-check scripts of the test folders.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/structure.hpp"
#include "nbt/tag_compound.hpp"

namespace korvel::testkit {

// Runs a Node script with the cross-check packages; false (nothing run) when Node or
// prismarine-nbt is missing. A script that fails is a test failure.
bool run_node_script(const std::filesystem::path& script, const std::string& arguments, std::string* output = nullptr);

// The runtime identifier at a structure position (first layer), air where nothing is stored.
std::uint32_t block_at(const IStructure& structure, std::int32_t x, std::int32_t y, std::int32_t z);
// The block entity at a structure position, null where there is none.
std::unique_ptr<nbt::tag_compound> block_entity_at(const IStructure& structure, std::int32_t x, std::int32_t y,
                                                   std::int32_t z);
// Every block of the first layer that is not air, by structure position.
std::map<std::array<std::int32_t, 3>, std::uint32_t> non_air_blocks(const IStructure& structure, std::uint32_t air);

}  // namespace korvel::testkit
