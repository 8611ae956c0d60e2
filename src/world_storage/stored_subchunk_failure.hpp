#pragma once
// The one text every reader of a world gives for a stored subchunk it cannot
// decode: the chunk, the subchunk's Y and the payload's version, so that a
// world read as a source and a placement into it fail alike.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/value_types.hpp"

namespace Delvane {

// `failure` is the decoder's text; a payload older than the palette formats
// is told as such instead, since the game rewrites it when it loads the chunk.
std::string undecodableSubChunkText(const korvel::SubChunkPos& position, std::span<const std::uint8_t> payload,
                                    std::string_view failure);

}  // namespace Delvane
