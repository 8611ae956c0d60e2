#include "world_storage/block_entity_nbt.hpp"

#include <sstream>
#include <string>

#include "nbt/io/stream_writer.hpp"
#include "nbt/tag.hpp"

namespace korvel {

std::vector<std::uint8_t> nbt_to_le_bytes(const nbt::tag& tag) {
    std::ostringstream stream(std::ios::binary);
    nbt::io::stream_writer writer(stream, endian::little);
    writer.write_tag("", tag);
    const std::string bytes = std::move(stream).str();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace korvel
