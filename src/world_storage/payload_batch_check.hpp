#pragma once
// The checks every entry of a payload batch passes before anything of the
// batch is written: overworld subchunk Y, and a payload header that a reader
// of the world can take.
#include <string>

#include "world_storage/subchunk_payload_write.hpp"

namespace Delvane::detail {

// Empty when the entry may be written; otherwise what is wrong with it.
std::string checkPayloadWrite(const SubChunkPayloadWrite& entry);

}  // namespace Delvane::detail
