#pragma once
// Checks that every structure class's tests share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/structure.hpp"

namespace korvel::testkit {

// The message with which the structure refuses an export from a world.
std::string read_from_world_error(IStructure& structure);

using BlockPosition = std::array<std::int32_t, 3>;
// The blocks other than air of one layer of the chunks (the first unless
// asked), at their structure coordinates (offset included).
std::map<BlockPosition, std::uint32_t> chunk_map_blocks(const ChunkDataMap& chunks, std::uint32_t air,
                                                        std::size_t layer = 0);

// Every column the structure covers once its offset is set (a negative
// offset's columns start below 0).
std::vector<ChunkPos> all_columns(const IStructure& structure);
// chunk_map_blocks of all those columns, read in one request.
std::map<BlockPosition, std::uint32_t> structure_chunk_blocks(const IStructure& structure, std::uint32_t air,
                                                              std::size_t layer = 0);

}  // namespace korvel::testkit
