#pragma once
// One entry of a subchunk payload batch, and a chunk's block-entity record
// written in the same batch.
#include <cstdint>
#include <optional>
#include <vector>

namespace Delvane {

struct SubChunkPayloadWrite {
    std::int32_t x = 0;  // chunk x
    std::int32_t y = 0;  // subchunk Y
    std::int32_t z = 0;  // chunk z
    // Carried along; the batch's own dimension decides where it is written.
    std::int32_t dimension = 0;
    // The payload to store, or none to delete the subchunk.
    std::optional<std::vector<std::uint8_t>> payload;
};

struct BlockEntityRecordWrite {
    std::int32_t x = 0;  // chunk x
    std::int32_t z = 0;  // chunk z
    // The record to store; empty bytes delete it.
    std::vector<std::uint8_t> record;
};

}  // namespace Delvane
