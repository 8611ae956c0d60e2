#pragma once
// Checks that every structure class's tests share.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "core/structure.hpp"

namespace korvel::testkit {

// The message with which the structure refuses an export from a world.
std::string read_from_world_error(IStructure& structure);

using BlockPosition = std::array<std::int32_t, 3>;
// The layer-0 blocks other than air of the chunks, at their structure
// coordinates (offset included).
std::map<BlockPosition, std::uint32_t> chunk_map_blocks(const ChunkDataMap& chunks, std::uint32_t air);

}  // namespace korvel::testkit
